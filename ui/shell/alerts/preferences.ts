// The operator's per-device switches for alert delivery outside the window.
import { readStoredValue } from "../storage";

export type AlertDeliveryPreference = "desktop" | "sound";

export const ALERT_DELIVERY_KEY_PREFIX = "kestrelvane:alert-";

export function alertDeliveryKey(channel: AlertDeliveryPreference): string {
  return ALERT_DELIVERY_KEY_PREFIX + channel;
}

export interface AlertDeliveryPreferences {
  /** True only when the stored value is "enabled"; anything else, or no storage, is off. */
  enabled(channel: AlertDeliveryPreference): boolean;
  /** Stores the switch; a storage failure reaches the caller. */
  set(channel: AlertDeliveryPreference, enabled: boolean): void;
}

export const alertDeliveryPreferences: AlertDeliveryPreferences = {
  enabled(channel) {
    return readStoredValue(alertDeliveryKey(channel)) === "enabled";
  },
  set(channel, enabled) {
    window.localStorage.setItem(alertDeliveryKey(channel), enabled ? "enabled" : "disabled");
  },
};
