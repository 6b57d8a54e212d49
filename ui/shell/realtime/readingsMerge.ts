// Live readings written straight into the cached dashboard, so the sensor
// cards follow the realtime channel without a refetch.
import type { QueryClient } from "@tanstack/react-query";
import type { SensorReading } from "../../client/records";
import { FIXED_SENSORS } from "../../client/sensorChannels";
import { parseDate } from "../../client/serverClock";

/**
 * One reading per sensor: the base's sensors in base order, then sensors new
 * in the incoming list. An incoming reading replaces its sensor's entry only
 * when its timestamp is strictly later; an unreadable timestamp on either
 * side never replaces an existing entry. A new sensor outside the fixed ones
 * is added only while fewer than `maxOtherSensors` such sensors are held.
 */
export function mergeReadings<R extends SensorReading>(base: readonly R[], incoming: readonly R[], maxOtherSensors = Number.POSITIVE_INFINITY): R[] {
  const entries = new Map<string, R>();
  for (const reading of base) entries.set(reading.sensorId, reading);
  let others = countOthers(entries.keys());
  for (const reading of incoming) {
    const current = entries.get(reading.sensorId);
    if (!current) {
      if (!FIXED_SENSORS.has(reading.sensorId)) {
        if (others >= maxOtherSensors) continue;
        others += 1;
      }
      entries.set(reading.sensorId, reading);
    } else if (parseDate(reading.timestamp) > parseDate(current.timestamp)) {
      entries.set(reading.sensorId, reading);
    }
  }
  // A Map keeps the position of a key's first insertion, which is the order asked for.
  return [...entries.values()];
}

function countOthers(sensorIds: Iterable<string>): number {
  let others = 0;
  for (const sensorId of sensorIds) if (!FIXED_SENSORS.has(sensorId)) others += 1;
  return others;
}

/**
 * The most sensors outside the fixed ones that the realtime channel fills an
 * entry up to: it adds such a sensor only below this. An installation has a
 * few dozen; a channel that sends more cannot make the cache grow without
 * end. A fixed sensor is always taken, so its card follows the channel
 * however many others the entry holds.
 */
export const MAX_LIVE_SENSORS = 1_000;

// The sensors whose readings the realtime channel wrote into a dashboard
// record since the answer it stands on, keyed by the record itself: a new
// answer starts a record of its own, with none.
const liveSensorsByRecord = new WeakMap<object, ReadonlySet<string>>();

function liveSensors(record: object): ReadonlySet<string> {
  return liveSensorsByRecord.get(record) ?? new Set();
}

function listOf<R>(value: readonly R[] | unknown): readonly R[] {
  return Array.isArray(value) ? (value as readonly R[]) : [];
}

/**
 * The readings of a new answer, merged with what the entry holds: a held
 * reading of a sensor the answer lists wins when strictly newer, and sensors
 * the answer does not list stay only when the realtime channel brought them
 * since the last answer (the controller may have built this answer before).
 * Sensors that only an earlier answer listed are let go, so one odd answer
 * does not stay in the page for good. Entries that are no record are left
 * out.
 */
export function mergeAnswerReadings<R extends SensorReading>(fresh: readonly R[] | unknown, held: { readings: readonly R[] | unknown }): R[] {
  // An entry that is no record names no sensor to merge by: no screen shows it.
  const answer = listOf<R>(fresh).filter((reading) => typeof reading === "object" && reading !== null);
  const listed = new Set(answer.map((reading) => reading.sensorId));
  const live = liveSensors(held);
  const kept = listOf<R>(held.readings).filter((reading) => listed.has(reading.sensorId) || live.has(reading.sensorId));
  return mergeReadings(answer, kept);
}

// Where each sensor stands in a list the live merge made, and how many of
// its sensors are not fixed, so that the next reading finds its place
// without a pass over a list of any length.
interface ListLayout {
  positions: ReadonlyMap<string, number>;
  others: number;
}

const layoutByList = new WeakMap<readonly SensorReading[], ListLayout>();

function layoutOf(list: readonly SensorReading[]): ListLayout {
  let layout = layoutByList.get(list);
  if (!layout) {
    const positions = new Map<string, number>();
    list.forEach((reading, index) => {
      if (!positions.has(reading.sensorId)) positions.set(reading.sensorId, index);
    });
    layoutByList.set(list, (layout = { positions, others: countOthers(positions.keys()) }));
  }
  return layout;
}

/**
 * `mergeReadings` for the realtime channel's few readings at a time: the
 * same result, made by copying the list and putting each reading in its
 * place. Answers the base itself when nothing changes.
 */
function mergeLive<R extends SensorReading>(base: readonly R[], incoming: readonly R[], maxOtherSensors: number): readonly R[] {
  const layout = layoutOf(base);
  // A list that holds a sensor twice takes the full merge, which keeps one.
  if (layout.positions.size !== base.length) return mergeReadings(base, incoming, maxOtherSensors);
  let next: R[] | null = null;
  let nextPositions: Map<string, number> | null = null;
  let others = layout.others;
  for (const reading of incoming) {
    const list: readonly R[] = next ?? base;
    const at = (nextPositions ?? layout.positions).get(reading.sensorId);
    if (at === undefined) {
      if (!FIXED_SENSORS.has(reading.sensorId)) {
        if (others >= maxOtherSensors) continue;
        others += 1;
      }
      next ??= [...base];
      nextPositions ??= new Map(layout.positions);
      nextPositions.set(reading.sensorId, next.length);
      next.push(reading);
    } else if (parseDate(reading.timestamp) > parseDate(list[at].timestamp)) {
      next ??= [...base];
      next[at] = reading;
    }
  }
  if (next === null) return base;
  layoutByList.set(next, { positions: nextPositions ?? layout.positions, others });
  return next;
}

/** Only entries under exactly "dashboard" hold the dashboard record. */
export function isDashboardKey(queryKey: readonly unknown[]): boolean {
  return queryKey[0] === "dashboard";
}

interface WithReadings {
  readings: SensorReading[];
}

/**
 * Merges readings into every cached dashboard that holds data. Entries
 * without data stay empty, and an entry the readings do not change is left
 * untouched. New sensors other than the fixed ones are added only up to
 * `MAX_LIVE_SENSORS`. Answers how many entries changed.
 */
export function mergeReadingsIntoDashboards(queryClient: QueryClient, readings: readonly SensorReading[]): number {
  if (readings.length === 0) return 0;
  let changed = 0;
  for (const query of queryClient.getQueryCache().findAll({ predicate: (q) => isDashboardKey(q.queryKey) })) {
    const data = query.state.data as WithReadings | undefined;
    if (!data || !Array.isArray(data.readings)) continue;
    const merged = mergeLive(data.readings, readings, MAX_LIVE_SENSORS);
    if (merged === data.readings) continue;
    const next = { ...data, readings: merged };
    const live = new Set(liveSensors(data));
    for (const reading of readings) live.add(reading.sensorId);
    // The entry stays as old as its answer: a write here counted as a fresh
    // answer would keep the dashboard from ever being fetched again while
    // readings flow, with the system state and lists it holds going stale.
    // The cache may store a copy of the record it is given: the set goes with the one it keeps.
    const stored = queryClient.setQueryData(query.queryKey, next, { updatedAt: query.state.dataUpdatedAt });
    if (stored) liveSensorsByRecord.set(stored, live);
    changed += 1;
  }
  return changed;
}
