import { describe, expect, it } from "vitest";
import { historyWindow, type SensorReadingLike } from "./sensorInterpretation";
import {
  HISTORY_REQUIRES_TIMESTAMP,
  dashboardHistoryKey,
  historyPageSensorId,
  historyRange,
  historyReadings,
  normalizeReading,
  normalizeSensorDashboard,
} from "./sensorReadings";

const NOW = Date.parse("2026-12-01T12:00:00.000Z");
const at = (msAgo: number) => new Date(NOW - msAgo).toISOString();

function reading(sensorId: string, extra: Partial<SensorReadingLike> = {}): SensorReadingLike {
  return { sensorId, timestamp: at(2_000), rawValue: 1, calibratedValue: null, quality: "valid", interpretationStatus: "RAW_ONLY", ...extra };
}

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

describe("dashboard history queries", () => {
  it("asks only for plottable dashboard sensors, six at most, in reading order", () => {
    const readings = [
      reading("ph_4502c"),
      reading("ds18b20_1", { rawSemanticsId: "ds18b20_degC_v1" }),
      reading("ph_4502c", { manualDisplay: { value: 7 } }),
      reading("jsn_sr04t_1", { rawSemanticsId: "jsn_sr04t_distance_cm_v1" }),
      reading("mq137", { rawSemanticsId: "esp32_adc_pin_volts_v1" }),
      reading("tds_1", { interpretationStatus: "CALIBRATED" }),
      reading("dissolved_oxygen", { interpretationStatus: "CALIBRATED" }),
      ...["ds18b20_2", "ds18b20_2", "ds18b20_1"].map((id) => reading(id, { interpretationStatus: "CALIBRATED" })),
    ];
    expect(historyReadings(readings).map((r) => [r.sensorId, r.manualDisplay ? "owner" : r.interpretationStatus])).toEqual([
      ["ds18b20_1", "RAW_ONLY"],
      ["ph_4502c", "owner"],
      ["jsn_sr04t_1", "RAW_ONLY"],
      ["dissolved_oxygen", "CALIBRATED"],
      ["ds18b20_2", "CALIBRATED"],
      ["ds18b20_2", "CALIBRATED"],
    ]);
  });

  it.each<[string, Partial<SensorReadingLike>, readonly unknown[]]>([
    ["a recent reading", {}, ["dashboard-history", "ds18b20_1", "RECENT", null, "LOCAL:https://10.42.0.1:8443"]],
    ["a reading 11 s old", { timestamp: at(11_000) }, ["dashboard-history", "ds18b20_1", "HISTORICAL", at(11_000), "LOCAL:https://10.42.0.1:8443"]],
    ["a stale reading", { quality: "stale" }, ["dashboard-history", "ds18b20_1", "HISTORICAL", at(2_000), "LOCAL:https://10.42.0.1:8443"]],
    ["a reading 6 s ahead", { timestamp: at(-6_000) }, ["dashboard-history", "ds18b20_1", undefined, null, "LOCAL:https://10.42.0.1:8443"]],
  ])("keys %s", (_label, extra, key) => {
    const given = reading("ds18b20_1", extra);
    expect(dashboardHistoryKey(given, historyWindow(given, NOW), "LOCAL:https://10.42.0.1:8443")).toEqual(key);
  });

  it("shares one key across renders of a recent reading and opens a new one for each historical timestamp", () => {
    const key = (r: SensorReadingLike, now: number) => JSON.stringify(dashboardHistoryKey(r, historyWindow(r, now), "scope"));
    const recent = reading("ds18b20_1");
    expect(key(recent, NOW)).toBe(key(recent, NOW + 2_000));
    const first = reading("ds18b20_1", { timestamp: at(20_000) });
    const second = reading("ds18b20_1", { timestamp: at(15_000) });
    expect(key(first, NOW)).not.toBe(key(second, NOW));
  });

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
