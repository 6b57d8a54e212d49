// What the alerts page shows for a state of the alerts query. The list has
// already been checked and filtered by the client and the query's select.
import type { Alert } from "../../client/records";
import type { TagTone } from "../../shell/Tag";

export type AlertsListState = "loading" | "error" | "list" | "empty";

/** Alerts the list leaves out are counted as "Showing the first {n} of {total} alerts."; the count above counts them all. */
export const ALERTS_NOUN = "alerts";

export interface AlertsQueryView {
  data: Alert[] | undefined;
  error: unknown;
  /** Fetching with no data yet. */
  isLoading: boolean;
}

/** Every listed alert counts, whatever its state. */
export function alertCount(alerts: Alert[] | undefined): number {
  return alerts?.length ?? 0;
}

/** The page heading's badge: the count, a warning while any alert is listed. */
export function alertsBadge(count: number): { text: string; tone: TagTone } {
  return { text: `${count} ACTIVE`, tone: count > 0 ? "warning" : "live" };
}

/** Loading first, then an error (even over older data), then the list, else the empty box. */
export function alertsListState({ data, error, isLoading }: AlertsQueryView): AlertsListState {
  if (isLoading) return "loading";
  if (error) return "error";
  return data && data.length > 0 ? "list" : "empty";
}

export function alertRowClass(severity: string): string {
  return `operator-list-row severity-${severity.toLowerCase()}`;
}

/** Critical and emergency tags are drawn red, every other severity yellow. */
export function alertTagTone(severity: string): TagTone {
  return severity === "CRITICAL" || severity === "EMERGENCY" ? "alarm" : "warning";
}

/** Only a new alert can be acknowledged; any other state is shown as text. */
export function canAcknowledge(alert: Pick<Alert, "state">): boolean {
  return alert.state === "new";
}
