// The Settings screen's rules, apart from its drawing: the texts of the
// connection and camera lists, and when each connection button may act.
import type { CameraStatus } from "../../client/camera";
import type { MessageRule } from "../../client/errors";
import { AP_ORIGIN_8443, CONTROLLER_WIFI_NAME } from "../../client/origins";
import type { ConnectionState } from "../connection/connectionState";
import type { LocalNetworkState } from "../connection/localNetwork";
import { localDateTime } from "../localTime";

export const DELIVERY_STATUS_INITIAL = "Notifications and sound require a test on this device.";
export const DELIVERY_DESKTOP_REQUESTED = "Windows test requested; confirm it appeared. Delivery is not yet verified.";
export const DELIVERY_DESKTOP_UNAVAILABLE = "Windows notifications unavailable";
export const DELIVERY_SOUND_REQUESTED = "Sound test requested; confirm it was heard. Delivery is not yet verified.";
export const DELIVERY_SOUND_UNAVAILABLE = "Audio unavailable";
export const DELIVERY_DISABLED = "Local notifications and sound disabled; in-app alerts remain available.";

export const LOCAL_NETWORK_FAILED = "Local Network connection failed.";
export const CONNECTION_CHANGE_FAILED = "Connection change failed.";
export const RECONNECT_FAILED = "Reconnect failed.";
export const CHECKING_CONNECTION = "Checking the selected connection\u2026";
export const CAMERA_AWAITING = "Awaiting verified controller camera state.";

/** The screen's own failures show an error's message as it is, and never a raw value. */
export const SETTINGS_MESSAGES: MessageRule = { keepEmpty: true };

/** The fallback address field follows a local connection; otherwise it offers the access point. */
export function settingsAddress(connection: Pick<ConnectionState, "mode" | "endpoint">): string {
  return connection.mode === "LOCAL" && connection.endpoint ? connection.endpoint : AP_ORIGIN_8443;
}

export function networkText(state: LocalNetworkState | null | undefined): string {
  if (!state || !state.available) return "Windows adapter status on native runtime";
  if (state.wifiConnected) return `${state.ssid ?? "Connected"}${state.hasControllerSubnet ? " \u00b7 10.42.0.x LAN" : ""}`;
  if (state.hasControllerSubnet) return "10.42.0.x Ethernet LAN";
  return `Not on ${CONTROLLER_WIFI_NAME}`;
}

export function lastConnectedText(lastConnectedAt: string | null): string {
  return lastConnectedAt ? localDateTime(lastConnectedAt, { fallback: "NOT REPORTED" }) : "NOT REPORTED";
}

export interface ConnectionButtons {
  reconnect: boolean;
  localNetwork: boolean;
  manualAddress: boolean;
  internet: boolean;
  maintenance: boolean;
}

/** Which connection buttons may be pressed (true = enabled). */
export function connectionButtons(input: {
  busy: boolean;
  sessionValidated: boolean;
  endpoint: string | null;
  address: string;
  internetOrigin: string | null;
}): ConnectionButtons {
  const free = !input.busy && input.sessionValidated;
  return {
    reconnect: free && Boolean(input.endpoint),
    localNetwork: free,
    manualAddress: free && input.address.trim() !== "",
    internet: free && Boolean(input.internetOrigin),
    maintenance: free,
  };
}

export interface CameraRows {
  camera: string;
  unlockState: string;
  videoMonitoring: string;
  resolution: string;
  monitoring: string;
}

export function cameraRows(status: CameraStatus | undefined, loading: boolean): CameraRows {
  const state = status?.state;
  let camera: string;
  if (loading) camera = "CHECKING";
  else if (state === "AVAILABLE") camera = "CONNECTED";
  else camera = state ?? "UNAVAILABLE";
  return {
    camera,
    unlockState: state === "LOCKED" ? "LOCKED" : state === "AVAILABLE" ? "AUTHORIZED" : "UNAVAILABLE",
    videoMonitoring: state === "AVAILABLE" ? "AVAILABLE" : "UNAVAILABLE",
    resolution: status && "resolution" in status && status.resolution ? status.resolution : "NOT REPORTED",
    monitoring: state === "AVAILABLE" ? "AVAILABLE" : "PARTIAL",
  };
}

export function cameraFootnote(status: CameraStatus | undefined, error: unknown): string {
  if (status?.detail) return status.detail;
  if (error instanceof Error) return error.message;
  return CAMERA_AWAITING;
}
