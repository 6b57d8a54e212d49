// The controller's hardware-named sensor channels, which every screen has a
// fixed place for, and the bound on a list of readings that never loses
// them. They live beside the client because the client bounds the
// dashboard's answer, the shell its live merges and the screens what they
// draw, and all three must agree on which sensors no bound may drop.
import { isContractSensorId, isRecord } from "./strictChecks";

/** The hardware-named channels in the order the screens list them. */
export const SENSOR_ORDER: readonly string[] = Object.freeze([
  "ds18b20_1",
  "ds18b20_2",
  "jsn_sr04t_1",
  "jsn_sr04t_2",
  "jsn_sr04t_3",
  "ph_4502c",
  "dissolved_oxygen",
  "tds_1",
  "tds_2",
  "mq137",
  "ec",
  "turbidity",
]);

/**
 * The sensors with a card of their own on the dashboard or the Sensors
 * screen: a bound on readings applies to the other sensors only.
 */
export const FIXED_SENSORS: ReadonlySet<string> = new Set(SENSOR_ORDER);

/** The sensor an entry of an unchecked list of readings names, or null when it names none the contract admits. */
function sensorOf(entry: unknown): string | null {
  return isRecord(entry) && isContractSensorId(entry.sensorId) ? entry.sensorId : null;
}

export interface BoundedReadings<R> {
  /** The readings kept, in the list's order. */
  readings: R[];
  /** How many readings of other sensors were left out. */
  othersLeftOut: number;
}

/**
 * The last reading of each fixed sensor, wherever it stands (an earlier one
 * of the same sensor is stale beside it), and the first `othersLimit`
 * readings of other sensors, in the list's order. Entries that name no
 * sensor are left out and not counted: no screen shows or counts them.
 */
export function boundReadings<R>(readings: readonly R[], othersLimit: number): BoundedReadings<R> {
  const lastFixed = new Map<string, number>();
  readings.forEach((entry, index) => {
    const sensorId = sensorOf(entry);
    if (sensorId !== null && FIXED_SENSORS.has(sensorId)) lastFixed.set(sensorId, index);
  });
  const kept: R[] = [];
  let others = 0;
  readings.forEach((entry, index) => {
    const sensorId = sensorOf(entry);
    if (sensorId === null) return;
    if (FIXED_SENSORS.has(sensorId)) {
      if (lastFixed.get(sensorId) === index) kept.push(entry);
      return;
    }
    others += 1;
    if (others <= othersLimit) kept.push(entry);
  });
  return { readings: kept, othersLeftOut: Math.max(0, others - othersLimit) };
}
