// The pairing screen's rules, apart from its drawing: what the PIN field
// keeps, when a local controller is looked for, and the texts of outcomes.
import type { MessageRule } from "../../client/errors";
import { classifyOrigin } from "../../client/origins";
import type { LocalNetworkState } from "../connection/localNetwork";
import type { ConnectionPhase } from "../connection/connectionState";

export const PIN_LENGTH = 6;
export const DEFAULT_DEVICE_NAME = "Windows Desktop";
export const AUTO_DETECT_TIMEOUT_MS = 2_000;

export const PIN_REQUIRED_MESSAGE = "Enter the current 6-digit PIN shown by the Raspberry Pi kiosk.";
export const PAIRING_FAILED_MESSAGE = "Pairing failed. Check the controller address and current PIN, then try again.";
export const DETECTION_FAILED_MESSAGE = "Could not detect a local Raspberry Pi controller.";

/** What the PIN field keeps of typed or pasted text: its digits, at most six. */
export function sanitizePinInput(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, PIN_LENGTH);
}

export function isCompletePin(pin: string): boolean {
  return /^[0-9]{6}$/.test(pin);
}

/** The phase as the status box reads it: SESSION_EXPIRED reads SESSION EXPIRED. */
export function phaseText(phase: ConnectionPhase): string {
  return phase.replaceAll("_", " ");
}

export function initialPairingAddress(endpoint: string | null, internetOrigin: string | null): string {
  return endpoint ?? internetOrigin ?? "";
}

export function detectedText(endpoint: string): string {
  return `Local Raspberry Pi detected at ${endpoint}.`;
}

/** Pairing shows the message of a plain object too: the host rejects with those. */
export const PAIRING_MESSAGES: MessageRule = { plainObject: true };

/** Automatic detection stays out of the way once the operator typed an address or a local endpoint is in use. */
export function autoDetectionAllowed(addressEdited: boolean, endpoint: string | null): boolean {
  if (addressEdited) return false;
  return !(endpoint && classifyOrigin(endpoint) === "LOCAL");
}

/** Only worth probing when the PC is on the controller's Wi-Fi or its subnet. */
export function networkSuggestsController(state: LocalNetworkState): boolean {
  return state.available && (state.isControllerWifi || state.hasControllerSubnet);
}

export interface AutoDetectEnvironment {
  getNetworkState(): Promise<LocalNetworkState>;
  discover(timeoutMs: number): Promise<string | null>;
}

/**
 * One automatic detection. `stillWanted` is asked after every wait: the
 * operator may have typed meanwhile, or a newer detection superseded this one.
 * Failures end it quietly with null.
 */
export async function autoDetectLocalEndpoint(environment: AutoDetectEnvironment, stillWanted: () => boolean): Promise<string | null> {
  try {
    const state = await environment.getNetworkState();
    if (!stillWanted() || !networkSuggestsController(state)) return null;
    const endpoint = await environment.discover(AUTO_DETECT_TIMEOUT_MS);
    return endpoint && stillWanted() ? endpoint : null;
  } catch {
    return null;
  }
}
