// The PC's Wi-Fi and network state and the switch to the controller's access
// point, over the native network commands. Nothing here fails: a refused or
// missing command becomes a default answer, so callers only decide.
import { invokeNative, isNativeShell } from "../../client/hostBridge";
import { AP_SUBNET_PREFIX, CONTROLLER_WIFI_NAME } from "../../client/origins";

export interface LocalNetworkState {
  available: boolean;
  wifiConnected: boolean;
  ssid: string | null;
  savedControllerProfile: string | null;
  configuredSsid: string;
  hasProvisionedPassword: boolean;
  ipv4Addresses: string[];
  hasControllerSubnet: boolean;
  isControllerWifi: boolean;
}

export const DEFAULT_NETWORK_STATE: Readonly<LocalNetworkState> = Object.freeze({
  available: false,
  wifiConnected: false,
  ssid: null,
  savedControllerProfile: null,
  configuredSsid: CONTROLLER_WIFI_NAME,
  hasProvisionedPassword: false,
  ipv4Addresses: [],
  hasControllerSubnet: false,
  isControllerWifi: false,
});

export type WifiConnectStatus = "ALREADY_CONNECTED" | "CONNECTED" | "PROMPT_REQUIRED" | "UNSUPPORTED";

export interface WifiConnectResult {
  status: WifiConnectStatus;
  reason?: string;
  state: LocalNetworkState;
}

/** Never shown; marks a connect asked for outside the native shell. */
export const NO_NATIVE_SHELL_REASON = "NO_NATIVE_SHELL";
const WIFI_CONNECT_FAILED = "WIFI_CONNECT_FAILED";
const CONNECT_STATUSES: ReadonlySet<string> = new Set(["ALREADY_CONNECTED", "CONNECTED", "PROMPT_REQUIRED", "UNSUPPORTED"]);

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

export function defaultNetworkState(): LocalNetworkState {
  return { ...DEFAULT_NETWORK_STATE, ipv4Addresses: [] };
}

/** The native record as the interface keeps it; any missing or odd member takes its default. */
export function normalizeNetworkState(value: unknown): LocalNetworkState {
  if (typeof value !== "object" || value === null) return defaultNetworkState();
  const record = value as Record<string, unknown>;
  return {
    available: record.available === undefined ? true : Boolean(record.available),
    wifiConnected: Boolean(record.wifiConnected),
    ssid: nonEmptyText(record.ssid),
    savedControllerProfile: nonEmptyText(record.savedControllerProfile),
    configuredSsid: nonEmptyText(record.configuredSsid) ?? CONTROLLER_WIFI_NAME,
    hasProvisionedPassword: Boolean(record.hasProvisionedPassword),
    ipv4Addresses: Array.isArray(record.ipv4Addresses)
      ? record.ipv4Addresses.filter((entry): entry is string => typeof entry === "string")
      : [],
    hasControllerSubnet: Boolean(record.hasControllerSubnet),
    isControllerWifi: Boolean(record.isControllerWifi),
  };
}

/** True when the PC sits on the controller's own network (its Wi-Fi or the TP-Link subnet). */
export function isOnControllerLan(state: LocalNetworkState | null | undefined): boolean {
  if (!state) return false;
  return state.hasControllerSubnet || state.isControllerWifi || state.ipv4Addresses.some((address) => address.startsWith(AP_SUBNET_PREFIX));
}

/** The four network operations, as the connection logic uses them. */
export interface LocalNetwork {
  getNetworkState(): Promise<LocalNetworkState>;
  connectControllerWifi(profileName?: string | null): Promise<WifiConnectResult>;
  copyWifiPassword(): Promise<boolean>;
  openWifiSettings(): Promise<boolean>;
}

async function getNetworkState(): Promise<LocalNetworkState> {
  if (!isNativeShell()) return defaultNetworkState();
  try {
    return normalizeNetworkState(await invokeNative("get_local_network_state"));
  } catch {
    return defaultNetworkState();
  }
}

async function connectControllerWifi(profileName?: string | null): Promise<WifiConnectResult> {
  if (!isNativeShell()) return { status: "UNSUPPORTED", reason: NO_NATIVE_SHELL_REASON, state: defaultNetworkState() };
  try {
    const answer = await invokeNative<unknown>("connect_controller_wifi", { profileName: profileName ?? null });
    const record = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>) : {};
    const status = typeof record.status === "string" && CONNECT_STATUSES.has(record.status) ? (record.status as WifiConnectStatus) : "PROMPT_REQUIRED";
    const result: WifiConnectResult = { status, state: normalizeNetworkState(record.state) };
    if (typeof record.reason === "string") result.reason = record.reason;
    return result;
  } catch (error) {
    return {
      status: "PROMPT_REQUIRED",
      reason: error instanceof Error ? error.message : WIFI_CONNECT_FAILED,
      state: await getNetworkState(),
    };
  }
}

async function copyWifiPassword(): Promise<boolean> {
  if (!isNativeShell()) return false;
  try {
    return Boolean(await invokeNative("copy_controller_wifi_password"));
  } catch {
    return false;
  }
}

async function openWifiSettings(): Promise<boolean> {
  if (!isNativeShell()) return false;
  try {
    await invokeNative("open_windows_wifi_settings");
    return true;
  } catch {
    return false;
  }
}

export const localNetwork: LocalNetwork = Object.freeze({ getNetworkState, connectControllerWifi, copyWifiPassword, openWifiSettings });

/**
 * Raised when a Wi-Fi change by the user could help: the screens answer it
 * with the Wi-Fi assist dialog.
 */
export class LocalWifiAssistError extends Error {
  readonly ssid: string;
  readonly hasProvisionedPassword: boolean;
  readonly showWifiAssist = true as const;

  constructor(message: string, ssid: string, hasProvisionedPassword: boolean) {
    super(message);
    this.name = "LocalWifiAssistError";
    this.ssid = ssid;
    this.hasProvisionedPassword = hasProvisionedPassword;
  }
}

export function isLocalWifiAssistError(error: unknown): error is LocalWifiAssistError {
  return error instanceof LocalWifiAssistError || (typeof error === "object" && error !== null && "showWifiAssist" in error);
}

/** Asks the user whether Windows may switch to the controller's Wi-Fi; false when it cannot ask. */
export function confirmWifiSwitch(ssid: string, ask: ((message: string) => boolean) | undefined = globalThis.window?.confirm?.bind(globalThis.window)): boolean {
  if (typeof ask !== "function") return false;
  try {
    return Boolean(
      ask(`Switch Windows Wi-Fi to "${ssid}" to connect directly to the KestrelVane Raspberry Pi without Internet or Tailscale?`),
    );
  } catch {
    return false;
  }
}
