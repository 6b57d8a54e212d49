// Instants as the operator reads them: in the PC's locale and time zone.

export interface LocalDateTimeOptions {
  /** Shown for a text that is no instant; the text itself as sent when not given (never "Invalid Date"). */
  fallback?: string;
  locale?: string;
  timeZone?: string;
}

/** An instant sent as text, as a local date and time. */
export function localDateTime(text: string, { fallback = text, locale, timeZone }: LocalDateTimeOptions = {}): string {
  const time = Date.parse(text);
  if (Number.isNaN(time)) return fallback;
  return new Date(time).toLocaleString(locale, timeZone ? { timeZone } : undefined);
}

/** An instant as a local time of day to the second; the caller decides what an unreadable one shows. */
export function localTimeOfDay(instant: string | number | Date): string {
  return new Date(instant).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

/**
 * An instant as a local time of day to the second, with its date too when
 * that is not today's (by the operator's clock and time zone): a time alone
 * would read as today's.
 */
export function localTimeOfDayOrDate(
  instant: number,
  { now = Date.now(), locale, timeZone }: { now?: number; locale?: string; timeZone?: string } = {},
): string {
  const time = { hour: "2-digit", minute: "2-digit", second: "2-digit", timeZone } as const;
  const day = (at: number) => new Date(at).toLocaleDateString("en-CA", { timeZone });
  if (day(instant) === day(now)) return new Date(instant).toLocaleTimeString(locale, time);
  return new Date(instant).toLocaleString(locale, { year: "numeric", month: "short", day: "numeric", ...time });
}
