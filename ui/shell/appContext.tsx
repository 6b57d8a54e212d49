import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

export type ConnectionMode = "LOCAL" | "REMOTE";

export type ConnectionPhase =
  | "UNCONFIGURED"
  | "PAIRING"
  | "CONNECTING"
  | "CONNECTED"
  | "RECONNECTING"
  | "OFFLINE"
  | "AUTHENTICATION_FAILED"
  | "SESSION_EXPIRED"
  | "DEGRADED";

export interface ConnectionState {
  mode: ConnectionMode;
  phase: ConnectionPhase;
  endpoint: string | null;
  lastConnectedAt: string | null;
  detail: string;
}

export type RealtimeStatus = "IDLE" | "CONNECTING" | "LIVE" | "RECONNECTING" | "UNAVAILABLE";

/**
 * What every screen reads of the connection. The controller client is only
 * carried here; the screens and the connection logic give it its type.
 */
export interface AppContextValue {
  service: object | null;
  connection: ConnectionState;
  booting: boolean;
  sessionValidated: boolean;
  realtimeStatus: RealtimeStatus;
}

export function initialConnection(mode: ConnectionMode): ConnectionState {
  return {
    mode,
    phase: "UNCONFIGURED",
    endpoint: null,
    lastConnectedAt: null,
    detail: "Pair this Windows device with KestrelVane.",
  };
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be inside AppProvider");
  return value;
}

/**
 * Owns the page's connection to the controller and publishes it. The session
 * restore, pairing and recovery steps plug in here; until they do, the start-up
 * restore finds no stored session and the console waits unpaired.
 */
export function AppProvider({ children }: { children?: ReactNode }) {
  const [value, setValue] = useState<AppContextValue>(() => ({
    service: null,
    connection: initialConnection("LOCAL"),
    booting: true,
    sessionValidated: false,
    realtimeStatus: "IDLE",
  }));

  useEffect(() => {
    setValue((current) => (current.booting ? { ...current, booting: false } : current));
  }, []);

  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}
