// Dates as the controller writes them, and the difference between its clock
// and ours. All times are milliseconds since the Unix epoch.

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?([Zz]|([+-])(\d{2}):(\d{2}))$/;

/** Lifetime tolerance of a realtime ticket around its stated ttl. */
export const TICKET_TTL_TOLERANCE_MS = 5_000;

/**
 * Parses an RFC 3339 date-time (either letter case for T and Z) or an HTTP
 * date; NaN when the text is no date. RFC 3339 date-times with an offset are
 * read here rather than by the engine, so every web view reads them alike
 * (lower-case t and z included) and offsets beyond 23 hours or 59 minutes are
 * refused; any other text goes to the engine's own parser.
 */
export function parseDate(text: unknown): number {
  if (typeof text !== "string") return Number.NaN;
  const match = RFC3339.exec(text);
  if (!match) return Date.parse(text);
  const [, y, mo, d, h, mi, s, fraction, zone, sign, oh, om] = match;
  const month = Number(mo);
  const day = Number(d);
  const hour = Number(h);
  const minute = Number(mi);
  const second = Number(s);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return Number.NaN;
  let offsetMinutes = 0;
  if (zone.toUpperCase() !== "Z") {
    if (Number(oh) > 23 || Number(om) > 59) return Number.NaN;
    offsetMinutes = (Number(oh) * 60 + Number(om)) * (sign === "-" ? -1 : 1);
  }
  const ms = fraction ? Number(fraction.slice(0, 3).padEnd(3, "0")) : 0;
  const utc = Date.UTC(Number(y), month - 1, day, hour, minute, second, ms);
  // Date.UTC maps years 0-99 onto 1900-1999; set the full year explicitly.
  const date = new Date(utc);
  date.setUTCFullYear(Number(y), month - 1, day);
  return date.getTime() - offsetMinutes * 60_000;
}

/** Server time minus local time, from a date text; null when unusable. */
export function serverClockOffset(dateText: unknown, localNow: number = Date.now()): number | null {
  if (typeof dateText !== "string" || dateText.trim() === "") return null;
  const parsed = parseDate(dateText.trim());
  if (!Number.isFinite(parsed) || !Number.isFinite(localNow)) return null;
  return parsed - localNow;
}

/** The controller's present time, given the client's clock offset. */
export function serverNow(offsetMs: number = 0, localNow: number = Date.now()): number {
  return Number.isFinite(offsetMs) ? localNow + offsetMs : localNow;
}

/**
 * The expiry, on the local clock, of something the controller issued with a
 * lifetime stated in its own clock. NaN when there is no usable expiry.
 */
export function localExpiryFromServer(issuedAt: unknown, expiresAt: unknown, localNow: number = Date.now()): number {
  const expires = parseDate(expiresAt);
  if (!Number.isFinite(expires)) return Number.NaN;
  const issued = parseDate(issuedAt);
  if (!Number.isFinite(issued)) return expires;
  if (!(expires > issued)) return Number.NaN;
  return localNow + (expires - issued);
}

/** The time rule of a realtime ticket: 30 s, within the tolerance. */
export function isValidTicketLifetime(issuedAt: unknown, expiresAt: unknown, ttlSeconds: unknown): boolean {
  if (ttlSeconds !== 30) return false;
  const issued = parseDate(issuedAt);
  const expires = parseDate(expiresAt);
  if (!Number.isFinite(issued) || !Number.isFinite(expires) || !(expires > issued)) return false;
  return Math.abs(expires - issued - ttlSeconds * 1000) <= TICKET_TTL_TOLERANCE_MS;
}
