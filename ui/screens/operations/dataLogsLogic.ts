// The history browser's pure parts: the table's columns and cells, the
// sensors it offers and the range summary.
import { HISTORY_KINDS, type HistoryKind } from "../../client/history";
import type { HistoryPage } from "../../client/records";
import { interpretHistoryReading, type SensorReadingLike } from "../shared/readings/sensorInterpretation";
import { normalizeReading } from "../shared/readings/sensorReadings";

export const HISTORY_PAGE_SIZE = 50;
const UNAVAILABLE = "Unavailable";

/** Integers unchanged; other numbers to four decimal places without trailing zeros. */
export function formatHistoryNumber(value: number): string {
  if (Number.isInteger(value)) return String(value);
  const rounded = Number(value.toFixed(4));
  return String(Object.is(rounded, -0) ? 0 : rounded);
}

export const HISTORY_COLUMNS: Readonly<Record<HistoryKind, readonly string[]>> = Object.freeze({
  sensors: ["Timestamp", "Sensor", "Raw value", "Calibrated value", "Average (5)", "Quality"],
  actuators: ["Requested at", "Actuator", "Controller", "Reported status", "Completed at"],
  feeding: ["Started at", "Requested (g)", "Estimated actual (g)", "Reported status", "Completed at"],
  alerts: ["Raised at", "Severity", "Message", "State", "Resolved at"],
});

/** A value as it came: texts unchanged, numbers in their shortest form, nothing as "Unavailable". */
function cell(value: unknown): string {
  if (value === null || value === undefined) return UNAVAILABLE;
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return UNAVAILABLE;
}

/** A sensor history item as this screen reads it, once normalised (see `normalizeSensorHistory`). */
export type SensorHistoryReading = SensorReadingLike & { rollingAverage5?: number | null };

/**
 * The client checks a sensor item's id, time, values and quality; every other
 * member comes as the controller sent it. The items are made trustworthy here,
 * once, so that a unit or a correction of an unexpected type only narrows
 * what the rows show.
 */
export function normalizeSensorHistory(items: unknown): SensorHistoryReading[] {
  if (!Array.isArray(items)) return [];
  return items.flatMap((item): SensorHistoryReading[] => {
    const reading = normalizeReading(item);
    if (!reading) return [];
    const average = (item as Record<string, unknown>).rollingAverage5;
    return [{ ...reading, rollingAverage5: typeof average === "number" ? average : null }];
  });
}

/** A page as the screen shows it: the sensor items normalised, the other kinds as checked by the client. */
export function normalizeHistoryPage(category: HistoryKind, page: HistoryPage<unknown> | undefined): HistoryPage<object> | undefined {
  if (!page) return undefined;
  return category === "sensors" ? { ...page, items: normalizeSensorHistory(page.items) } : (page as HistoryPage<object>);
}

function finiteOrNull(value: number | null | undefined): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function sensorHistoryRow(reading: SensorHistoryReading): string[] {
  const rawUnit = reading.rawUnit === "degC" ? "°C" : (reading.rawUnit ?? "");
  const rawValue = finiteOrNull(reading.rawValue);
  const raw = rawValue === null ? UNAVAILABLE : rawUnit ? `${formatHistoryNumber(rawValue)} ${rawUnit}` : String(rawValue);

  const v = interpretHistoryReading(reading);
  let calibrated: string;
  // The owner's correction is unverified whatever else came with it, so it
  // is never shown without saying so.
  if (v.provenance === "OWNER_UNVERIFIED" && v.value !== null) {
    calibrated = `${formatHistoryNumber(v.value)}${v.unit ? ` ${v.unit}` : ""} (${v.label})`;
  } else if (reading.calibratedValue !== null && reading.calibratedValue !== undefined && v.value !== null) {
    calibrated = v.unit ? `${formatHistoryNumber(v.value)} ${v.unit}` : String(reading.calibratedValue);
  } else {
    calibrated = v.label;
  }

  let average: string;
  if (reading.rollingAverage5 === null || reading.rollingAverage5 === undefined) {
    const rawOnly = Boolean(reading.manualDisplay) || reading.interpretationStatus === "RAW_ONLY";
    average = rawOnly ? "Not computed (raw only)" : UNAVAILABLE;
  } else {
    average = String(reading.rollingAverage5);
  }

  return [cell(reading.timestamp), reading.sensorId, raw, calibrated, average, cell(reading.quality)];
}

/** The members shown, in column order, for the categories other than sensors. */
const HISTORY_CELLS: Readonly<Record<Exclude<HistoryKind, "sensors">, readonly string[]>> = Object.freeze({
  actuators: ["requestedAt", "actuatorId", "controllerId", "status", "completedAt"],
  feeding: ["startedAt", "requestedGrams", "estimatedActualGrams", "status", "completedAt"],
  alerts: ["raisedAt", "severity", "message", "state", "resolvedAt"],
});

/**
 * The cells of one item of a page of the given category. The category, not
 * the item's members, decides: an alert may name a sensor, and its row must
 * still fit the alert columns. Sensor items are expected normalised.
 */
export function historyRow(category: HistoryKind, item: object): string[] {
  if (category === "sensors") return sensorHistoryRow(item as SensorHistoryReading);
  const record = item as Record<string, unknown>;
  return HISTORY_CELLS[category].map((key) => cell(record[key]));
}

export function historyRangeLabel(days: number): string {
  return days === 1 ? "24 HOURS" : `${days} DAYS`;
}

export interface RangeSummaryInput {
  category: HistoryKind;
  days: number;
  page: HistoryPage<unknown> | undefined;
  failed: boolean;
  loading: boolean;
}

const QUALIFYING = new Set(["CALIBRATED", "NATIVE", "OWNER_UNVERIFIED"]);

/** The query's evidence as term and value pairs, in order. */
export function rangeSummaryRows({ category, days, page, failed, loading }: RangeSummaryInput): [string, string][] {
  const rows: [string, string][] = [
    ["Category", HISTORY_KINDS[category]],
    ["Range", historyRangeLabel(days)],
    ["Sample count", page ? String(page.totalItems) : "UNKNOWN"],
  ];
  if (category === "sensors" && page && page.items.length > 0) {
    const readings = (page.items as SensorHistoryReading[]).map(interpretHistoryReading);
    const qualifying = readings.filter((v) => v.value !== null && QUALIFYING.has(v.provenance));
    rows.push(["Calibration provenance", readings[0].label]);
    rows.push(["Calibrated on page", `${qualifying.length} / ${readings.length}`]);
    if (qualifying.length > 0) {
      const values = qualifying.map((v) => v.value as number);
      const unit = qualifying[0].unit;
      const span = `${formatHistoryNumber(Math.min(...values))}\u2013${formatHistoryNumber(Math.max(...values))}`;
      rows.push(["Calibrated range", unit ? `${span} ${unit}` : span]);
    }
  }
  rows.push(["Status", failed ? "UNAVAILABLE" : loading ? "LOADING" : "CURRENT QUERY"]);
  return rows;
}

/** The sensor ids the current-readings answer offers, in its order; an odd answer offers none. */
export function historySensorIds(readings: unknown): string[] {
  if (!Array.isArray(readings)) return [];
  return readings.flatMap((reading) =>
    typeof reading === "object" && reading !== null && typeof (reading as { sensorId?: unknown }).sensorId === "string"
      ? [(reading as { sensorId: string }).sensorId]
      : [],
  );
}
