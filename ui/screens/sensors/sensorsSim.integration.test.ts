// @vitest-environment node
// The sensor screens' interpretation of what the simulated controller sends:
// every provenance kind and quality reaches the cards, readings move by
// themselves, and history is dense enough for the dashboard's trend.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControllerSim } from "../../../tests/controller-sim/src/index.mjs";
import type { ControllerClient } from "../../client/controllerClient";
import { resetDeviceBindingKeyForTests } from "../../client/deviceBindingKey";
import { pairedClient, startLoopbackSim, type LoopbackSim } from "../../client/testSupport/loopbackSim";
import { trendPlot } from "../shared/sensorCards/sensorCardLogic";
import { dashboardSensors, interpretReading, type SensorView } from "../shared/readings/sensorInterpretation";
import { activeTargets, alertsFor, historyRange, normalizeSensorDashboard } from "../shared/readings/sensorReadings";
import { sensorsScreenViews } from "./sensorViews";

let loopback: LoopbackSim;
let sim: ControllerSim;
let client: ControllerClient;

beforeAll(async () => {
  loopback = await startLoopbackSim({ readingIntervalMs: 0 });
  sim = loopback.sim;
});
afterAll(() => loopback?.close());

beforeEach(async () => {
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => loopback.fetch(input, init));
  resetDeviceBindingKeyForTests();
  client = await pairedClient(sim);
});
afterEach(() => {
  sim.realtime.resetSensorConditions();
  vi.unstubAllGlobals();
});

async function screenViews(): Promise<Map<string, SensorView>> {
  const data = normalizeSensorDashboard(await client.getDashboard());
  // Read at the moment the newest reading was taken, not the sim's clock: on a
  // busy machine the answer can arrive long enough after it for readings to
  // count as old, which is not what these cases are about.
  const takenAt = Math.max(...data.readings.map((reading) => Date.parse(reading.timestamp ?? "")).filter(Number.isFinite));
  return new Map(sensorsScreenViews(data, takenAt).map((view) => [view.id, view]));
}

describe("sensor readings of the simulated controller", () => {
  it("reach the cards with every kind of provenance", async () => {
    const views = await screenViews();
    const summary = (id: string) => {
      const view = views.get(id);
      return [view?.interpretation, view?.interpretationLabel, view?.unit, view?.state];
    };
    expect(summary("ds18b20_1")).toEqual(["CALIBRATED", "DEFINED MEASUREMENT", "°C", "NORMAL"]);
    expect(summary("jsn_sr04t_1")).toEqual(["CALIBRATED", "OWNER DISPLAY SCALE / NOT VOLUME", "%", "UNKNOWN"]);
    // The simulated pH drifts over the hour across the lower edge of the
    // active preset's 6.8-7.4 target, so the card's state follows the value read.
    expect(summary("ph_4502c").slice(0, 3)).toEqual(["CALIBRATED", "Historical calibration", "pH"]);
    const ph = views.get("ph_4502c")!;
    if (ph.value !== null && ph.value >= 6.8 && ph.value <= 7.4) expect(ph.state).toBe("NORMAL");
    else expect(["WARNING", "CRITICAL"]).toContain(ph.state);
    expect(summary("dissolved_oxygen")).toEqual(["OWNER_UNVERIFIED", "Owner-Calibrated / Active", "mg/L", "NORMAL"]);
    expect(summary("tds_1")).toEqual(["RAW_ONLY", "NOT CALIBRATED", "V", "RAW"]);
    expect(summary("tds_2")).toEqual(["RAW_ONLY", "LEGACY / PROVENANCE MISSING", null, "RAW"]);
    expect(views.get("dissolved_oxygen")?.value).not.toBeNull();
    // The storage tank's open WARNING alert marks its card.
    expect(views.get("jsn_sr04t_3")?.state).toBe("WARNING");
    // The ammonia sensor's voltage is the one raw value the dashboard shows.
    const dashboard = dashboardSensors([...views.values()]);
    expect(dashboard[4]).toMatchObject({ id: "mq137", unit: "V", interpretationLabel: "SENSOR VOLTAGE / NOT CALIBRATED" });
    // Node 5's probes: conductivity switched off, turbidity out of range.
    const current = await client.getCurrentReadings();
    expect(current.find((r) => r.sensorId === "ec")).toMatchObject({ quality: "offline", enabled: false, operationalState: "INACTIVE" });
    expect(current.find((r) => r.sensorId === "turbidity")).toMatchObject({ quality: "invalid" });
  });

  it.each<[string, string, Parameters<ControllerSim["realtime"]["setSensorCondition"]>[1], Partial<SensorView>]>([
    ["a stale temperature", "ds18b20_1", { quality: "stale" }, { state: "STALE", interpretationLabel: "DEFINED MEASUREMENT" }],
    ["an offline pH probe", "ph_4502c", { quality: "offline", operationalState: "INACTIVE" }, { state: "OFFLINE", interpretation: "UNAVAILABLE", operationalState: "INACTIVE" }],
    ["an invalid level reading", "jsn_sr04t_2", { quality: "invalid" }, { state: "CRITICAL" }],
    ["an owner correction out of force", "dissolved_oxygen", { displayReason: "Correction expired" }, { interpretationLabel: "Correction expired", value: null }],
    ["an ambiguous channel", "tds_1", { kind: "ambiguous" }, { interpretationLabel: "RAW / PROVENANCE INVALID" }],
    ["a stale dependency", "ph_4502c", { kind: "dependency-stale" }, { interpretation: "UNAVAILABLE", interpretationLabel: "PROVENANCE UNAVAILABLE" }],
    ["an invalid observation", "mq137", { kind: "invalid" }, { interpretationLabel: "INVALID OBSERVATION" }],
  ])("shows %s", async (_label, sensorId, condition, expected) => {
    const event = sim.realtime.setSensorCondition(sensorId, condition);
    expect((event.payload as { sensorId: string }).sensorId).toBe(sensorId);
    expect((await screenViews()).get(sensorId)).toMatchObject(expected);
  });

  it("keeps a sensor that stopped reporting at its last sample", async () => {
    const before = (await client.getCurrentReadings()).find((r) => r.sensorId === "ds18b20_2");
    sim.realtime.setSensorCondition("ds18b20_2", { quality: "stale" });
    expect(sim.realtime.updateReading("ds18b20_2")).toEqual([]);
    const after = (await client.getCurrentReadings()).find((r) => r.sensorId === "ds18b20_2");
    expect([after?.timestamp, after?.rawValue, after?.quality]).toEqual([before?.timestamp, before?.rawValue, "stale"]);
  });

  it("takes new readings of every sensor that still reports, each published", () => {
    expect(sim.realtime.sensorConditions).toEqual({ ec: { quality: "offline", enabled: false, operationalState: "INACTIVE" }, turbidity: { quality: "invalid" } });
    const events = sim.realtime.updateReading();
    expect(events.map((e) => (e.payload as { sensorId: string }).sensorId)).toEqual(
      ["ds18b20_1", "ds18b20_2", "jsn_sr04t_1", "jsn_sr04t_2", "jsn_sr04t_3", "ph_4502c", "dissolved_oxygen", "tds_1", "tds_2", "mq137", "turbidity"],
    );
  });

  it.each(["ds18b20_1", "ph_4502c", "dissolved_oxygen", "jsn_sr04t_1"])("has history of %s dense enough for an unbroken two-minute trend", async (sensorId) => {
    sim.realtime.updateReading(sensorId);
    const data = normalizeSensorDashboard(await client.getDashboard());
    const reading = data.readings.find((r) => r.sensorId === sensorId);
    if (!reading) throw new Error(`no reading of ${sensorId}`);
    const now = sim.serverNow();
    const range = historyRange(reading, now);
    const page = await client.getSensorHistory(sensorId, range.rangeStart, range.rangeEnd);
    expect(page.items.length).toBeGreaterThanOrEqual(23);
    const [view] = dashboardSensors([interpretReading(reading, activeTargets(data).get(sensorId), page.items, alertsFor(data, sensorId), now)]).filter((v) => v.id === sensorId);
    expect(view.history?.length).toBeGreaterThanOrEqual(24);
    const plot = trendPlot(view.history ?? []);
    expect(plot?.path.match(/M/g)).toHaveLength(1);
  });
});

describe("a simulated controller with its defaults", () => {
  it("lets readings change by themselves every 5 s", async () => {
    const other = await startLoopbackSim();
    try {
      expect(other.sim.realtime.readingIntervalMs).toBe(5_000);
    } finally {
      await other.close();
    }
  });
});
