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
