import { describe, expect, it } from "vitest";
import { badgeText, chartPath, chartSeries, finalReadingRow, rawSignalText, targetText, trendPlot } from "./sensorCardLogic";
import { placeholderSensor, type SensorView } from "../readings/sensorInterpretation";

const T0 = Date.parse("2026-12-01T12:00:00.000Z");
const point = (seconds: number, value: number) => ({ timestamp: new Date(T0 + seconds * 1000).toISOString(), value });

function sensor(overrides: Partial<SensorView> = {}): SensorView {
  return {
    ...placeholderSensor("ph_4502c"),
    value: 7.1,
    unit: "pH",
    state: "NORMAL",
    interpretation: "CALIBRATED",
    interpretationLabel: "Historical calibration",
    timestamp: point(0, 0).timestamp,
    rawValue: 2.5,
    rawUnit: "V",
    ...overrides,
  };
}

describe("target text", () => {
  it.each<[string, Partial<SensorView>, string, string]>([
    ["both bounds", { targetMin: 24, targetMax: 28, unit: "°C" }, "details", "24.0–28.0 °C"],
    ["only a maximum, no unit", { targetMax: 7.5, unit: null }, "dashboard", "≤ 7.5"],
    ["only a minimum", { targetMin: 5, unit: "mg/L" }, "details", "≥ 5.0 mg/L"],
    ["raw-only in dashboard mode", { interpretation: "RAW_ONLY", interpretationLabel: "Needs Calibration" }, "dashboard", "Needs Calibration"],
    ["raw-only in details mode", { interpretation: "RAW_ONLY", unit: "V" }, "details", "Raw input · V"],
    ["raw-only without a unit", { interpretation: "RAW_ONLY", unit: null }, "details", "Raw input · unit unavailable"],
    ["the fish-tank level on the dashboard", { id: "jsn_sr04t_1" }, "dashboard", "Owner-defined display scale"],
    ["the fish-tank level in details", { id: "jsn_sr04t_1" }, "details", "Target range unavailable"],
    ["nothing to go by", {}, "dashboard", "Target range unavailable"],
  ])("with %s", (_label, overrides, mode, text) => {
    expect(targetText(sensor(overrides), mode as "dashboard" | "details")).toBe(text);
  });
});

describe("card texts", () => {
  it.each<[SensorView["state"], string, string]>([
    ["RAW", "NOT CALIBRATED", "RAW"],
    ["NORMAL", "NORMAL", "NORMAL"],
    ["UNAVAILABLE", "UNAVAILABLE", "UNAVAILABLE"],
  ])("badges %s as %s on the dashboard and %s in details", (state, dashboard, details) => {
    expect([badgeText(state, "dashboard"), badgeText(state, "details")]).toEqual([dashboard, details]);
  });

  it.each<[Partial<SensorView>, string, [string, string]]>([
    [{ rawValue: 2.50004, rawUnit: "V" }, "2.5 V", ["Calibrated / Native", "7.1 pH"]],
    [{ rawValue: null, rawUnit: null, interpretation: "UNAVAILABLE" }, "Unavailable unit unavailable", ["Final reading", "Needs Calibration / Unavailable"]],
    [{ rawValue: -0.00001, rawUnit: "cm", value: 75, unit: "%" }, "0 cm", ["Display reading", "75.0 %"]],
    [{ rawValue: undefined, rawUnit: undefined, interpretation: "RAW_ONLY" }, "Unavailable unit unavailable", ["Final reading", "Needs Calibration / Unavailable"]],
  ])("writes the details rows of %j", (overrides, raw, final) => {
    expect(rawSignalText(sensor(overrides))).toBe(raw);
    expect(finalReadingRow(sensor(overrides))).toEqual(final);
  });
});

describe("trend plot", () => {
  it.each<[string, Array<{ timestamp: string; value: number }>, string]>([
    ["a gap of 20 s breaks the line", [point(0, 1), point(20, 2)], "M0,71.692 M240,16.308"],
    ["exactly 15 s joins", [point(0, 1), point(15, 2)], "M0,71.692 L240,16.308"],
    ["a flat series lies in the middle", [point(0, 25), point(5, 25), point(10, 25)], "M0,44 L120,44 L240,44"],
    ["x follows time, not the index", [point(0, 0), point(10, 1), point(40, 2)], "M0,71.692 L60,44 M240,16.308"],
  ])("%s", (_label, history, path) => {
    expect(trendPlot(history)?.path).toBe(path);
  });

  it("scales with a margin of 15 % of the range, at least 0.1", () => {
    const flat = trendPlot([point(0, 25), point(5, 25)]);
    expect(flat).toMatchObject({ last: { x: 240, y: 44 } });
    expect([flat?.upper, flat?.middle, flat?.lower].map((v) => Number(v?.toFixed(6)))).toEqual([25.1, 25, 24.9]);
    const wide = trendPlot([point(0, 10), point(5, 20)]);
    expect([wide?.upper, wide?.lower]).toEqual([21.5, 8.5]);
  });

  it.each<[string, Array<{ timestamp: string; value: number }>]>([
    ["an unparsable time", [point(0, 1), { timestamp: "soon", value: 2 }]],
    ["a value that is no number", [point(0, 1), point(5, Number.NaN)]],
    ["no positive time span", [point(5, 1), point(5, 2)]],
    ["time running backwards", [point(5, 1), point(0, 2)]],
    ["one point", [point(0, 1)]],
  ])("draws nothing with %s", (_label, history) => {
    expect(trendPlot(history)).toBeNull();
  });
});

describe("history chart", () => {
  const series = (id: string, overrides: Partial<SensorView> = {}) => sensor({ id, history: [point(0, 1), point(60, 2)], ...overrides });

  it("draws verified and owner series with more than one point, four at most, in order", () => {
    const chosen = chartSeries([
      series("a"),
      series("raw", { interpretation: "RAW_ONLY" }),
      series("one", { history: [point(0, 1)] }),
      series("b", { interpretation: "OWNER_UNVERIFIED" }),
      series("unavailable", { interpretation: "UNAVAILABLE" }),
      series("c"),
      series("d"),
      series("e"),
    ]);
    expect(chosen.map((s) => s.id)).toEqual(["a", "b", "c", "d"]);
  });

  it.each<[string, Array<{ timestamp: string; value: number }>, string]>([
    ["spaces points by index and fills y 10 to 52", [point(0, 2), point(1, 4), point(100, 3)], "M0,52 L50,10 L100,31"],
    ["lays a flat series along y 52", [point(0, 5), point(1, 5)], "M0,52 L100,52"],
  ])("%s", (_label, points, path) => {
    expect(chartPath(points)).toBe(path);
  });
});
