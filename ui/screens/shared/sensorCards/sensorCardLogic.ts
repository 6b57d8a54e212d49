// The texts and plot geometry of the sensor cards and the history chart,
// kept apart from the components so they can be checked without rendering.
import { parseDate } from "../../../client/serverClock";
import { formatMeasure, formatRawSignal } from "../readings/sensorCatalogue";
import type { HistoryPoint, SensorState, SensorView } from "../readings/sensorInterpretation";

export type CardMode = "dashboard" | "details";

/** A gap longer than this between two readings breaks the trend line. */
export const TREND_GAP_MS = 15_000;
export const TREND_WIDTH = 240;
export const TREND_TOP = 8;
export const TREND_BOTTOM = 80;
export const CHART_SERIES_LIMIT = 4;

// Coordinates to a thousandth of a unit: enough for any screen, and a flat
// line stays on its exact row rather than a float's width off it.
function coordinate(value: number): string {
  const rounded = Math.round(value * 1000) / 1000;
  return String(rounded === 0 ? 0 : rounded);
}

export function targetText(sensor: SensorView, mode: CardMode): string {
  const suffix = typeof sensor.unit === "string" && sensor.unit !== "" ? ` ${sensor.unit}` : "";
  const { targetMin, targetMax } = sensor;
  if (targetMin !== undefined && targetMax !== undefined) return `${formatMeasure(targetMin)}–${formatMeasure(targetMax)}${suffix}`.trim();
  if (targetMin !== undefined) return `≥ ${formatMeasure(targetMin)}${suffix}`.trim();
  if (targetMax !== undefined) return `≤ ${formatMeasure(targetMax)}${suffix}`.trim();
  if (sensor.interpretation === "RAW_ONLY") {
    return mode === "dashboard" ? sensor.interpretationLabel : `Raw input · ${sensor.unit ? sensor.unit : "unit unavailable"}`;
  }
  if (mode === "dashboard" && sensor.id === "jsn_sr04t_1") return "Owner-defined display scale";
  return "Target range unavailable";
}

export function badgeText(state: SensorState, mode: CardMode): string {
  if (mode === "dashboard" && state === "RAW") return "NOT CALIBRATED";
  return state.replace(/_/g, " ");
}

export function rawSignalText(sensor: SensorView): string {
  const value = sensor.rawValue === undefined || sensor.rawValue === null ? "Unavailable" : formatRawSignal(sensor.rawValue);
  return `${value} ${sensor.rawUnit ?? "unit unavailable"}`;
}

/** The second row of a details card: its term and its value. */
export function finalReadingRow(sensor: SensorView): [string, string] {
  if (sensor.interpretation === "RAW_ONLY" || sensor.interpretation === "UNAVAILABLE") {
    return ["Final reading", "Needs Calibration / Unavailable"];
  }
  const term = sensor.unit === "%" ? "Display reading" : "Calibrated / Native";
  return [term, `${formatMeasure(sensor.value)} ${sensor.unit ?? ""}`];
}

export interface TrendPlot {
  path: string;
  upper: number;
  middle: number;
  lower: number;
  last: { x: number; y: number };
  first: HistoryPoint;
  newest: HistoryPoint;
}

/**
 * The 120-second trend of a dashboard card in a 240 by 88 box: time along x,
 * the value scale from y 8 (upper bound) to y 80 (lower bound). Null when the
 * series cannot be drawn honestly.
 */
export function trendPlot(history: readonly HistoryPoint[]): TrendPlot | null {
  if (history.length < 2) return null;
  const times = history.map((point) => parseDate(point.timestamp));
  const values = history.map((point) => point.value);
  if (times.some((t) => !Number.isFinite(t)) || values.some((v) => typeof v !== "number" || !Number.isFinite(v))) return null;
  const min = Math.min(...values);
  const max = Math.max(...values);
  const margin = Math.max((max - min) * 0.15, 0.1);
  const lower = min - margin;
  const upper = max + margin;
  const t0 = times[0];
  const span = times[times.length - 1] - t0;
  if (!(span > 0)) return null;
  const x = (t: number) => ((t - t0) / span) * TREND_WIDTH;
  const y = (v: number) => TREND_BOTTOM - ((v - lower) / (upper - lower)) * (TREND_BOTTOM - TREND_TOP);
  const path = history
    .map((_point, i) => {
      const move = i === 0 || times[i] - times[i - 1] > TREND_GAP_MS;
      return `${move ? "M" : "L"}${coordinate(x(times[i]))},${coordinate(y(values[i]))}`;
    })
    .join(" ");
  const n = history.length - 1;
  return {
    path,
    upper,
    middle: (upper + lower) / 2,
    lower,
    last: { x: Number(coordinate(x(times[n]))), y: Number(coordinate(y(values[n]))) },
    first: history[0],
    newest: history[n],
  };
}

/** The sensors the history chart draws: verified or owner values with a real series, four at most. */
export function chartSeries(sensors: readonly SensorView[]): SensorView[] {
  return sensors
    .filter(
      (sensor) =>
        (sensor.interpretation === "CALIBRATED" || sensor.interpretation === "OWNER_UNVERIFIED") && (sensor.history?.length ?? 0) > 1,
    )
    .slice(0, CHART_SERIES_LIMIT);
}

/** A history chart line in a 100 by 56 box, points evenly spaced by index, never broken. */
export function chartPath(points: readonly HistoryPoint[]): string {
  const values = points.map((point) => point.value);
  const min = Math.min(...values);
  const range = Math.max(...values) - min || 1;
  const last = points.length - 1;
  return values
    .map((v, i) => `${i === 0 ? "M" : "L"}${coordinate((i / last) * 100)},${coordinate(52 - ((v - min) / range) * 42)}`)
    .join(" ");
}
