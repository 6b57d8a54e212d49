// Strict value tests shared by the client's answer checks.
import { parseDate } from "./serverClock";

const STRICT_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const TIMESTAMP = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:[Zz]|[+-]\d{2}:\d{2})$/;

/** An RFC 4122 UUID of version 1 to 5 with the RFC variant, either letter case. */
export function isStrictUuid(value: unknown): value is string {
  return typeof value === "string" && STRICT_UUID.test(value);
}

function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

/** An RFC 3339 date-time with an offset that names a real calendar instant. */
export function isStrictTimestamp(value: unknown): value is string {
  if (typeof value !== "string") return false;
  const match = TIMESTAMP.exec(value);
  if (!match || !Number.isFinite(parseDate(value))) return false;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  if (month < 1 || month > 12) return false;
  const monthDays = month === 2 && isLeapYear(year) ? 29 : MONTH_DAYS[month - 1];
  return day >= 1 && day <= monthDays && hour < 24 && minute < 60 && second < 60;
}

/** A plain object (not a list, not null). */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function isNonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

/** The member is present (possibly null) and, when not null, passes the test. */
export function hasNullable(record: Record<string, unknown>, key: string, test: (value: unknown) => boolean): boolean {
  return Object.hasOwn(record, key) && (record[key] === null || test(record[key]));
}

/** The contract's longest sensor id, in code points (a pair outside the Basic Multilingual Plane counts once). */
export const MAX_CONTRACT_SENSOR_ID = 80;

/** A sensor id the message contract admits: a text of 1 to 80 code points. */
export function isContractSensorId(value: unknown): value is string {
  if (typeof value !== "string" || value.length === 0) return false;
  if (value.length <= MAX_CONTRACT_SENSOR_ID) return true;
  // Each code point takes one or two units, so only this range needs counting.
  if (value.length > 2 * MAX_CONTRACT_SENSOR_ID) return false;
  let points = 0;
  for (const _point of value) points += 1;
  return points <= MAX_CONTRACT_SENSOR_ID;
}
