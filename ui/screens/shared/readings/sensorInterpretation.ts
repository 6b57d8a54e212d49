// Turns the controller's readings into what a sensor card may show: a value
// only together with how it was obtained, its state against the preset's
// targets, open alerts and freshness, and its recent history. Pure functions
// of their arguments; nothing here throws on odd members, it only shows less.
import { parseDate } from "../../../client/serverClock";
import { DASHBOARD_SENSORS, RAW_INPUT_SENSORS, SENSOR_ORDER, levelPercentFromDistance, sensorLabel } from "./sensorCatalogue";

export type SensorState = "NORMAL" | "WARNING" | "CRITICAL" | "STALE" | "OFFLINE" | "RAW" | "UNKNOWN" | "UNAVAILABLE";
export type SensorInterpretation = "CALIBRATED" | "OWNER_UNVERIFIED" | "RAW_ONLY" | "UNAVAILABLE";
export type OperationalState = "ACTIVE" | "INACTIVE";
export type HistoryMode = "RECENT" | "HISTORICAL";

export interface HistoryPoint {
  timestamp: string;
  value: number;
}

export interface SensorView {
  id: string;
  name: string;
  value: number | null;
  unit: string | null;
  state: SensorState;
  operationalState?: OperationalState;
  interpretation: SensorInterpretation;
  interpretationLabel: string;
  timestamp: string | null;
  rawValue?: number | null;
  rawUnit?: string | null;
  targetMin?: number;
  targetMax?: number;
  history?: HistoryPoint[];
  historyStatus?: HistoryMode;
}

export interface HistoryWindow {
  mode: HistoryMode;
  start: number;
  end: number;
}

/** The active preset's target of one sensor. */
export interface SensorTarget {
  sensorId?: string;
  targetMin?: unknown;
  targetMax?: unknown;
  enabled?: unknown;
  minimumEnabled?: unknown;
  maximumEnabled?: unknown;
}

/** The owner's display correction as far as the console reads it. */
export interface ManualDisplayLike {
  value?: number | null;
  unit?: string | null;
  selectionId?: string | null;
  slope?: number | null;
  offset?: number | null;
  inputUnit?: string | null;
  rawSemanticsId?: string | null;
  reason?: string | null;
  automationEligible?: boolean;
}

/**
 * A reading as this module reads it: the contract's record, whose members
 * may be missing or null when it came unchecked (normalised at the screen's
 * edge so every text member is a text or null).
 */
export interface SensorReadingLike {
  sensorId: string;
  timestamp: string | null;
  rawValue: number | null;
  calibratedValue: number | null;
  quality: string | null;
  rawSemanticsId?: string | null;
  rawUnit?: string | null;
  calibratedUnit?: string | null;
  interpretationStatus?: string | null;
  controllerBootId?: string | null;
  appliedConfigurationRevision?: string | null;
  controllerSequence?: string | null;
  manualDisplay?: ManualDisplayLike | null;
  operationalState?: string | null;
  enabled?: boolean;
}

export interface AlertLike {
  state?: string;
  category?: string;
  source?: string;
  severity?: string;
}

export type HistoryProvenance = "NATIVE" | "CALIBRATED" | "OWNER_UNVERIFIED" | "RAW_ONLY" | "UNAVAILABLE";

export interface HistoryInterpretation {
  value: number | null;
  unit: string;
  provenance: HistoryProvenance;
  label: string;
}

export const HISTORY_WINDOW_MS = 120_000;
export const RECENT_READING_MS = 10_000;
export const FUTURE_TOLERANCE_MS = 5_000;
export const MAX_HISTORY_POINTS = 200;

const DS18B20 = "ds18b20_degC_v1";
const JSN_SR04T = "jsn_sr04t_distance_cm_v1";
const UUID_SHAPE = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const CONFIGURATION_REVISION = /^sha256:[0-9a-f]{64}$/;
const DECIMAL_SEQUENCE = /^[1-9][0-9]*$/;

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function displayUnit(unit: string | null | undefined): string | null {
  if (typeof unit !== "string") return null;
  return unit === "degC" ? "°C" : unit;
}

function isoUtc(instant: number): string {
  return new Date(instant).toISOString();
}

export function qualityState(reading: Pick<SensorReadingLike, "quality">): "OFFLINE" | "STALE" | "CRITICAL" | undefined {
  switch (reading.quality) {
    case "offline":
      return "OFFLINE";
    case "stale":
      return "STALE";
    case "invalid":
      return "CRITICAL";
    default:
      return undefined;
  }
}

export function historyWindow(reading: Pick<SensorReadingLike, "quality" | "timestamp">, nowMs: number = Date.now()): HistoryWindow | undefined {
  if (reading.quality !== "valid" && reading.quality !== "stale") return undefined;
  const instant = parseDate(reading.timestamp);
  if (!Number.isFinite(instant) || instant - nowMs > FUTURE_TOLERANCE_MS) return undefined;
  const mode: HistoryMode = reading.quality === "stale" || nowMs - instant > RECENT_READING_MS ? "HISTORICAL" : "RECENT";
  const end = mode === "HISTORICAL" ? instant : nowMs;
  return { mode, start: end - HISTORY_WINDOW_MS, end };
}

export function operationalStateOf(
  reading: Pick<SensorReadingLike, "operationalState" | "enabled" | "quality">,
  window: HistoryWindow | undefined,
): OperationalState | undefined {
  if (reading.operationalState === "ACTIVE" || reading.operationalState === "INACTIVE") return reading.operationalState;
  if (typeof reading.enabled === "boolean") return reading.enabled ? "ACTIVE" : "INACTIVE";
  if (reading.quality === "offline") return "INACTIVE";
  if (reading.quality === "valid" && window?.mode !== "HISTORICAL") return "ACTIVE";
  return undefined;
}

/**
 * The owner's correction is shown only when it reproduces itself exactly from
 * the raw signal: slope × raw rounded to a double, then the offset added, in
 * plain double arithmetic (no fused multiply-add).
 */
export function ownerDisplayValue(reading: SensorReadingLike): number | null {
  const display = reading.manualDisplay;
  if (display === undefined || display === null) return null;
  if (display.automationEligible !== false) return null;
  if (display.reason !== null) return null;
  if (reading.quality !== "valid" && reading.quality !== "stale") return null;
  if (display.inputUnit !== reading.rawUnit || display.rawSemanticsId !== reading.rawSemanticsId) return null;
  const { value, slope, offset } = display;
  const raw = reading.rawValue;
  if (value === null || !finite(value) || !finite(slope) || !finite(offset) || !finite(raw)) return null;
  const product = slope * raw;
  const result = product + offset;
  return Number.isFinite(result) && result === value ? value : null;
}

export function isDefinedMeasurement(reading: SensorReadingLike): boolean {
  const semantics =
    (reading.rawSemanticsId === DS18B20 && reading.rawUnit === "degC") || (reading.rawSemanticsId === JSN_SR04T && reading.rawUnit === "cm");
  return (
    semantics &&
    reading.interpretationStatus === "NATIVE_ENGINEERING" &&
    finite(reading.calibratedValue) &&
    reading.quality !== "invalid" &&
    reading.quality !== "offline" &&
    typeof reading.controllerBootId === "string" &&
    UUID_SHAPE.test(reading.controllerBootId) &&
    typeof reading.appliedConfigurationRevision === "string" &&
    CONFIGURATION_REVISION.test(reading.appliedConfigurationRevision) &&
    typeof reading.controllerSequence === "string" &&
    DECIMAL_SEQUENCE.test(reading.controllerSequence)
  );
}

export function nativeUnitSymbol(reading: Pick<SensorReadingLike, "rawSemanticsId">): "°C" | "cm" | null {
  if (reading.rawSemanticsId === DS18B20) return "°C";
  if (reading.rawSemanticsId === JSN_SR04T) return "cm";
  return null;
}

interface Provenance {
  interpretation: SensorInterpretation;
  interpretationLabel: string;
  value: number | null;
  unit: string | null;
  defined: boolean;
}

const RAW_STATUS_LABELS: Readonly<Record<string, string>> = {
  LEGACY_UNVERSIONED: "LEGACY / PROVENANCE MISSING",
  AMBIGUOUS_PROVENANCE: "RAW / PROVENANCE INVALID",
  INVALID: "INVALID OBSERVATION",
};

function provenanceOf(reading: SensorReadingLike): Provenance {
  const display = reading.manualDisplay;
  if (display !== undefined && display !== null) {
    const value = ownerDisplayValue(reading);
    return {
      interpretation: "OWNER_UNVERIFIED",
      interpretationLabel: display.reason !== undefined && display.reason !== null ? display.reason : "Owner-Calibrated / Active",
      value,
      unit: value === null ? null : displayUnit(display.unit),
      defined: false,
    };
  }
  const status = reading.interpretationStatus;
  const defined = isDefinedMeasurement(reading);
  const calibrated =
    status === "CALIBRATED" && finite(reading.calibratedValue) && reading.quality !== "invalid" && reading.quality !== "offline";
  if (calibrated || defined) {
    return {
      interpretation: "CALIBRATED",
      interpretationLabel: defined ? "DEFINED MEASUREMENT" : "Historical calibration",
      value: reading.calibratedValue,
      unit: defined ? nativeUnitSymbol(reading) : displayUnit(reading.calibratedUnit),
      defined,
    };
  }
  if (status === "RAW_ONLY") {
    return {
      interpretation: "RAW_ONLY",
      interpretationLabel: "NOT CALIBRATED",
      value: finite(reading.rawValue) ? reading.rawValue : null,
      unit: reading.rawUnit ?? null,
      defined: false,
    };
  }
  if (typeof status === "string" && Object.hasOwn(RAW_STATUS_LABELS, status)) {
    return {
      interpretation: "RAW_ONLY",
      interpretationLabel: RAW_STATUS_LABELS[status],
      value: finite(reading.rawValue) ? reading.rawValue : null,
      unit: status === "LEGACY_UNVERSIONED" ? null : (reading.rawUnit ?? null),
      defined: false,
    };
  }
  return { interpretation: "UNAVAILABLE", interpretationLabel: "PROVENANCE UNAVAILABLE", value: null, unit: null, defined: false };
}

/** Whether an alert can count for a sensor at all: an open sensor alert. */
function countsForSensors(alert: AlertLike): boolean {
  return alert.state !== "resolved" && alert.category === "SENSOR";
}

/**
 * The alerts that can count for each sensor id, in list order: the sensor's
 * own list to hand to `interpretReading`, so that thousands of sensors and
 * thousands of alerts cost one pass rather than one pass per sensor.
 */
export function sensorAlertIndex(alerts: readonly AlertLike[]): Map<string, AlertLike[]> {
  const index = new Map<string, AlertLike[]>();
  const add = (key: string, alert: AlertLike) => {
    const list = index.get(key);
    if (list) list.push(alert);
    else index.set(key, [alert]);
  };
  for (const alert of alerts) {
    if (!countsForSensors(alert) || typeof alert.source !== "string") continue;
    add(alert.source, alert);
    if (alert.source.startsWith("sensor/")) add(alert.source.slice("sensor/".length), alert);
  }
  return index;
}

/** The considered sensor alert: the first critical one, else the first of any severity. */
function consideredAlert(sensorId: string, alerts: readonly AlertLike[]): AlertLike | undefined {
  const counting = alerts.filter(
    (alert) => countsForSensors(alert) && (alert.source === sensorId || alert.source === `sensor/${sensorId}`),
  );
  return counting.find((alert) => alert.severity === "CRITICAL" || alert.severity === "EMERGENCY") ?? counting[0];
}

function historyCandidate(reading: SensorReadingLike, provenance: Provenance, item: SensorReadingLike): number | null {
  if (provenance.interpretation === "OWNER_UNVERIFIED") {
    const display = item.manualDisplay;
    if (!display || display.selectionId !== reading.manualDisplay?.selectionId) return null;
    return ownerDisplayValue(item);
  }
  if (provenance.defined) {
    const semanticsMatch = item.rawSemanticsId === undefined || item.rawSemanticsId === null || item.rawSemanticsId === reading.rawSemanticsId;
    const status = item.interpretationStatus;
    const statusFits = status === "NATIVE_ENGINEERING" || status === "RAW_ONLY" || status === "CALIBRATED";
    return semanticsMatch && item.rawUnit === reading.rawUnit && statusFits ? item.rawValue : null;
  }
  const unit = reading.calibratedUnit;
  if (item.interpretationStatus === "CALIBRATED" && typeof unit === "string" && unit !== "" && item.calibratedUnit === unit) {
    return item.calibratedValue;
  }
  return null;
}

function historyPoints(
  reading: SensorReadingLike,
  provenance: Provenance,
  window: HistoryWindow,
  history: readonly SensorReadingLike[],
): HistoryPoint[] {
  const points = new Map<number, number>();
  for (const item of history) {
    if (item.sensorId !== reading.sensorId || item.quality !== "valid") continue;
    const instant = parseDate(item.timestamp);
    if (!Number.isFinite(instant) || instant < window.start || instant > window.end + FUTURE_TOLERANCE_MS) continue;
    const candidate = historyCandidate(reading, provenance, item);
    if (finite(candidate) && !points.has(instant)) points.set(instant, candidate);
  }
  if (provenance.value !== null) points.set(parseDate(reading.timestamp), provenance.value);
  return [...points.entries()]
    .sort(([a], [b]) => a - b)
    .slice(-MAX_HISTORY_POINTS)
    .map(([instant, value]) => ({ timestamp: isoUtc(instant), value }));
}

export function interpretReading(
  reading: SensorReadingLike,
  target?: SensorTarget | null,
  history: readonly SensorReadingLike[] = [],
  alerts: readonly AlertLike[] = [],
  nowMs: number = Date.now(),
): SensorView {
  const provenance = provenanceOf(reading);
  const { interpretation, value } = provenance;

  const targetApplies = target !== undefined && target !== null && target.enabled !== false;
  const lower = targetApplies && target.minimumEnabled !== false && finite(target.targetMin) ? target.targetMin : undefined;
  const upper = targetApplies && target.maximumEnabled !== false && finite(target.targetMax) ? target.targetMax : undefined;

  const alert = consideredAlert(reading.sensorId, alerts);
  const criticalAlert = alert?.severity === "CRITICAL" || alert?.severity === "EMERGENCY";
  const warningAlert = alert?.severity === "WARNING";
  const shownWithProvenance = interpretation === "CALIBRATED" || interpretation === "OWNER_UNVERIFIED";
  const window = historyWindow(reading, nowMs);

  let state: SensorState;
  const fromQuality = qualityState(reading);
  if (fromQuality) {
    state = fromQuality;
  } else {
    state = interpretation === "RAW_ONLY" ? "RAW" : "UNKNOWN";
    if (criticalAlert) state = "CRITICAL";
    else if (shownWithProvenance && (lower !== undefined || upper !== undefined) && value !== null) {
      const outside = (lower !== undefined && value < lower) || (upper !== undefined && value > upper);
      state = outside || warningAlert ? "WARNING" : "NORMAL";
    } else if (warningAlert) state = "WARNING";
    if (window?.mode === "HISTORICAL") state = "STALE";
  }

  const view: SensorView = {
    id: reading.sensorId,
    name: sensorLabel(reading.sensorId),
    value,
    unit: provenance.unit,
    state,
    interpretation,
    interpretationLabel: provenance.interpretationLabel,
    timestamp: reading.timestamp,
    rawValue: finite(reading.rawValue) ? reading.rawValue : null,
    rawUnit: displayUnit(reading.rawUnit),
  };

  if (shownWithProvenance && window) {
    const points = historyPoints(reading, provenance, window, history);
    if (points.length >= 2) {
      view.history = points;
      view.historyStatus = window.mode;
    }
  }

  const operational = operationalStateOf(reading, window);
  if (operational) view.operationalState = operational;

  if (shownWithProvenance) {
    if (lower !== undefined) view.targetMin = lower;
    if (upper !== undefined) view.targetMax = upper;
  }
  return view;
}

export function placeholderSensor(id: string): SensorView {
  const raw = RAW_INPUT_SENSORS.has(id);
  return {
    id,
    name: sensorLabel(id),
    value: null,
    unit: null,
    state: "UNAVAILABLE",
    interpretation: raw ? "RAW_ONLY" : "UNAVAILABLE",
    interpretationLabel: raw ? "NOT CALIBRATED" : "MEASUREMENT UNAVAILABLE",
    timestamp: null,
  };
}

function lastWithId(views: readonly SensorView[], id: string): SensorView | undefined {
  for (let index = views.length - 1; index >= 0; index -= 1) if (views[index].id === id) return views[index];
  return undefined;
}

export function orderSensors(views: readonly SensorView[]): SensorView[] {
  const fixed = new Set(SENSOR_ORDER);
  return [...SENSOR_ORDER.map((id) => lastWithId(views, id) ?? placeholderSensor(id)), ...views.filter((view) => !fixed.has(view.id))];
}

export function omitConductivityAndTurbidity(views: readonly SensorView[]): SensorView[] {
  return views.filter((view) => view.id !== "ec" && view.id !== "turbidity");
}

function withoutHistory(view: SensorView): SensorView {
  const { history: _history, historyStatus: _status, ...rest } = view;
  return rest;
}

const MQ137_MAX_VOLTS = 3.3;

function prepareForDashboard(view: SensorView): SensorView {
  if (view.interpretation === "RAW_ONLY") {
    const voltage =
      view.id === "mq137" &&
      view.unit === "V" &&
      view.interpretationLabel === "NOT CALIBRATED" &&
      view.state !== "CRITICAL" &&
      view.state !== "OFFLINE" &&
      view.state !== "UNAVAILABLE" &&
      finite(view.value) &&
      view.value >= 0 &&
      view.value <= MQ137_MAX_VOLTS;
    if (voltage) return { ...withoutHistory(view), interpretationLabel: "SENSOR VOLTAGE / NOT CALIBRATED" };
    return {
      ...withoutHistory(view),
      value: null,
      unit: null,
      interpretationLabel: view.interpretationLabel === "NOT CALIBRATED" ? "Needs Calibration" : view.interpretationLabel,
    };
  }
  if (view.id === "jsn_sr04t_1" && view.unit === "cm" && view.value !== null) {
    const percent = levelPercentFromDistance(view.value);
    const { targetMin: _min, targetMax: _max, ...rest } = view;
    const converted: SensorView = {
      ...rest,
      value: percent,
      unit: percent === null ? null : "%",
      interpretationLabel:
        view.interpretation === "OWNER_UNVERIFIED" ? "Owner-Calibrated / Active · Owner display scale" : "OWNER DISPLAY SCALE / NOT VOLUME",
    };
    if (view.history) {
      converted.history = view.history.flatMap((point) => {
        const level = levelPercentFromDistance(point.value);
        return level === null ? [] : [{ timestamp: point.timestamp, value: level }];
      });
    }
    return converted;
  }
  return view;
}

/** The six dashboard cards, in card order, with the dashboard's display rules applied. */
export function dashboardSensors(views: readonly SensorView[]): SensorView[] {
  return DASHBOARD_SENSORS.map((id) => prepareForDashboard(lastWithId(views, id) ?? placeholderSensor(id)));
}

function replaceDegC(unit: string | null | undefined): string {
  return (unit ?? "").replace("degC", "°C");
}

export function interpretHistoryReading(item: SensorReadingLike): HistoryInterpretation {
  if (item.quality === "offline" || item.quality === "invalid") return { value: null, unit: "", provenance: "UNAVAILABLE", label: "Unavailable" };
  const unitFits = (unit: string) => item.rawUnit === undefined || item.rawUnit === null || item.rawUnit === unit;
  const nativeUnit =
    item.rawSemanticsId === DS18B20 && unitFits("degC") ? "°C" : item.rawSemanticsId === JSN_SR04T && unitFits("cm") ? "cm" : null;
  const nativeValue = item.calibratedValue === null || item.calibratedValue === undefined ? item.rawValue : item.calibratedValue;
  const status = item.interpretationStatus;

  if (status === "CALIBRATED" && finite(item.calibratedValue)) {
    return nativeUnit
      ? { value: item.calibratedValue, unit: replaceDegC(item.calibratedUnit), provenance: "NATIVE", label: "Defined measurement" }
      : { value: item.calibratedValue, unit: replaceDegC(item.calibratedUnit), provenance: "CALIBRATED", label: "Verified calibration" };
  }
  const nativeStatus = status === undefined || status === null || status === "NATIVE_ENGINEERING" || status === "RAW_ONLY" || status === "CALIBRATED";
  if (nativeUnit && finite(nativeValue) && nativeStatus) {
    return { value: nativeValue, unit: nativeUnit, provenance: "NATIVE", label: "Defined measurement" };
  }
  const display = item.manualDisplay;
  if (display !== undefined && display !== null) {
    const value = ownerDisplayValue(item);
    if (value !== null) return { value, unit: replaceDegC(display.unit), provenance: "OWNER_UNVERIFIED", label: "Owner-Calibrated · Unverified" };
    const reason = display.reason;
    return { value: null, unit: "", provenance: "UNAVAILABLE", label: typeof reason === "string" && reason !== "" ? `Unavailable (${reason})` : "Unavailable" };
  }
  const label =
    status === "LEGACY_UNVERSIONED"
      ? "Unverified (provenance missing)"
      : status === "AMBIGUOUS_PROVENANCE" || status === "INVALID"
        ? "Raw only (provenance invalid)"
        : "Not calibrated (raw only)";
  return { value: null, unit: "", provenance: "RAW_ONLY", label };
}

/** The one history series a page of sensor items supports, or none. */
export function historySeries(items: readonly SensorReadingLike[]): SensorView[] {
  const ordered = items
    .map((item, index) => ({ item, index, instant: parseDate(item.timestamp) }))
    .filter((entry) => Number.isFinite(entry.instant))
    .sort((a, b) => a.instant - b.instant || a.index - b.index)
    .map((entry) => entry.item);
  const newest = ordered.at(-1);
  if (!newest) return [];
  const latest = interpretHistoryReading(newest);
  if (latest.value === null || !["CALIBRATED", "NATIVE", "OWNER_UNVERIFIED"].includes(latest.provenance)) return [];
  const owner = latest.provenance === "OWNER_UNVERIFIED";

  const history: HistoryPoint[] = [];
  for (const item of ordered) {
    if (item.sensorId !== newest.sensorId || item.quality !== "valid" || item.timestamp === null) continue;
    const own = interpretHistoryReading(item);
    if (own.value === null || (own.provenance === "OWNER_UNVERIFIED") !== owner || own.unit !== latest.unit) continue;
    history.push({ timestamp: item.timestamp, value: own.value });
  }
  if (history.length < 2) return [];
  return [
    {
      id: newest.sensorId,
      name: sensorLabel(newest.sensorId),
      value: latest.value,
      unit: latest.unit === "" ? null : latest.unit,
      state: owner ? "UNKNOWN" : "NORMAL",
      interpretation: owner ? "OWNER_UNVERIFIED" : "CALIBRATED",
      interpretationLabel: latest.label,
      timestamp: newest.timestamp,
      rawValue: finite(newest.rawValue) ? newest.rawValue : null,
      rawUnit: displayUnit(newest.rawUnit),
      history,
      historyStatus: "HISTORICAL",
    },
  ];
}
