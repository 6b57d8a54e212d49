// The connection record the console publishes: where it stands with the
// controller, the moves between phases that a guarded step may make, and the
// sentences that explain a failed attempt. Pure data and rules.
import { TransportError } from "../../client/errors";
import { LocalTlsTransportError, isTlsErrorCode } from "../../client/nativeBridge";
import { CONTROLLER_WIFI_NAME, MDNS_ORIGIN, type OriginClass } from "../../client/origins";
import type { LocalNetworkState } from "./localNetwork";

/** The class of the endpoint in use; SIMULATION is a console without a controller. */
export type ConnectionMode = "LOCAL" | "REMOTE" | "SIMULATION";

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

/** Replaced as a whole on every change, never edited in place. */
export interface ConnectionState {
  readonly mode: ConnectionMode;
  readonly phase: ConnectionPhase;
  readonly endpoint: string | null;
  readonly lastConnectedAt: string | null;
  readonly detail: string;
}

export const UNCONFIGURED_DETAIL = "Pair this Windows device with KestrelVane.";

export function initialConnection(mode: ConnectionMode): ConnectionState {
  return { mode, phase: "UNCONFIGURED", endpoint: null, lastConnectedAt: null, detail: UNCONFIGURED_DETAIL };
}

export const CONNECTION_TRANSITIONS: Readonly<Record<ConnectionPhase, readonly ConnectionPhase[]>> = Object.freeze({
  UNCONFIGURED: ["PAIRING", "CONNECTING", "AUTHENTICATION_FAILED", "SESSION_EXPIRED", "DEGRADED"],
  PAIRING: ["CONNECTING", "UNCONFIGURED", "AUTHENTICATION_FAILED", "OFFLINE"],
  CONNECTING: ["CONNECTED", "OFFLINE", "AUTHENTICATION_FAILED", "SESSION_EXPIRED", "DEGRADED"],
  CONNECTED: ["RECONNECTING", "OFFLINE", "DEGRADED", "AUTHENTICATION_FAILED", "SESSION_EXPIRED", "UNCONFIGURED"],
  RECONNECTING: ["CONNECTED", "OFFLINE", "AUTHENTICATION_FAILED", "SESSION_EXPIRED", "DEGRADED", "UNCONFIGURED"],
  OFFLINE: ["CONNECTED", "RECONNECTING", "CONNECTING", "PAIRING", "SESSION_EXPIRED", "UNCONFIGURED"],
  AUTHENTICATION_FAILED: ["PAIRING", "CONNECTING", "UNCONFIGURED"],
  SESSION_EXPIRED: ["PAIRING", "CONNECTING", "UNCONFIGURED"],
  DEGRADED: ["CONNECTED", "RECONNECTING", "OFFLINE", "UNCONFIGURED"],
});

export function canTransition(from: ConnectionPhase, to: ConnectionPhase): boolean {
  return from === to || CONNECTION_TRANSITIONS[from].includes(to);
}

/** The guarded move: a new record in the next phase, or an error when the table forbids it. */
export function transitionConnection(
  record: ConnectionState,
  next: ConnectionPhase,
  detail: string,
  now: number = Date.now(),
): ConnectionState {
  if (!canTransition(record.phase, next)) {
    throw new Error(`Invalid connection transition: ${record.phase} -> ${next}`);
  }
  return {
    mode: record.mode,
    phase: next,
    endpoint: record.endpoint,
    lastConnectedAt: next === "CONNECTED" ? new Date(now).toISOString() : record.lastConnectedAt,
    detail,
  };
}

const MDNS_HOST = new URL(MDNS_ORIGIN).hostname;
const REMOTE_UNREACHABLE =
  "Remote address is unreachable. Check your Internet or Tailscale connection, or click Use local network when near the controller.";
const NO_ANSWER_WORDS = ["unreachable", "did not respond", "Failed to fetch"];
const SESSION_WORDS = ["session expired", "no longer valid", "Pair this device"];

function messageOf(error: unknown): string {
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

function tlsMessage(error: unknown): string | null {
  if ((error instanceof TransportError || error instanceof LocalTlsTransportError) && isTlsErrorCode(error.code)) {
    return error.message;
  }
  return null;
}

/** The detail sentence for a failed attempt at an endpoint of the given class. */
export function describeConnectionError(error: unknown, state: LocalNetworkState, originClass: OriginClass | ConnectionMode): string {
  const tls = tlsMessage(error);
  if (tls !== null) return tls;
  const message = messageOf(error);
  const saysNoAnswer = NO_ANSWER_WORDS.some((word) => message.includes(word));
  if (originClass === "REMOTE") {
    if (saysNoAnswer) return REMOTE_UNREACHABLE;
    return message !== "" ? message : "Connection failed. Check your network and try again.";
  }
  if (SESSION_WORDS.some((word) => message.includes(word))) return message;
  if (message !== "" && !saysNoAnswer) return message;
  return describeLocalUnreachable(state);
}

/** Why no local controller answered, from the PC's network state. */
export function describeLocalUnreachable(state: LocalNetworkState): string {
  if (!state.available) {
    return `No local Raspberry Pi controller was found at 10.42.0.1:8443, ${MDNS_HOST}:8443, or 192.168.100.155:8443.`;
  }
  if (!state.wifiConnected && !state.hasControllerSubnet) {
    return `Windows is not connected to ${CONTROLLER_WIFI_NAME} Wi-Fi. Connect to ${CONTROLLER_WIFI_NAME} or plug into the TP-Link LAN to reach 10.42.0.1:8443.`;
  }
  if (!state.isControllerWifi && !state.hasControllerSubnet) {
    const network = state.ssid === null ? "another network" : `"${state.ssid}"`;
    return `Windows is connected to ${network} without a 10.42.0.x TP-Link route. Switch Wi-Fi to ${CONTROLLER_WIFI_NAME}.`;
  }
  return `Connected to ${state.ssid ?? "controller LAN"}, but the Raspberry Pi did not respond at 10.42.0.1:8443 or ${MDNS_HOST}:8443. Check Pi power and Ethernet connection to the TP-Link router.`;
}
