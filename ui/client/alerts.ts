// Which alerts the console accepts from the REST answers, and which it shows.
import type { Alert } from "./records";
import { hasNullable, isNonEmptyText, isRecord, isStrictTimestamp, isStrictUuid } from "./strictChecks";

const CATEGORIES = new Set(["SAFETY", "CONTROLLER", "SENSOR", "FEEDER", "CAMERA", "SYSTEM", "SECURITY"]);
const SEVERITIES = new Set(["INFO", "WARNING", "CRITICAL", "EMERGENCY"]);
const STATES = new Set(["new", "acknowledged", "resolved"]);

/** The check of one alert of a REST answer; extra members pass through. */
export function isValidAlert(value: unknown): value is Alert {
  if (!isRecord(value)) return false;
  return (
    isStrictUuid(value.alertId) &&
    CATEGORIES.has(value.category as string) &&
    SEVERITIES.has(value.severity as string) &&
    STATES.has(value.state as string) &&
    isNonEmptyText(value.source) &&
    isNonEmptyText(value.message) &&
    isStrictTimestamp(value.raisedAt) &&
    hasNullable(value, "acknowledgedAt", isStrictTimestamp) &&
    hasNullable(value, "resolvedAt", isStrictTimestamp) &&
    hasNullable(value, "acknowledgedBy", isStrictUuid) &&
    hasNullable(value, "linkedReasonId", isStrictUuid) &&
    hasNullable(value, "linkedRecordingId", isStrictUuid)
  );
}

const NODE_CONNECTIVITY_SOURCE = /^esp32\/[1-5]\/(heartbeat|reconciliation)$/;
const CONNECTIVITY_ONLY_SCOPE = "CONTROL_ADMIN_CONNECTIVITY_ONLY";

/**
 * Alerts about the node controllers' connectivity, which belong to control
 * administration and are never listed, counted or notified here.
 */
export function isControllerConnectivityAlert(alert: unknown): boolean {
  if (!isRecord(alert)) return false;
  const category = alert.category;
  if (category === "CONTROLLER" && typeof alert.source === "string" && NODE_CONNECTIVITY_SOURCE.test(alert.source)) {
    return true;
  }
  const categoryText = String(category);
  return (categoryText === "SENSOR" || categoryText === "CONTROLLER") && alert.notificationScope === CONNECTIVITY_ONLY_SCOPE;
}

/** A new list without the connectivity alerts, in the given order. */
export function visibleAlerts<T>(alerts: readonly T[]): T[] {
  return alerts.filter((alert) => !isControllerConnectivityAlert(alert));
}
