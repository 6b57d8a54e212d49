// Brings new alerts from the realtime channel to the operator outside the
// window: a desktop notification, an alert tone, or both.
import { isControllerConnectivityAlert } from "../../client/alerts";
import { invokeNative, isNativeShell } from "../../client/hostBridge";
import type { Alert, AlertDeliveryChannel, AlertDeliveryOptions } from "../../client/records";
import { parseDate, serverNow } from "../../client/serverClock";
import { alertSoundPlayer } from "./alertSound";
import { alertDeliveryPreferences } from "./preferences";

export const ALERT_DELIVERY_MAX_AGE_MS = 30_000;
export const ALERT_DELIVERY_MAX_AHEAD_MS = 5_000;
export const ALERT_DELIVERY_MEMORY = 256;

/** The host's own answer to "may this page show notifications?". */
export const NOTIFICATION_PERMISSION_QUERY_COMMAND = "notification_permission_query";

export const DESKTOP_APP_REQUIRED_MESSAGE = "Windows notifications require the installed Desktop app";
export const NOTIFICATION_PERMISSION_DENIED_MESSAGE = "Windows notification permission was not granted";
export const TEST_NOTIFICATION_TITLE = "KestrelVane notification test";
export const TEST_NOTIFICATION_BODY = "Test requested. Confirm that Windows displayed this notification.";

export type AlertReceipt = "SUPPRESSED_CONTROLLER_CONNECTIVITY" | "DELIVERED" | "FAILED";
export type FetchDeliveryOptions = () => Promise<AlertDeliveryOptions>;
export type DeliverToChannels = (channels: readonly AlertDeliveryChannel[]) => Promise<void>;

export class AlertDeliveryTracker {
  readonly now: () => number;
  /** Delivered ids, oldest first. */
  readonly seen = new Set<string>();
  readonly pending = new Set<string>();

  constructor(now: () => number = () => Date.now()) {
    this.now = now;
  }

  /**
   * Delivers one alert at most once per page while it is new and recent.
   * Recent is judged on the controller's clock (`serverClockOffsetMs` is the
   * controller's time minus ours), since `raisedAt` is the controller's time:
   * a PC clock that is off must not hide every alarm.
   */
  async receive(
    alert: Alert,
    fetchOptions: FetchDeliveryOptions,
    deliver: DeliverToChannels,
    serverClockOffsetMs = 0,
  ): Promise<AlertReceipt | undefined> {
    if (isControllerConnectivityAlert(alert)) return "SUPPRESSED_CONTROLLER_CONNECTIVITY";
    const age = serverNow(serverClockOffsetMs, this.now()) - parseDate(alert.raisedAt);
    if (
      alert.state !== "new" ||
      !Number.isFinite(age) ||
      age < -ALERT_DELIVERY_MAX_AHEAD_MS ||
      age > ALERT_DELIVERY_MAX_AGE_MS ||
      this.seen.has(alert.alertId) ||
      this.pending.has(alert.alertId)
    ) {
      return undefined;
    }
    this.pending.add(alert.alertId);
    try {
      const options = await fetchOptions();
      await deliver(options.channels);
      this.seen.add(alert.alertId);
      if (this.seen.size > ALERT_DELIVERY_MEMORY) {
        const oldest = this.seen.values().next().value as string;
        this.seen.delete(oldest);
      }
      return "DELIVERED";
    } catch {
      return "FAILED";
    } finally {
      this.pending.delete(alert.alertId);
    }
  }
}

export const alertDeliveryTracker = new AlertDeliveryTracker();

function notificationApi(): typeof Notification | undefined {
  return typeof Notification === "function" ? Notification : undefined;
}

/**
 * Whether this page may show notifications, without asking the user: an
 * undecided web permission is settled by the host's own answer.
 */
export async function notificationPermissionGranted(): Promise<boolean> {
  const api = notificationApi();
  if (!api) return false;
  if (api.permission === "default") {
    const answer = await invokeNative(NOTIFICATION_PERMISSION_QUERY_COMMAND);
    return answer === "granted" || answer === true;
  }
  return api.permission === "granted";
}

function isUrgent(alert: Alert): boolean {
  return alert.severity === "CRITICAL" || alert.severity === "EMERGENCY";
}

/** The channels this device delivers an alert to, in order: desktop, then sound. */
export function alertChannelDelivery(alert: Alert): DeliverToChannels {
  return async (channels) => {
    if (channels.includes("DESKTOP") && alertDeliveryPreferences.enabled("desktop") && isNativeShell()) {
      if (await notificationPermissionGranted()) {
        const api = notificationApi() as typeof Notification;
        new api(`KestrelVane ${alert.severity.toLowerCase()} alert`, { body: alert.message });
      }
    }
    if (channels.includes("SOUND") && alertDeliveryPreferences.enabled("sound")) {
      alertSoundPlayer.play(isUrgent(alert));
    }
  };
}

/**
 * Hands a new alert from the realtime channel to the desktop and the speaker.
 * Never fails: a failed delivery leaves the alert deliverable for its next event.
 */
export async function deliverAlert(
  alert: Alert,
  fetchOptions: FetchDeliveryOptions,
  serverClockOffsetMs = 0,
  tracker: AlertDeliveryTracker = alertDeliveryTracker,
): Promise<void> {
  try {
    await tracker.receive(alert, fetchOptions, alertChannelDelivery(alert), serverClockOffsetMs);
  } catch {
    // The tracker already turns delivery failures into "FAILED".
  }
}

/** Settings' notification test: asks for permission if needed, then switches desktop delivery on. */
export async function testDesktopNotification(): Promise<void> {
  if (!isNativeShell()) throw new Error(DESKTOP_APP_REQUIRED_MESSAGE);
  const api = notificationApi();
  if (!api) throw new Error(NOTIFICATION_PERMISSION_DENIED_MESSAGE);
  if (!(await notificationPermissionGranted())) {
    const answer = await api.requestPermission();
    if (answer !== "granted") throw new Error(NOTIFICATION_PERMISSION_DENIED_MESSAGE);
  }
  alertDeliveryPreferences.set("desktop", true);
  new api(TEST_NOTIFICATION_TITLE, { body: TEST_NOTIFICATION_BODY });
}
