// How much of what a controller sends a screen shows. A controller may send
// lists and texts of many megabytes within the answer limit; drawing all of
// it would hold the page's thread for seconds and fill memory with rows no
// operator can read. Screens show the first part, say what they left out,
// and cut texts to a length that still fits a screen.

/** The most rows or cards a list screen draws. */
export const LIST_DISPLAY_LIMIT = 200;

/** The most characters of one controller text a screen shows. */
export const TEXT_DISPLAY_LIMIT = 300;

const COUNT_FORMAT = new Intl.NumberFormat("en-US");

export interface BoundedList<T> {
  /** The first items, at most the limit, in the controller's order. */
  shown: T[];
  /** How many items there were in all. */
  total: number;
}

/** The first `limit` items and the count of all of them. */
export function boundList<T>(items: readonly T[], limit: number = LIST_DISPLAY_LIMIT): BoundedList<T> {
  return { shown: items.length > limit ? items.slice(0, limit) : [...items], total: items.length };
}

/**
 * The note under a cut list, e.g. "Showing the first 200 of 100,000 rules.";
 * null when nothing was left out. `noun` names the items in the plural.
 */
export function listLimitNote(list: { shown: readonly unknown[]; total: number }, noun: string): string | null {
  if (list.total <= list.shown.length) return null;
  return `Showing the first ${COUNT_FORMAT.format(list.shown.length)} of ${COUNT_FORMAT.format(list.total)} ${noun}.`;
}

/**
 * A controller text cut to `limit` characters, an ellipsis marking the cut.
 * A cut never splits a character outside the Basic Multilingual Plane.
 */
export function boundText(text: string, limit: number = TEXT_DISPLAY_LIMIT): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}\u2026`;
}
