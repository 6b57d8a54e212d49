// The pure parts of the controls Data & Logs and Exports share: the fixed
// time window and the page navigator's text.
import type { HistoryPage } from "../../client/records";

const DAY_MS = 86_400_000;

export interface HistoryRange {
  rangeStart: string;
  rangeEnd: string;
}

/** A window of whole days ending at the PC's clock now; it is taken once and never slides. */
export function rangeEndingNow(days: number, nowMs: number = Date.now()): HistoryRange {
  return { rangeStart: new Date(nowMs - days * DAY_MS).toISOString(), rangeEnd: new Date(nowMs).toISOString() };
}

export function pageNavigatorStatus(meta: Pick<HistoryPage<unknown>, "page" | "totalPages" | "totalItems">): string {
  return meta.totalPages === 0 ? "0 results" : `Page ${meta.page} of ${meta.totalPages} · ${meta.totalItems} results`;
}

export function pageNavigatorDisabled(
  meta: Pick<HistoryPage<unknown>, "page" | "totalPages">,
  busy: boolean,
): { previous: boolean; next: boolean } {
  return { previous: busy || meta.page <= 1, next: busy || meta.page >= meta.totalPages };
}
