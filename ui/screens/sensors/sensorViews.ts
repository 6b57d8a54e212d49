// The Sensors screen's cards, derived from the cached dashboard through the
// shared reading normaliser.
import { LIST_DISPLAY_LIMIT, type BoundedList } from "../shared/displayLimits/displayLimits";
import { DASHBOARD_SENSORS } from "../shared/readings/sensorCatalogue";
import { dashboardSensors, interpretReading, omitConductivityAndTurbidity, orderSensors, type SensorView } from "../shared/readings/sensorInterpretation";
import { FIXED_SENSORS, activeTargets, alertsFor, normalizeSensorDashboard, type SensorDashboardData } from "../shared/readings/sensorReadings";

/** Sensors the screen leaves out are counted as "Showing the first {n} of {total} sensors." */
export const SENSORS_NOUN = "sensors";

/**
 * The cards of the Sensors screen: every reading interpreted without
 * history, in the fixed order with placeholders, without conductivity and
 * turbidity, and the fish-tank level shown on its display scale.
 */
export function sensorsScreenViews(data: SensorDashboardData, nowMs: number): SensorView[] {
  const targets = activeTargets(data);
  const views = data.readings.map((reading) =>
    interpretReading(reading, targets.get(reading.sensorId), [], alertsFor(data, reading.sensorId), nowMs),
  );
  return omitConductivityAndTurbidity(orderSensors(views)).map((view) =>
    view.id === "jsn_sr04t_1" ? dashboardSensors([view])[DASHBOARD_SENSORS.indexOf("jsn_sr04t_1")] : view,
  );
}

/**
 * The cards the Sensors screen draws, at most `limit`: the fixed ones, then
 * the first others; `total` counts every card the dashboard's readings make.
 */
export function shownSensorViews(data: unknown, nowMs: number, limit: number = LIST_DISPLAY_LIMIT): BoundedList<SensorView> {
  const dashboard = normalizeSensorDashboard(data, limit);
  const views = sensorsScreenViews(dashboard, nowMs);
  const pickedOthers = dashboard.readings.filter((reading) => !FIXED_SENSORS.has(reading.sensorId)).length;
  return { shown: views.slice(0, limit), total: views.length - pickedOthers + dashboard.otherReadingCount };
}
