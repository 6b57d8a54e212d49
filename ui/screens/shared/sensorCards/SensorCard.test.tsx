import { cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { OperatorIcon, type OperatorIconName } from "../../../shell/navigation/icons";
import { SensorCard } from "./SensorCard";
import { SENSOR_ARTWORK } from "../readings/sensorCatalogue";
import { placeholderSensor, type SensorView } from "../readings/sensorInterpretation";
import { WaterHistoryChart } from "./WaterHistoryChart";

afterEach(cleanup);

const NOW = Date.parse("2026-12-01T12:00:00.000Z");
const at = (seconds: number) => new Date(NOW + seconds * 1000).toISOString();

function view(overrides: Partial<SensorView> = {}): SensorView {
  return {
    ...placeholderSensor("ds18b20_1"),
    value: 26.44,
    unit: "°C",
    state: "NORMAL",
    operationalState: "ACTIVE",
    interpretation: "CALIBRATED",
    interpretationLabel: "DEFINED MEASUREMENT",
    timestamp: at(-75),
    rawValue: 26.44,
    rawUnit: "°C",
    targetMin: 24,
    targetMax: 28,
    ...overrides,
  };
}

const card = () => screen.getByRole("article");

describe("SensorCard in details mode", () => {
  it("shows provenance, age, raw signal, calibrated value, target and state", () => {
    render(<SensorCard sensor={view()} details nowMs={NOW} />);
    expect(card().className).toBe("od-sensor-card od-sensor-details normal");
    expect(card().getAttribute("aria-label")).toBe("Sensor Tank Temp");
    expect(card().getAttribute("data-sensor-id")).toBe("ds18b20_1");
    expect(card().querySelector("img")).toBeNull();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Tank Temp");
    const age = card().querySelector("time");
    expect(age?.textContent).toBe("1m ago");
    expect(age?.getAttribute("dateTime")).toBe(at(-75));
    expect(age?.parentElement?.parentElement?.textContent).toBe("DEFINED MEASUREMENT · 1m ago");
    expect(card().querySelector(".od-measure")?.textContent).toBe("26.4°C");
    const rows = [...card().querySelectorAll(".od-sensor-readings > div")].map((row) => [row.querySelector("dt")?.textContent, row.querySelector("dd")?.textContent]);
    expect(rows).toEqual([
      ["Raw signal", "26.44 °C"],
      ["Calibrated / Native", "26.4 °C"],
    ]);
    expect(card().querySelector(".od-sensor-foot")?.textContent).toBe("24.0–28.0 °CNORMAL");
    expect(card().querySelector(".od-dashboard-trend, .od-sensor-state")).toBeNull();
  });

  it("reads a placeholder as unavailable throughout", () => {
    render(<SensorCard sensor={placeholderSensor("tds_1")} details nowMs={NOW} />);
    expect(card().className).toContain("unavailable");
    const age = card().querySelector("time");
    expect(age?.hasAttribute("dateTime")).toBe(false);
    expect(age?.getAttribute("title")).toBe("Timestamp unavailable");
    expect(age?.textContent).toBe("time unavailable");
    expect(card().querySelector(".od-measure strong")?.textContent).toBe("—");
    expect(card().querySelector(".od-sensor-readings")?.textContent).toBe("Raw signalUnavailable unit unavailableFinal readingNeeds Calibration / Unavailable");
    expect(within(card()).getByText("Raw input · unit unavailable")).toBeTruthy();
    expect(card().querySelector("b")?.textContent).toBe("UNAVAILABLE");
  });
});

describe("SensorCard in dashboard mode", () => {
  it("shows its picture, operational state, value and a trend", () => {
    const history = [
      { timestamp: at(-40), value: 26.1 },
      { timestamp: at(-20), value: 26.3 },
      { timestamp: at(0), value: 26.44 },
    ];
    render(<SensorCard sensor={view({ history, historyStatus: "RECENT" })} dashboard nowMs={NOW} />);
    expect(card().className).toBe("od-sensor-card od-dashboard-sensor normal");
    const picture = card().querySelector("img");
    expect(picture?.getAttribute("src")).toBe(SENSOR_ARTWORK.ds18b20_1);
    expect([picture?.getAttribute("alt"), picture?.getAttribute("aria-hidden"), picture?.getAttribute("width")]).toEqual(["", "true", "512"]);
    expect(card().querySelector(".od-sensor-state")?.className).toBe("od-sensor-state active");
    expect(card().querySelector(".od-sensor-state")?.textContent).toBe("ACTIVE");
    const trend = card().querySelector("figure.od-dashboard-trend");
    expect(trend?.getAttribute("data-history-status")).toBe("RECENT");
    expect(trend?.getAttribute("aria-label")).toBe(`Tank Temp: recent history, 3 actual readings, ${at(-40)} to ${at(0)}`);
    expect(trend?.querySelectorAll("line.od-dashboard-trend-grid")).toHaveLength(3);
    expect(trend?.querySelectorAll("circle")).toHaveLength(1);
    expect([...(trend?.querySelectorAll("figcaption time") ?? [])].map((t) => t.getAttribute("dateTime"))).toEqual([at(-40), at(0)]);
    expect(trend?.querySelector(".od-history-state")).toBeNull();
    expect(card().querySelector(".od-sensor-readings")).toBeNull();
  });

  it.each<[string, Partial<SensorView>, { trend: boolean; empty: boolean; foot: string }]>([
    [
      "a raw-only channel",
      { interpretation: "RAW_ONLY", state: "RAW", interpretationLabel: "Needs Calibration", targetMin: undefined, targetMax: undefined, value: null },
      { trend: false, empty: false, foot: "Needs CalibrationNOT CALIBRATED" },
    ],
    ["a calibrated sensor with one point", { history: [{ timestamp: at(0), value: 1 }] }, { trend: false, empty: true, foot: "24.0–28.0 °CNORMAL" }],
    [
      "a history that cannot be plotted",
      { history: [{ timestamp: at(0), value: 1 }, { timestamp: "later", value: 2 }] },
      { trend: false, empty: false, foot: "24.0–28.0 °CNORMAL" },
    ],
  ])("shows %s without a trend", (_label, overrides, expected) => {
    render(<SensorCard sensor={view(overrides)} dashboard nowMs={NOW} />);
    expect(card().querySelector(".od-dashboard-trend") !== null).toBe(expected.trend);
    expect(card().querySelector(".od-dashboard-history-empty")?.textContent === "History unavailable").toBe(expected.empty);
    expect(card().querySelector(".od-sensor-foot")?.textContent).toBe(expected.foot);
  });

  it("marks history of an old reading as last reported", () => {
    const history = [
      { timestamp: at(-40), value: 1 },
      { timestamp: at(-30), value: 1 },
    ];
    render(<SensorCard sensor={view({ history, historyStatus: "HISTORICAL", state: "STALE", operationalState: undefined })} dashboard nowMs={NOW} />);
    const trend = card().querySelector("figure");
    expect(trend?.getAttribute("data-history-status")).toBe("HISTORICAL");
    expect(trend?.getAttribute("aria-label")).toMatch(/^Tank Temp: last reported history, 2 actual readings/);
    expect(trend?.querySelector(".od-history-state")?.textContent).toBe("LAST REPORTED HISTORY");
    expect([...(trend?.querySelectorAll(".od-dashboard-trend-scale span") ?? [])].map((s) => s.textContent)).toEqual(["1.1", "1.0", "0.9"]);
    expect(card().querySelector(".od-sensor-state")).toBeNull();
    expect(card().className).toContain("stale");
  });
});

describe("WaterHistoryChart", () => {
  const series = (id: string, overrides: Partial<SensorView> = {}) =>
    view({ ...placeholderSensor(id), interpretation: "CALIBRATED", value: 7.12, unit: "pH", history: [{ timestamp: at(-60), value: 7 }, { timestamp: at(0), value: 7.2 }], ...overrides });

  it("draws the first four qualifying series with their names and values", () => {
    render(
      <WaterHistoryChart
        sensors={[series("ph_4502c"), series("dissolved_oxygen", { interpretation: "OWNER_UNVERIFIED", unit: null }), series("tds_1"), series("tds_2"), series("mq137")]}
        preset={{ name: "Tilapia & Lettuce" }}
      />,
    );
    const panel = screen.getByRole("region");
    expect(panel.id).toBe("data-logs");
    expect(panel.getAttribute("aria-labelledby")).toBe("history-title");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("WATER HISTORY (SUPPORTED RANGE)");
    expect(panel.querySelector(".od-panel-title small")?.textContent).toBe("ACTIVE PRESET · Tilapia & Lettuce");
    const figures = [...panel.querySelectorAll("figure")];
    expect(figures.map((f) => f.querySelector("figcaption span")?.textContent)).toEqual([
      "pH",
      "Dissolved Oxygen · Owner-Calibrated (Unverified)",
      "TDS #1",
      "TDS #2",
    ]);
    expect(figures[0].querySelector("strong")?.textContent).toBe("7.1 pH");
    expect(figures[0].querySelector("path")?.getAttribute("d")).toBe("M0,52 L100,10");
  });

  it("explains an empty chart", () => {
    render(<WaterHistoryChart sensors={[series("ph_4502c", { interpretation: "RAW_ONLY" })]} preset={null} />);
    expect(screen.getByText("ACTIVE PRESET · Unavailable", { exact: false })).toBeTruthy();
    expect(document.querySelector(".od-chart-empty")?.textContent).toBe(
      "No legitimate history series availableRAW_ONLY channels without saved calibration are excluded from engineering charts.",
    );
  });
});

describe("sensor icons", () => {
  /** The markup of the shell's icon of that name and size, for comparison. */
  function shellIcon(name: OperatorIconName, size: number): string {
    const { container, unmount } = render(<OperatorIcon name={name} size={size} />);
    const markup = container.innerHTML;
    unmount();
    return markup;
  }

  it.each([
    ["ds18b20_1", "temperature"],
    ["dissolved_oxygen", "oxygen"],
    ["ph_4502c", "droplet"],
    ["tds_1", "bolt"],
    ["mq137", "signal"],
  ] as const)("the card of %s draws the shell's %s icon", (id, name) => {
    const expected = shellIcon(name, 25);
    render(<SensorCard sensor={placeholderSensor(id)} details nowMs={NOW} />);
    expect(card().querySelector(".od-sensor-head svg")?.outerHTML).toBe(expected);
  });

  it("the empty history chart draws the shell's logs icon", () => {
    const expected = shellIcon("logs", 28);
    const { container } = render(<WaterHistoryChart sensors={[]} preset={null} />);
    expect(container.querySelector(".od-chart-empty svg")?.outerHTML).toBe(expected);
  });
});
