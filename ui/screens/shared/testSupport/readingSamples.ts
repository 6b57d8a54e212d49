// Readings as the tests of the sensor screens build them.
import type { SensorReadingLike } from "../readings/sensorInterpretation";

/** A calibrated reading `msAgo` before `nowMs`, in the controller's unchecked shape. */
export function reading(sensorId: string, msAgo: number, extra: Record<string, unknown> = {}, nowMs: number = Date.now()) {
  return {
    sensorId,
    timestamp: new Date(nowMs - msAgo).toISOString(),
    rawValue: 2.5,
    calibratedValue: 7.1,
    rollingAverage5: null,
    quality: "valid",
    rawUnit: "V",
    calibratedUnit: "pH",
    interpretationStatus: "CALIBRATED",
    ...extra,
  };
}

/** An uncalibrated reading as the normaliser hands it on. */
export function rawOnlyReading(sensorId: string, timestamp: string, extra: Partial<SensorReadingLike> = {}): SensorReadingLike {
  return { sensorId, timestamp, rawValue: 1, calibratedValue: null, quality: "valid", interpretationStatus: "RAW_ONLY", ...extra };
}
