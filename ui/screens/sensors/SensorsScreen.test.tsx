import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import { AppContext, initialConnection, type AppContextValue } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { SensorsScreen, SensorsScreenView } from "./SensorsScreen";
import { reading as calibratedReading } from "../shared/testSupport/readingSamples";

const NOW = Date.parse("2026-12-01T12:00:00.000Z");
const FIXED = ["ds18b20_1", "ds18b20_2", "jsn_sr04t_1", "jsn_sr04t_2", "jsn_sr04t_3", "ph_4502c", "dissolved_oxygen", "tds_1", "tds_2", "mq137"];

function context(service: Partial<ControllerClient> | null = null): AppContextValue {
  return appContextValue({
    service: service as ControllerClient | null,
    connection: { ...initialConnection("LOCAL"), phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" },
    sessionValidated: true,
    realtimeStatus: "LIVE",
  });
}

function show(data: unknown, error: unknown = null, service: Partial<ControllerClient> | null = null) {
  return render(
    <AppContext.Provider value={context(service)}>
      <SensorsScreenView data={data} error={error} />
    </AppContext.Provider>,
  );
}

const cards = () => [...document.querySelectorAll("article")];
const ids = () => cards().map((card) => card.getAttribute("data-sensor-id"));
const cardOf = (id: string) => document.querySelector(`article[data-sensor-id="${id}"]`);

const reading = (sensorId: string, msAgo: number, extra: Record<string, unknown> = {}) => calibratedReading(sensorId, msAgo, extra, NOW);

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["setInterval", "clearInterval", "Date"] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("Sensors screen", () => {
  it("shows the ten fixed placeholders in order while the dashboard has no data", () => {
    show(undefined);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Sensors");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(ids()).toEqual(FIXED);
    expect(cards().every((card) => card.classList.contains("unavailable") && card.classList.contains("od-sensor-details"))).toBe(true);
    expect(document.querySelector(".od-view-sensors-grid")?.children).toHaveLength(10);
  });

  it("lists other ids after the fixed ten in reading order and never shows conductivity or turbidity", () => {
    show({ readings: [reading("tds-fish", 1_000), reading("ec", 1_000), reading("ds18b20_2", 1_000), reading("turbidity", 1_000), reading("x_probe", 1_000)] });
    expect(ids()).toEqual([...FIXED, "tds-fish", "x_probe"]);
    expect(cardOf("ds18b20_2")?.classList.contains("unavailable")).toBe(false);
  });

  it("judges readings against the active preset's targets and the dashboard's alerts", () => {
    show({
      readings: [reading("ph_4502c", 1_000, { calibratedValue: 7.6 }), reading("dissolved_oxygen", 1_000, { calibratedUnit: "mg/L" })],
      presets: [
        { presetId: "other", sensorTargets: [{ sensorId: "ph_4502c", targetMin: 7.5, targetMax: 8 }] },
        { presetId: "tilapia", sensorTargets: [{ sensorId: "ph_4502c", targetMin: 6.8, targetMax: 7.4 }] },
      ],
      activePresetId: "tilapia",
      alerts: [{ alertId: "a", state: "new", category: "SENSOR", severity: "CRITICAL", source: "sensor/dissolved_oxygen" }],
    });
    expect(cardOf("ph_4502c")?.className).toContain("warning");
    expect(cardOf("ph_4502c")?.querySelector("small")?.textContent).toBe("6.8–7.4 pH");
    expect(cardOf("dissolved_oxygen")?.className).toContain("critical");
  });

  it("shows the fish-tank distance as a fill level", () => {
    const level = reading("jsn_sr04t_1", 1_000, {
      rawValue: 45,
      calibratedValue: 45,
      rawSemanticsId: "jsn_sr04t_distance_cm_v1",
      rawUnit: "cm",
      calibratedUnit: "cm",
      interpretationStatus: "NATIVE_ENGINEERING",
      controllerBootId: "3f2c8a1e-9b7d-4c5e-8f6a-1b2c3d4e5f60",
      appliedConfigurationRevision: `sha256:${"0".repeat(64)}`,
      controllerSequence: "42",
    });
    show({ readings: [level, { ...level, sensorId: "jsn_sr04t_2" }] });
    expect(cardOf("jsn_sr04t_1")?.querySelector(".od-measure")?.textContent).toBe("75.0%");
    expect(cardOf("jsn_sr04t_1")?.querySelector(".od-sensor-readings")?.textContent).toContain("Display reading75.0 %");
    expect(cardOf("jsn_sr04t_1")?.textContent).toContain("OWNER DISPLAY SCALE / NOT VOLUME");
    expect(cardOf("jsn_sr04t_2")?.querySelector(".od-measure")?.textContent).toBe("45.0cm");
  });

  it("turns a reading STALE within one tick as it passes 10 s by the controller's clock", () => {
    // The controller's clock runs 3 s ahead of the PC's.
    const service = { getServerClockOffsetMs: () => 3_000 };
    show({ readings: [reading("ph_4502c", -3_000 + 6_500)] }, null, service);
    expect(cardOf("ph_4502c")?.className).toContain("unknown");
    expect(cardOf("ph_4502c")?.querySelector("time")?.textContent).toBe("6s ago");
    act(() => vi.advanceTimersByTime(2_000));
    expect(cardOf("ph_4502c")?.className).toContain("unknown");
    act(() => vi.advanceTimersByTime(2_000));
    expect(cardOf("ph_4502c")?.className).toContain("stale");
    expect(cardOf("ph_4502c")?.querySelector("time")?.textContent).toBe("10s ago");
  });

  it.each<[string, unknown, string]>([
    ["an error", new Error("KestrelVane is unreachable."), "KestrelVane is unreachable."],
    ["something else", { code: "X" }, "Sensors unavailable"],
  ])("keeps the cached cards under a failed query with %s", (_label, error, text) => {
    show({ readings: [reading("ph_4502c", 1_000)] }, error);
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(cards()).toHaveLength(10);
    expect(cardOf("ph_4502c")?.querySelector(".od-measure")?.textContent).toBe("7.1pH");
  });

  it.each<[string, unknown]>([
    ["a dashboard that is no object", "dashboard"],
    ["readings that are no list", { readings: { sensorId: "ph_4502c" }, presets: "none", alerts: 7 }],
    ["readings that are no objects", { readings: [null, 3, "ph_4502c", ["ph_4502c"], { sensorId: 12 }] }],
    ["presets and targets that are no objects", { readings: [reading("ph_4502c", 1_000)], presets: [null, { presetId: "p", sensorTargets: [null, 4] }], activePresetId: "p" }],
  ])("stays usable with %s", (_label, data) => {
    show(data);
    expect(ids()).toEqual(FIXED);
  });

  describe("with answers no installation sends", () => {
    it("draws the fixed ten and the first others, 200 cards in all, and says how many it left out", () => {
      const many = Array.from({ length: 200_000 }, (_, i) => ({ sensorId: `s${i}`, timestamp: new Date(NOW - 1_000).toISOString(), rawValue: i }));
      show({ readings: [...many, reading("ph_4502c", 1_000)], alerts: Array.from({ length: 40_000 }, (_, i) => ({ state: "new", category: "SENSOR", severity: "WARNING", source: `s${i}` })) });
      expect(screen.getByRole("note").textContent).toBe("Showing the first 200 of 200,010 sensors.");
      expect(cards()).toHaveLength(200);
      expect(ids().slice(0, 12)).toEqual([...FIXED, "s0", "s1"]);
      expect(ids()[199]).toBe("s189");
      expect(cardOf("ph_4502c")?.querySelector(".od-measure")?.textContent).toBe("7.1pH");
      expect(cardOf("s7")?.className).toContain("warning");
    });

    it("refuses sensor ids longer than 80 characters and cuts a ten-million-character unit", () => {
      const long = "kestrel\u2014".repeat(1_250_000);
      show({
        readings: [reading("x".repeat(81), 1_000), reading("\u{1F41F}".repeat(80), 1_000), reading("ph_4502c", 1_000, { calibratedUnit: long })],
      });
      expect(ids()).toEqual([...FIXED, "\u{1F41F}".repeat(80)]);
      expect(cardOf("ph_4502c")?.querySelector(".od-measure")?.textContent?.length).toBeLessThan(400);
      expect(screen.queryByRole("note")).toBeNull();
    });
  });

  it("never prints an unchecked member that is no text or number", () => {
    show({
      readings: [
        reading("ph_4502c", 1_000, { calibratedValue: "7.1", rawValue: { volts: 2.5 }, calibratedUnit: { unit: "pH" }, rawUnit: ["V"], timestamp: 5 }),
        reading("dissolved_oxygen", 1_000, {
          interpretationStatus: "RAW_ONLY",
          manualDisplay: { value: 2.2, unit: { x: 1 }, slope: "0.5", offset: 1, reason: { text: "drift" }, automationEligible: false },
        }),
        reading("mq137", 1_000, { interpretationStatus: "RAW_ONLY", manualDisplay: "corrected", rawValue: Number.NaN }),
      ],
    });
    expect(ids()).toEqual(FIXED);
    expect(cardOf("ph_4502c")?.querySelector(".od-measure")?.textContent).toBe("—");
    expect(cardOf("ph_4502c")?.querySelector("time")?.textContent).toBe("time unavailable");
    expect(cardOf("dissolved_oxygen")?.className).toContain("od-sensor-details");
    expect(cardOf("dissolved_oxygen")?.querySelector(".od-measure strong")?.textContent).toBe("—");
    expect(cardOf("mq137")?.querySelector(".od-sensor-readings dd")?.textContent).toBe("Unavailable V");
    expect(document.body.textContent).not.toContain("[object Object]");
  });

  it("the routed screen shows its connection's cached dashboard and the query's failure over it", async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
    const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    cache.setQueryData(["dashboard", "LOCAL:https://10.42.0.1:8443"], { readings: [reading("ph_4502c", 1_000)] });
    // Another endpoint's entry is never shown here.
    cache.setQueryData(["dashboard", "LOCAL:https://192.168.100.155:8443"], { readings: [reading("x_probe", 1_000)] });
    const getDashboard = vi.fn(async () => {
      throw new Error("KestrelVane is unreachable.");
    });
    render(
      <QueryClientProvider client={cache}>
        <AppContext.Provider value={context({ getServerClockOffsetMs: () => 0, getDashboard })}>
          <SensorsScreen />
        </AppContext.Provider>
      </QueryClientProvider>,
    );
    expect(cardOf("ph_4502c")?.querySelector(".od-measure")?.textContent).toBe("7.1pH");
    expect(cardOf("x_probe")).toBeNull();
    expect((await screen.findByRole("alert")).textContent).toBe("KestrelVane is unreachable.");
    expect(getDashboard).toHaveBeenCalled();
    expect(cardOf("ph_4502c")?.querySelector(".od-measure")?.textContent).toBe("7.1pH");
  });
});
