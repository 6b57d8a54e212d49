// What the connection logic talks to, injected so that its races run under
// fake timers without a page, and the page's own choices for each.
import { ControllerClient } from "../../client/controllerClient";
import { DEFAULT_DISCOVERY_ENVIRONMENT, builtInRemoteOrigins, type ProbeFunction } from "./discovery";
import { localNetwork, type LocalNetwork } from "./localNetwork";
import { createSessionStore, type SessionStore } from "./trustedSession";

export interface QueryCache {
  /** Drops every cached entry. */
  removeAll(): void;
  /** Marks every query out of date, so the shown ones fetch again. */
  refetchAll(): void;
}

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export type WindowEventName = "focus" | "online";

export interface ConnectionDependencies {
  createClient(origin: string): ControllerClient;
  store: SessionStore;
  network: LocalNetwork;
  probe: ProbeFunction;
  /** The fixed local addresses discovery tries after the preferred one. */
  localOrigins: readonly string[];
  /** The remote fallbacks after the session's own remembered one. */
  remoteOrigins: readonly (string | null)[];
  queries: QueryCache;
  confirm(message: string): boolean;
  now(): number;
  timers: Timers;
  listen(event: WindowEventName, handler: () => void): () => void;
}

/** A client for an origin, as every step makes one. */
export function createControllerClient(origin: string): ControllerClient {
  return new ControllerClient(origin);
}

function windowListen(event: WindowEventName, handler: () => void): () => void {
  if (typeof window === "undefined") return () => undefined;
  window.addEventListener(event, handler);
  return () => window.removeEventListener(event, handler);
}

export function defaultConnectionDependencies(overrides: Partial<ConnectionDependencies> = {}): ConnectionDependencies {
  return {
    createClient: createControllerClient,
    store: overrides.store ?? createSessionStore(),
    network: localNetwork,
    probe: DEFAULT_DISCOVERY_ENVIRONMENT.probe,
    localOrigins: DEFAULT_DISCOVERY_ENVIRONMENT.localOrigins,
    remoteOrigins: builtInRemoteOrigins(),
    queries: { removeAll: () => undefined, refetchAll: () => undefined },
    confirm: (message) => (typeof window !== "undefined" && typeof window.confirm === "function" ? window.confirm(message) : false),
    now: () => Date.now(),
    timers: {
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
    listen: windowListen,
    ...overrides,
  };
}
