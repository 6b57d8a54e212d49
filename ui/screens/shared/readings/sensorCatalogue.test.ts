import { describe, expect, it } from "vitest";
import {
  DASHBOARD_SENSORS,
  RAW_INPUT_SENSORS,
  SENSOR_ARTWORK,
  SENSOR_LABELS,
  SENSOR_ORDER,
  formatAge,
  formatMeasure,
  formatRawSignal,
  levelPercentFromDistance,
  sensorIconName,
  sensorLabel,
  stateClassName,
} from "./sensorCatalogue";

describe("catalogue", () => {
  it("knows 21 ids, twelve in the fixed order, nine raw inputs and six dashboard cards with five pictures", () => {
    expect(Object.keys(SENSOR_LABELS)).toHaveLength(21);
    expect(SENSOR_ORDER).toHaveLength(12);
    expect(SENSOR_ORDER.every((id) => id in SENSOR_LABELS)).toBe(true);
    expect(RAW_INPUT_SENSORS.size).toBe(9);
    expect(DASHBOARD_SENSORS).toEqual(["ds18b20_1", "ph_4502c", "dissolved_oxygen", "jsn_sr04t_1", "mq137", "ds18b20_2"]);
    // The client keeps the fixed order's readings through its bounds, so every card of the dashboard has its reading.
    expect(DASHBOARD_SENSORS.every((id) => SENSOR_ORDER.includes(id))).toBe(true);
    expect(Object.keys(SENSOR_ARTWORK).sort()).toEqual([...DASHBOARD_SENSORS].sort());
    expect(SENSOR_ARTWORK.ds18b20_1).toBe(SENSOR_ARTWORK.ds18b20_2);
    expect(new Set(Object.values(SENSOR_ARTWORK)).size).toBe(5);
  });

  it.each([
    ["ph_4502c", "pH"],
    ["jsn_sr04t_3", "Storage Tank Water"],
    ["tds-plant", "Plant-loop TDS"],
    ["tds_3", "Tds 3"],
    ["x", "X"],
    ["water_temp-2", "Water Temp 2"],
    ["a--b__c", "A B C"],
    ["NH3-raw", "NH3 Raw"],
    ["flow.rate", "Flow.Rate"],
    ["constructor", "Constructor"],
  ])("labels %s as %s", (id, label) => {
    expect(sensorLabel(id)).toBe(label);
  });

  it.each<[unknown, number | null]>([
    [20, 100],
    [70, 50],
    [120, 0],
    [0, 100],
    [10, 100],
    [150, 0],
    [45, 75],
    [-0.1, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    ["45", null],
    [null, null],
  ])("reads a distance of %s cm as %s %%", (distance, percent) => {
    expect(levelPercentFromDistance(distance)).toBe(percent);
  });

  it.each([
    ["mq137", "signal"],
    ["turbidity", "signal"],
    ["ec", "bolt"],
    ["tds-plant", "bolt"],
    ["ph", "droplet"],
    ["plant-loop-temperature", "temperature"],
    ["water-level-filter", "droplet"],
    ["phosphate", "droplet"],
    ["spectral", "bolt"],
    ["ds18b20_9", "temperature"],
    ["dissolved-oxygen", "oxygen"],
  ])("draws %s with the %s icon", (id, icon) => {
    expect(sensorIconName({ id })).toBe(icon);
  });

  it("turns a state word into its class", () => {
    expect(stateClassName("WARNING")).toBe("warning");
  });
});

describe("formatMeasure", () => {
  it.each<[number | null, string, string]>([
    [null, "en-US", "—"],
    [0, "en-US", "0.0"],
    [3.3, "en-US", "3.3"],
    [7, "en-US", "7.0"],
    [1234.56, "en-US", "1,234.6"],
    [1234.56, "de-DE", "1.234,6"],
    [6.85, "en-US", "6.9"],
    [0.25, "en-US", "0.3"],
    [-0.25, "en-US", "-0.3"],
    [-0.04, "en-US", "-0.0"],
    [1.05, "en-US", "1.1"],
    [2.45, "en-US", "2.5"],
    [0.00001, "en-US", "0.0"],
    [1e21, "en-US", "1,000,000,000,000,000,000,000.0"],
    // A value that is exactly zero carries no sign.
    [-0, "en-US", "0.0"],
  ])("formats %s in %s as %s", (value, locale, text) => {
    expect(formatMeasure(value, locale)).toBe(text);
  });

  it("uses the locale's minus sign", () => {
    expect(formatMeasure(-1.25, "sv-SE")).toBe("\u22121,3");
  });
});

describe("formatRawSignal", () => {
  it.each([
    [2.50004, "2.5"],
    [2.50005, "2.5001"],
    [41.2, "41.2"],
    [1234567.12345, "1234567.1235"],
    [-0.00001, "0"],
    [-0, "0"],
    [-1.23456, "-1.2346"],
  ])("writes %s as %s", (value, text) => {
    expect(formatRawSignal(value)).toBe(text);
  });
});

describe("formatAge", () => {
  const now = Date.parse("2026-12-01T12:00:00.000Z");
  const before = (ms: number) => new Date(now - ms).toISOString();
  it.each<[string | null, string]>([
    [before(0), "0s ago"],
    [before(59_900), "59s ago"],
    [before(60_000), "1m ago"],
    [before(3_599_999), "59m ago"],
    [before(3_600_000), "1h ago"],
    [before(86_399_000), "23h ago"],
    [before(86_400_000), "1d ago"],
    [before(12 * 86_400_000), "12d ago"],
    [before(-5_000), "0s ago"],
    ["2026-12-01T13:59:30+02:00", "30s ago"],
    ["yesterday", "time unavailable"],
    ["", "time unavailable"],
    [null, "time unavailable"],
  ])("tells %s as %s", (timestamp, text) => {
    expect(formatAge(timestamp, now)).toBe(text);
  });
});
