// The one normaliser of the controller's sensor readings, for every screen
// that shows them (the dashboard, Sensors, Data & Logs). The dashboard's
// readings and presets reach the screens unchecked, so they are normalised
// here, once, at the screen's edge:
// a list that is no list is empty, an entry that is no object is absent, and
// every member the cards print is a text, a number or null, cut to a readable
// length. A controller may list hundreds of thousands of sensors: only the
// readings a screen shows are normalised and interpreted, once per answer.
import { FIXED_SENSORS, boundReadings } from "../../../client/sensorChannels";
import { isContractSensorId } from "../../../client/strictChecks";
import { boundText } from "../displayLimits/displayLimits";
import {
  sensorAlertIndex,
  historyWindow,
  type AlertLike,
  type ManualDisplayLike,
  type SensorReadingLike,
  type SensorTarget,
} from "./sensorInterpretation";

export interface PresetLike {
  presetId: string;
  sensorTargets: SensorTarget[];
  [member: string]: unknown;
}

/** What the sensor screens read of the dashboard, in shapes they can trust. */
export interface SensorDashboardData {
  /** The readings picked for the screen (`pickReadings`), in reading order. */
  readings: SensorReadingLike[];
  /** How many readings of sensors outside the fixed order the answer held, picked or not, those the client left out counted too. */
  otherReadingCount: number;
  /** The active preset, the one whose targets the cards use; null when none is named or listed. */
  activePreset: PresetLike | null;
  activePresetId: string | null;
  /** The alerts that can count for a sensor, by sensor id (`sensorAlertIndex`). */
  sensorAlerts: ReadonlyMap<string, AlertLike[]>;
}

type UnknownRecord = Record<string, unknown>;

function isRecord(value: unknown): value is UnknownRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? boundText(value) : null;
}

function numberOrNull(value: unknown): number | null {
  return typeof value === "number" ? value : null;
}

/** Keeps a member absent when it is absent, so "absent" and "null" stay apart where the rules tell them apart. */
function optionalText(record: UnknownRecord, key: string): string | null | undefined {
  return key in record ? textOrNull(record[key]) : undefined;
}

function normalizeManualDisplay(value: unknown): ManualDisplayLike | undefined {
  if (!isRecord(value)) return undefined;
  // A reason of another type is still a reason: it blocks the correction and
  // reads as no text rather than as whatever the value happens to print as.
  const reason = value.reason === null || value.reason === undefined ? (value.reason as null | undefined) : textOrNull(value.reason) ?? "";
  return {
    value: numberOrNull(value.value),
    unit: optionalText(value, "unit"),
    selectionId: optionalText(value, "selectionId"),
    slope: numberOrNull(value.slope),
    offset: numberOrNull(value.offset),
    inputUnit: optionalText(value, "inputUnit"),
    rawSemanticsId: optionalText(value, "rawSemanticsId"),
    reason,
    automationEligible: typeof value.automationEligible === "boolean" ? value.automationEligible : undefined,
  };
}

/** Whether an unchecked reading names its sensor as the contract allows (1 to 80 characters). */
function namesSensor(value: unknown): value is UnknownRecord & { sensorId: string } {
  return isRecord(value) && isContractSensorId(value.sensorId);
}

/** One unchecked reading, or null when it cannot name its sensor. */
export function normalizeReading(value: unknown): SensorReadingLike | null {
  if (!namesSensor(value)) return null;
  const reading: SensorReadingLike = {
    sensorId: value.sensorId,
    timestamp: textOrNull(value.timestamp),
    rawValue: numberOrNull(value.rawValue),
    calibratedValue: numberOrNull(value.calibratedValue),
    quality: textOrNull(value.quality),
    rawSemanticsId: optionalText(value, "rawSemanticsId"),
    rawUnit: optionalText(value, "rawUnit"),
    calibratedUnit: optionalText(value, "calibratedUnit"),
    interpretationStatus: optionalText(value, "interpretationStatus"),
    controllerBootId: optionalText(value, "controllerBootId"),
    appliedConfigurationRevision: optionalText(value, "appliedConfigurationRevision"),
    controllerSequence: optionalText(value, "controllerSequence"),
    operationalState: optionalText(value, "operationalState"),
  };
  const manualDisplay = normalizeManualDisplay(value.manualDisplay);
  if (manualDisplay) reading.manualDisplay = manualDisplay;
  if (typeof value.enabled === "boolean") reading.enabled = value.enabled;
  return reading;
}

export function normalizeReadings(value: unknown): SensorReadingLike[] {
  return list(value).flatMap((entry) => normalizeReading(entry) ?? []);
}

export interface PickedReadings {
  /** The picked readings, normalised, in reading order. */
  readings: SensorReadingLike[];
  /** How many readings of sensors outside the fixed order there were in all. */
  otherCount: number;
}

export { FIXED_SENSORS };

/**
 * The readings a screen shows, normalised: for each sensor of the fixed order
 * its last reading (the one its card shows), and the first `othersLimit`
 * readings of other sensors, all in reading order. Readings that name no
 * sensor the contract admits are left out and not counted.
 */
function pickReadingsOf(value: unknown, othersLimit: number): PickedReadings {
  const bounded = boundReadings(list(value), othersLimit);
  const readings = bounded.readings.flatMap((entry) => normalizeReading(entry) ?? []);
  const keptOthers = readings.filter((reading) => !FIXED_SENSORS.has(reading.sensorId)).length;
  return { readings, otherCount: keptOthers + bounded.othersLeftOut };
}

// The cached dashboard changes only with an answer or a live reading, while
// the screens draw every two seconds: each answer is picked once per limit.
const pickedByList = new WeakMap<object, Map<number, PickedReadings>>();

export function pickReadings(value: unknown, othersLimit: number = Number.POSITIVE_INFINITY): PickedReadings {
  if (!Array.isArray(value)) return { readings: [], otherCount: 0 };
  let byLimit = pickedByList.get(value);
  if (!byLimit) pickedByList.set(value, (byLimit = new Map()));
  let picked = byLimit.get(othersLimit);
  if (!picked) byLimit.set(othersLimit, (picked = pickReadingsOf(value, othersLimit)));
  return picked;
}

function normalizePreset(value: unknown): PresetLike | null {
  if (!isRecord(value) || typeof value.presetId !== "string") return null;
  const sensorTargets = list(value.sensorTargets).filter(
    (target): target is SensorTarget => isRecord(target) && typeof target.sensorId === "string",
  );
  return { ...value, presetId: value.presetId, sensorTargets };
}

function normalizeAlert(value: unknown): AlertLike | null {
  if (!isRecord(value)) return null;
  const text = (key: string) => (typeof value[key] === "string" ? (value[key] as string) : undefined);
  return { state: text("state"), category: text("category"), source: text("source"), severity: text("severity") };
}

/** The first preset of an unchecked list whose id is `presetId`, normalised; only its targets are read. */
function activePresetOf(presets: unknown, presetId: string | null): PresetLike | null {
  if (presetId === null) return null;
  const found = list(presets).find((preset) => isRecord(preset) && preset.presetId === presetId);
  return normalizePreset(found);
}

// A live reading makes a new dashboard record whose alerts are the same list:
// their index is made once per list.
const alertIndexByList = new WeakMap<object, ReadonlyMap<string, AlertLike[]>>();

function sensorAlertsOf(alerts: unknown): ReadonlyMap<string, AlertLike[]> {
  if (!Array.isArray(alerts)) return new Map();
  let index = alertIndexByList.get(alerts);
  if (!index) alertIndexByList.set(alerts, (index = sensorAlertIndex(alerts.flatMap((alert) => normalizeAlert(alert) ?? []))));
  return index;
}

const dashboardsByData = new WeakMap<object, Map<number, SensorDashboardData>>();

function leftOutCount(value: unknown): number {
  return typeof value === "number" && Number.isSafeInteger(value) && value > 0 ? value : 0;
}

function normalizeSensorDashboardOf(record: UnknownRecord, othersLimit: number): SensorDashboardData {
  const picked = pickReadings(record.readings, othersLimit);
  const activePresetId = textOrNull(record.activePresetId);
  return {
    readings: picked.readings,
    // Readings the client left out of the dashboard are counted, not held.
    otherReadingCount: picked.otherCount + leftOutCount(record.readingsLeftOut),
    activePreset: activePresetOf(record.presets, activePresetId),
    activePresetId,
    sensorAlerts: sensorAlertsOf(record.alerts),
  };
}

/**
 * The dashboard query's data (or nothing yet), as the sensor screens read
 * it, with the readings `pickReadings` picks for `othersLimit`. Worked out
 * once per dashboard record and limit.
 */
export function normalizeSensorDashboard(data: unknown, othersLimit: number = Number.POSITIVE_INFINITY): SensorDashboardData {
  if (!isRecord(data)) return normalizeSensorDashboardOf({}, othersLimit);
  let byLimit = dashboardsByData.get(data);
  if (!byLimit) dashboardsByData.set(data, (byLimit = new Map()));
  let normalised = byLimit.get(othersLimit);
  if (!normalised) byLimit.set(othersLimit, (normalised = normalizeSensorDashboardOf(data, othersLimit)));
  return normalised;
}

/** The alerts that can count for one sensor. */
export function alertsFor(data: SensorDashboardData, sensorId: string): AlertLike[] {
  return data.sensorAlerts.get(sensorId) ?? [];
}

/** The active preset's target for each sensor id. */
export function activeTargets(data: SensorDashboardData): Map<string, SensorTarget> {
  const targets = new Map<string, SensorTarget>();
  for (const target of data.activePreset?.sensorTargets ?? []) {
    if (typeof target.sensorId === "string" && !targets.has(target.sensorId)) targets.set(target.sensorId, target);
  }
  return targets;
}

export const HISTORY_REQUIRES_TIMESTAMP = "History requires a valid reported timestamp";

/** The range of a history request: the window's bounds as ISO 8601 UTC texts. */
export function historyRange(reading: SensorReadingLike, nowMs: number): { rangeStart: string; rangeEnd: string } {
  const window = historyWindow(reading, nowMs);
  if (!window) throw new Error(HISTORY_REQUIRES_TIMESTAMP);
  return { rangeStart: new Date(window.start).toISOString(), rangeEnd: new Date(window.end).toISOString() };
}

/** The first item's sensor id of a history page, by which the dashboard matches pages to cards. */
export function historyPageSensorId(page: unknown): string | null {
  const first = isRecord(page) ? list(page.items)[0] : undefined;
  return isRecord(first) && typeof first.sensorId === "string" ? first.sensorId : null;
}
