// The page's connection to the controller, published to every screen. The
// logic is the connection controller's; this provider only starts it, mirrors
// its state into React, runs the realtime channel of the held connection and
// mounts the preset-picture loader.
import { QueryClientContext, type QueryClient } from "@tanstack/react-query";
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import type { ControllerClient } from "../client/controllerClient";
import { PresetImageProvider, type PresetImageLoader } from "../client/PresetImageContext";
import {
  ConnectionController,
  type ConnectionDependencies,
  type ConnectionSnapshot,
  type PairInput,
  type QueryCache,
} from "./connection/connectionController";
import { describeConnectionError, type ConnectionPhase } from "./connection/connectionState";
import { createSessionStore, type SessionStore } from "./connection/trustedSession";
import { queryClient as pageQueryClient } from "./queryClient";
import type { RealtimeProviderSteps } from "./realtime/realtimeWiring";
import { useRealtimeWiring } from "./realtime/useRealtimeWiring";

export type { RealtimeStatus } from "../client/realtime";
export {
  initialConnection,
  type ConnectionMode,
  type ConnectionPhase,
  type ConnectionState,
} from "./connection/connectionState";
export type { LocalNetworkState } from "./connection/localNetwork";
export type { PairInput } from "./connection/connectionController";

export const IMAGE_CONNECTION_UNAVAILABLE_MESSAGE = "Image connection unavailable.";

/** What every screen reads of the connection, and the actions that change it. */
export interface AppContextValue extends ConnectionSnapshot {
  pair(input: PairInput): Promise<void>;
  disconnect(): Promise<void>;
  reconnect(): Promise<void>;
  switchEndpoint(address: string): Promise<void>;
  connectLocalNetwork(address?: string | null): Promise<string>;
  findLocalEndpoint(address?: string | null): Promise<string>;
  openWifiSettings(): Promise<boolean>;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be inside AppProvider");
  return value;
}

/** Preset pictures load only over a live connection. */
export function presetImageLoader(service: ControllerClient | null, phase: ConnectionPhase): PresetImageLoader {
  return (imageRef, signal) => {
    if (phase === "CONNECTED" && service && typeof service.getPresetImage === "function") {
      return service.getPresetImage(imageRef, signal);
    }
    return Promise.reject(new Error(IMAGE_CONNECTION_UNAVAILABLE_MESSAGE));
  };
}

function queryCacheOf(client: QueryClient): QueryCache {
  return {
    removeAll: () => client.removeQueries(),
    refetchAll: () => void client.invalidateQueries(),
  };
}

export interface AppProviderProps {
  children?: ReactNode;
  /** The session store; the credential store in the native shell, else memory. */
  store?: SessionStore;
  /** Replacements for what the connection logic talks to (tests). */
  dependencies?: Partial<ConnectionDependencies>;
  /** Desktop and sound delivery of new alerts; the page's own unless a test gives another. */
  deliverAlert?: RealtimeProviderSteps["deliverAlert"];
}

/** The realtime wiring's closer slot, kept in step with the controller's, which closes it before session changes. */
function realtimeCloserSlot(controller: ConnectionController): RealtimeProviderSteps["stopRealtime"] {
  let closer: (() => void) | null = null;
  return {
    get current() {
      return closer;
    },
    set current(next: (() => void) | null) {
      closer = next;
      controller.setRealtimeCloser(next);
    },
  };
}

/** The realtime channel runs only inside the provider and only while the held connection allows it. */
function RealtimeChannel({ controller, snapshot, deliverAlert }: { controller: ConnectionController; snapshot: ConnectionSnapshot; deliverAlert?: RealtimeProviderSteps["deliverAlert"] }) {
  const cache = useContext(QueryClientContext) ?? pageQueryClient;
  const [stopRealtime] = useState(() => realtimeCloserSlot(controller));
  useRealtimeWiring(
    {
      service: snapshot.service,
      connection: snapshot.connection,
      sessionValidated: snapshot.sessionValidated,
      sessionExpiry: controller.sessionExpiry,
      realtimeKey: controller.realtimeKey,
      refreshing: controller.refreshing,
      setRealtimeStatus: (status) => controller.setRealtimeStatus(status),
      sessionGeneration: () => controller.generation,
      stopRealtime,
      refreshTrustedSession: () => controller.refreshTrustedSession(),
      recoverConnection: ({ allowSameEndpoint, excludeEndpoint }) => controller.recoverConnection(allowSameEndpoint, excludeEndpoint),
      refreshNetworkState: () => controller.refreshNetworkState(),
      currentConnection: () => controller.getSnapshot().connection,
      moveOffline: (error, networkState, mode) =>
        void controller.guardedMove("OFFLINE", describeConnectionError(error, networkState, mode)),
      deliverAlert,
    },
    cache,
  );
  return null;
}

export function AppProvider({ children, store, dependencies, deliverAlert }: AppProviderProps) {
  const cache = useContext(QueryClientContext) ?? pageQueryClient;
  const [controller] = useState(
    () =>
      new ConnectionController({
        queries: queryCacheOf(cache),
        ...dependencies,
        store: store ?? dependencies?.store ?? createSessionStore(),
      }),
  );

  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);

  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  const actions = useMemo(
    () => ({
      pair: (input: PairInput) => controller.pair(input),
      disconnect: () => controller.disconnect(),
      reconnect: () => controller.reconnect(),
      switchEndpoint: (address: string) => controller.switchEndpoint(address),
      connectLocalNetwork: (address?: string | null) => controller.connectLocalNetwork(address),
      findLocalEndpoint: (address?: string | null) => controller.findLocalEndpoint(address),
      openWifiSettings: () => controller.openWifiSettings(),
    }),
    [controller],
  );
  const value = useMemo<AppContextValue>(() => ({ ...snapshot, ...actions }), [snapshot, actions]);

  const { service } = snapshot;
  const { phase } = snapshot.connection;
  const loadPresetImage = useMemo(() => presetImageLoader(service, phase), [service, phase]);

  return (
    <AppContext.Provider value={value}>
      <RealtimeChannel controller={controller} snapshot={snapshot} deliverAlert={deliverAlert} />
      <PresetImageProvider load={loadPresetImage}>{children}</PresetImageProvider>
    </AppContext.Provider>
  );
}
