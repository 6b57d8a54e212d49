// A complete context value for tests that render screens without the
// provider: the given fields over an unpaired, idle console whose actions
// do nothing.
import type { ControllerClient } from "../../client/controllerClient";
import { initialConnection, type AppContextValue, type ConnectionPhase } from "../appContext";

/** A stand-in client for views that only check that a service is held (its clock agrees with the PC's). */
export const STUB_SERVICE = { getServerClockOffsetMs: () => 0 } as unknown as ControllerClient;

export function appContextValue(fields: Partial<AppContextValue> = {}): AppContextValue {
  return {
    service: null,
    connection: initialConnection("LOCAL"),
    booting: false,
    sessionValidated: false,
    realtimeStatus: "IDLE",
    pair: async () => undefined,
    disconnect: async () => undefined,
    reconnect: async () => undefined,
    switchEndpoint: async () => undefined,
    connectLocalNetwork: async () => "",
    findLocalEndpoint: async () => "",
    openWifiSettings: async () => false,
    ...fields,
  };
}

/** A context in the given phase of a local connection: connected means paired with the stand-in client. */
export function appContextInPhase(phase: ConnectionPhase, extra: Partial<AppContextValue> = {}): AppContextValue {
  return appContextValue({
    service: phase === "CONNECTED" ? STUB_SERVICE : null,
    connection: { ...initialConnection("LOCAL"), phase },
    booting: false,
    sessionValidated: phase === "CONNECTED",
    realtimeStatus: "IDLE",
    ...extra,
  });
}
