// Live readings written straight into the cached dashboard, so the sensor
// cards follow the realtime channel without a refetch.
import type { QueryClient } from "@tanstack/react-query";
import type { SensorReading } from "../../client/records";
import { parseDate } from "../../client/serverClock";

/**
 * One reading per sensor: the base's sensors in base order, then sensors new
 * in the incoming list. An incoming reading replaces its sensor's entry only
 * when its timestamp is strictly later; an unreadable timestamp on either
 * side never replaces an existing entry.
 */
export function mergeReadings<R extends SensorReading>(base: readonly R[], incoming: readonly R[]): R[] {
  const entries = new Map<string, R>();
  for (const reading of base) entries.set(reading.sensorId, reading);
  for (const reading of incoming) {
    const current = entries.get(reading.sensorId);
    if (!current || parseDate(reading.timestamp) > parseDate(current.timestamp)) entries.set(reading.sensorId, reading);
  }
  // A Map keeps the position of a key's first insertion, which is the order asked for.
  return [...entries.values()];
}

function sameReadings(a: readonly SensorReading[], b: readonly SensorReading[]): boolean {
  return a.length === b.length && a.every((reading, index) => reading === b[index]);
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
 * untouched. Answers how many entries changed.
 */
export function mergeReadingsIntoDashboards(queryClient: QueryClient, readings: readonly SensorReading[]): number {
  if (readings.length === 0) return 0;
  let changed = 0;
  for (const query of queryClient.getQueryCache().findAll({ predicate: (q) => isDashboardKey(q.queryKey) })) {
    const data = query.state.data as WithReadings | undefined;
    if (!data || !Array.isArray(data.readings)) continue;
    const merged = mergeReadings(data.readings, readings);
    if (sameReadings(merged, data.readings)) continue;
    queryClient.setQueryData(query.queryKey, { ...data, readings: merged });
    changed += 1;
  }
  return changed;
}
