import { describe, expect, it } from "vitest";
import { historyWindow, type SensorReadingLike } from "../shared/readings/sensorInterpretation";
import { rawOnlyReading } from "../shared/testSupport/readingSamples";
import { dashboardHistoryKey, historyReadings } from "./dashboardHistory";

const NOW = Date.parse("2026-12-01T12:00:00.000Z");
const at = (msAgo: number) => new Date(NOW - msAgo).toISOString();
const reading = (sensorId: string, extra: Partial<SensorReadingLike> = {}) => rawOnlyReading(sensorId, at(2_000), extra);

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
});
