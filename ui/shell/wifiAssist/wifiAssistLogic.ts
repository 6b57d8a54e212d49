// The Wi-Fi assist dialog's watch: while it is open, it retries by itself
// once the PC is on the controller's network and the controller answers.
import { errorMessage } from "../../client/errors";
import { AP_ORIGIN_8443, CONTROLLER_WIFI_NAME } from "../../client/origins";
import { isLocalWifiAssistError, type LocalNetworkState } from "../connection/localNetwork";

export const WIFI_ASSIST_POLL_MS = 2_000;
export const WIFI_ASSIST_PROBE_TIMEOUT_MS = 1_500;

export const OPEN_SETTINGS_FAILED_NOTE =
  "Unable to open Windows Wi-Fi Settings automatically. Open Windows Settings > Network & internet > Wi-Fi manually.";
export const PASSWORD_COPIED_NOTE = "Wi-Fi password copied to clipboard.";
export const PASSWORD_UNAVAILABLE_NOTE = "Authorized Wi-Fi password is not included in public builds.";

export interface AssistNetwork {
  getNetworkState(): Promise<LocalNetworkState>;
  isReady(origin: string, timeoutMs: number): Promise<boolean>;
  copyWifiPassword(): Promise<boolean>;
}

export interface WatchState {
  visible: boolean;
  retrying: boolean;
  autoRetried: boolean;
}

/** A check runs only while shown, with no retry running and none made automatically yet. */
export function watchMayCheck(state: WatchState): boolean {
  return state.visible && !state.retrying && !state.autoRetried;
}

/** True when the controller's access point answers from the controller's own network; never throws. */
export async function controllerReachable(network: Pick<AssistNetwork, "getNetworkState" | "isReady">): Promise<boolean> {
  try {
    const state = await network.getNetworkState();
    if (!state.isControllerWifi && !state.hasControllerSubnet) return false;
    return await network.isReady(AP_ORIGIN_8443, WIFI_ASSIST_PROBE_TIMEOUT_MS);
  } catch {
    return false;
  }
}

export function copyPasswordNote(copied: boolean): string {
  return copied ? PASSWORD_COPIED_NOTE : PASSWORD_UNAVAILABLE_NOTE;
}

export interface WifiAssistData {
  ssid: string;
  hasProvisionedPassword: boolean;
  message: string;
}

/** The assist dialog's data for an error that asks for it, else null. */
export function wifiAssistFromError(error: unknown, fallbackMessage: string, networkState?: LocalNetworkState | null): WifiAssistData | null {
  if (!isLocalWifiAssistError(error)) return null;
  const record = error as unknown as { ssid?: unknown; hasProvisionedPassword?: unknown };
  const ssid = typeof record.ssid === "string" && record.ssid !== "" ? record.ssid : networkState?.configuredSsid || CONTROLLER_WIFI_NAME;
  const hasProvisionedPassword =
    typeof record.hasProvisionedPassword === "boolean" ? record.hasProvisionedPassword : (networkState?.hasProvisionedPassword ?? false);
  return { ssid, hasProvisionedPassword, message: errorMessage(error, fallbackMessage, { plainObject: true }) };
}
