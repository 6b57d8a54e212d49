import { describe, expect, it } from "vitest";
import { boundReadings } from "../../../client/sensorChannels";
import type { SensorReadingLike } from "./sensorInterpretation";
import { HISTORY_REQUIRES_TIMESTAMP, historyPageSensorId, historyRange, normalizeReading, normalizeSensorDashboard } from "./sensorReadings";
import { rawOnlyReading } from "../testSupport/readingSamples";

const NOW = Date.parse("2026-12-01T12:00:00.000Z");
const at = (msAgo: number) => new Date(NOW - msAgo).toISOString();

const reading = (sensorId: string, extra: Partial<SensorReadingLike> = {}) => rawOnlyReading(sensorId, at(2_000), extra);

describe("normalising unchecked dashboard data", () => {
  const EMPTY = { readings: [], otherReadingCount: 0, activePreset: null, activePresetId: null, sensorAlerts: new Map() };
  it.each<[string, unknown, object]>([
    ["nothing", undefined, EMPTY],
    ["a list in place of the record", [], EMPTY],
    ["members of the wrong kind", { readings: {}, presets: "x", activePresetId: 4, alerts: null }, EMPTY],
    [
      "entries that are no objects",
      {
        readings: [null, 1, { sensorId: "" }, { sensorId: "x".repeat(81) }, { sensorId: "a" }],
        presets: [[], null, { presetId: "p", sensorTargets: {} }],
        activePresetId: "p",
        alerts: ["x", { severity: 3, state: "new", category: "SENSOR", source: "sensor/a" }],
      },
      {
        readings: [{ sensorId: "a", timestamp: null, rawValue: null, calibratedValue: null, quality: null }],
        otherReadingCount: 1,
        activePreset: { presetId: "p", sensorTargets: [] },
        sensorAlerts: new Map([
          ["sensor/a", [{ state: "new", category: "SENSOR", source: "sensor/a", severity: undefined }]],
          ["a", [{ state: "new", category: "SENSOR", source: "sensor/a", severity: undefined }]],
        ]),
      },
    ],
  ])("reads %s as empty or absent", (_label, data, expected) => {
    expect(normalizeSensorDashboard(data)).toMatchObject(expected);
  });

  it("picks the last reading of each fixed sensor and the first others, and counts the others", () => {
    const data = {
      readings: [reading("ph_4502c", { rawValue: 1 }), reading("b"), reading("ph_4502c", { rawValue: 2 }), reading("c"), reading("d"), reading("e")],
    };
    const picked = normalizeSensorDashboard(data, 2);
    expect(picked.readings.map((r) => [r.sensorId, r.rawValue])).toEqual([
      ["b", 1],
      ["ph_4502c", 2],
      ["c", 1],
    ]);
    expect(picked.otherReadingCount).toBe(4);
    // One answer is worked out once per limit.
    expect(normalizeSensorDashboard(data, 2)).toBe(picked);
    expect(normalizeSensorDashboard(data, 0).readings.map((r) => r.sensorId)).toEqual(["ph_4502c"]);
  });

  it("keeps absent and null apart, and makes every printed member a text, a number or null", () => {
    const normalised = normalizeReading({
      sensorId: "ph",
      timestamp: 17,
      rawValue: "2.5",
      calibratedValue: 7,
      quality: "valid",
      rawUnit: null,
      calibratedUnit: { unit: "pH" },
      enabled: "yes",
      operationalState: "ACTIVE",
      manualDisplay: { value: 1, reason: { why: "drift" }, unit: 5, slope: 1, offset: 0, automationEligible: false },
      extra: { deep: true },
    });
    expect(normalised).toEqual({
      sensorId: "ph",
      timestamp: null,
      rawValue: null,
      calibratedValue: 7,
      quality: "valid",
      rawSemanticsId: undefined,
      rawUnit: null,
      calibratedUnit: null,
      interpretationStatus: undefined,
      controllerBootId: undefined,
      appliedConfigurationRevision: undefined,
      controllerSequence: undefined,
      operationalState: "ACTIVE",
      manualDisplay: {
        value: 1,
        unit: null,
        selectionId: undefined,
        slope: 1,
        offset: 0,
        inputUnit: undefined,
        rawSemanticsId: undefined,
        // A reason of another kind still blocks the correction.
        reason: "",
        automationEligible: false,
      },
    });
    expect(normalizeReading({ sensorId: "ph", manualDisplay: null })?.manualDisplay).toBeUndefined();
    expect(normalizeReading({ sensorId: "ph", manualDisplay: { reason: null } })?.manualDisplay?.reason).toBeNull();
  });
});

describe("history requests", () => {
  it("asks for the 120 s up to now, or up to an old reading's own time, in UTC", () => {
    expect(historyRange(reading("ds18b20_1"), NOW)).toEqual({ rangeStart: "2026-12-01T11:58:00.000Z", rangeEnd: "2026-12-01T12:00:00.000Z" });
    expect(historyRange(reading("ds18b20_1", { timestamp: "2026-12-01T13:59:00+02:00" }), NOW)).toEqual({
      rangeStart: "2026-12-01T11:57:00.000Z",
      rangeEnd: "2026-12-01T11:59:00.000Z",
    });
    expect(() => historyRange(reading("ds18b20_1", { timestamp: at(-6_000) }), NOW)).toThrow(HISTORY_REQUIRES_TIMESTAMP);
  });

  it("matches a page to its sensor by the first item", () => {
    expect(historyPageSensorId({ items: [{ sensorId: "mq137" }, { sensorId: "x" }] })).toBe("mq137");
    expect(historyPageSensorId({ items: [] })).toBeNull();
    expect(historyPageSensorId(undefined)).toBeNull();
  });
});

describe("a dashboard the client bounded", () => {
  // Fixed and other sensors, each possibly listed several times, and entries that name none.
  const IDS = ["ds18b20_1", "ph_4502c", "tds_1", "a", "b", "c", "d", "e", "f", "g"];
  function answerOf(seed: number): unknown[] {
    let x = seed;
    const next = (below: number) => {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      return (x >>> 0) % below;
    };
    return Array.from({ length: next(30) }, (_, index) => {
      const pick = next(IDS.length + 2);
      if (pick === IDS.length) return null;
      if (pick === IDS.length + 1) return { sensorId: "x".repeat(81) };
      return reading(IDS[pick], { rawValue: index });
    });
  }

  it("shows each screen what the whole answer shows, and counts the same", () => {
    for (let seed = 1; seed <= 300; seed += 1) {
      const answer = answerOf(seed);
      const bounded = boundReadings(answer, 4);
      const cut = { readings: bounded.readings, readingsLeftOut: bounded.othersLeftOut };
      for (const othersLimit of [0, 2, 4]) {
        const whole = normalizeSensorDashboard({ readings: answer }, othersLimit);
        const shown = normalizeSensorDashboard(cut, othersLimit);
        expect([seed, othersLimit, shown.readings]).toEqual([seed, othersLimit, whole.readings]);
        expect([seed, othersLimit, shown.otherReadingCount]).toEqual([seed, othersLimit, whole.otherReadingCount]);
      }
    }
  });
});
