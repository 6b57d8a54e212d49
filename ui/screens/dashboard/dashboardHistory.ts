// Which readings the dashboard asks history for, and the cache key of each
// request.
import { DASHBOARD_SENSORS } from "../shared/readings/sensorCatalogue";
import type { HistoryMode, HistoryWindow, SensorReadingLike } from "../shared/readings/sensorInterpretation";

const PLOTTABLE_SEMANTICS = new Set(["ds18b20_degC_v1", "jsn_sr04t_distance_cm_v1"]);

/** Readings of dashboard sensors that could be plotted at all, six at most, in reading order. */
export function historyReadings(readings: readonly SensorReadingLike[]): SensorReadingLike[] {
  const dashboard = new Set(DASHBOARD_SENSORS);
  return readings
    .filter(
      (reading) =>
        dashboard.has(reading.sensorId) &&
        ((reading.manualDisplay !== undefined && reading.manualDisplay !== null) ||
          reading.interpretationStatus === "CALIBRATED" ||
          (typeof reading.rawSemanticsId === "string" && PLOTTABLE_SEMANTICS.has(reading.rawSemanticsId))),
    )
    .slice(0, DASHBOARD_SENSORS.length);
}

export type DashboardHistoryKey = readonly ["dashboard-history", string, HistoryMode | undefined, string | null, string];

/**
 * While a reading is recent its key stays the same, so one entry per sensor
 * is refreshed in place; a historical reading's range is fixed by its own
 * timestamp, so each new timestamp is an entry of its own.
 */
export function dashboardHistoryKey(reading: SensorReadingLike, window: HistoryWindow | undefined, scope: string): DashboardHistoryKey {
  const mode = window?.mode;
  return ["dashboard-history", reading.sensorId, mode, mode === "HISTORICAL" ? reading.timestamp : null, scope];
}
