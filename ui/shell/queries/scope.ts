// Every query names its cache entry by the connection it asks over, so data
// of one endpoint is never shown for another.
import type { ControllerClient } from "../../client/controllerClient";
import { useApp } from "../appContext";

export const CONTROLLER_REQUIRED_MESSAGE = "A validated KestrelVane controller connection is required.";

export interface ScopedConnection {
  mode: string;
  endpoint: string | null;
}

/** "<mode>:<endpoint>", with "simulation" standing in for a missing endpoint. */
export function connectionScopeKey(connection: ScopedConnection): string {
  return `${connection.mode}:${connection.endpoint ?? "simulation"}`;
}

/** The held client, or the plain error every controller read raises without one. */
export function requireService<S>(service: S | null | undefined): S {
  if (service === null || service === undefined) throw new Error(CONTROLLER_REQUIRED_MESSAGE);
  return service;
}

export interface QueryConnection {
  service: ControllerClient | null;
  scope: string;
  phase: string;
  /** CONNECTED with a service held: only then do queries fetch. */
  connected: boolean;
}

/** What every data hook reads of the application context. */
export function useQueryConnection(): QueryConnection {
  const { service, connection } = useApp();
  return {
    service,
    scope: connectionScopeKey(connection),
    phase: connection.phase,
    connected: connection.phase === "CONNECTED" && service !== null,
  };
}
