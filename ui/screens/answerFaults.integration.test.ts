// @vitest-environment node
// What the screens make of a controller that misbehaves within the answer
// limit: the simulated controller sends each of its answer faults, the client
// fetches as the page does, and each screen's edge turns the answer into what
// it shows. Every list is cut to what an operator can read, with its count,
// every text to a readable length, and nothing throws.
import { QueryClient } from "@tanstack/react-query";
import { Agent, fetch as undiciFetch } from "undici";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { ControllerSim } from "../../tests/controller-sim/src/index.mjs";
import { DASHBOARD_READINGS_LIMIT, type ControllerClient } from "../client/controllerClient";
import type { SensorReading } from "../client/records";
import { SENSOR_ORDER } from "../client/sensorChannels";
import { INVALID_RESPONSE_MESSAGE } from "../client/errors";
import { pairedClient, startLoopbackSim, type LoopbackSim } from "../client/testSupport/loopbackSim";
import { LIST_DISPLAY_LIMIT, TEXT_DISPLAY_LIMIT, boundList } from "./shared/displayLimits/displayLimits";
import { mergeAnswerReadings, mergeReadingsIntoDashboards } from "../shell/realtime/readingsMerge";
import { buildDashboardData, dashboardCards } from "./dashboard/dashboardLogic";
import { emergencyStatusView } from "./operations/emergencyStatusLogic";
import { presetsScreenView } from "./presets/presetCatalogueLogic";
import { shownRules } from "./rules/rulesLogic";
import { shownSensorViews } from "./sensors/sensorViews";

let loopback: LoopbackSim;
let sim: ControllerSim;
let client: ControllerClient;

let freshConnections: Agent;

beforeAll(async () => {
  loopback = await startLoopbackSim({ readingIntervalMs: 0 });
  sim = loopback.sim;
  // A connection of its own for every request: the simulator's idle
  // connections time out on their own clock, which is not held still below.
  freshConnections = new Agent({ connect: { ca: loopback.caPem }, pipelining: 0 });
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === "string" || input instanceof URL ? String(input) : input.url;
    if (!url.startsWith(sim.origin)) throw new Error(`Refusing to leave the simulator: ${url}`);
    return undiciFetch(url, { ...(init as object), dispatcher: freshConnections }) as unknown as Promise<Response>;
  });
  client = await pairedClient(sim);
  // Answers of many megabytes take their time on a busy machine, the
  // simulator's and the client's work sharing one thread here: the client's
  // 10-second abort is held still, so that only what arrives decides.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => sim.clearFaults());
afterAll(async () => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  await freshConnections?.close();
  await loopback?.close();
});

const LIVE = { phase: "CONNECTED" as const, mode: "LOCAL" as const, endpoint: "https://10.42.0.1:8443" };

function presetsView(presets: unknown, activePresetId: string | null) {
  return presetsScreenView({
    connection: LIVE,
    sessionValidated: true,
    presets,
    presetsError: null,
    presetsLoading: false,
    activePresetId,
    dashboardError: null,
    dashboardLoading: false,
  });
}

const longest = (texts: string[]) => Math.max(...texts.map((text) => text.length));

describe("a controller answering with huge lists", () => {
  it("leaves every screen a bounded list and the count of all", { timeout: 300_000 }, async () => {
    await sim.inject("*", { answer: "large-lists" });
    const dashboard = await client.getDashboard();
    // The cached dashboard holds the first readings of other sensors and the
    // count of the rest, not 200,012 readings, and the twelve fixed sensors
    // the controller lists after them all.
    expect(dashboard.readings).toHaveLength(DASHBOARD_READINGS_LIMIT + 12);
    expect(dashboard.readings.slice(DASHBOARD_READINGS_LIMIT).map((reading) => reading.sensorId)).toEqual(SENSOR_ORDER);
    expect(dashboard.readingsLeftOut).toBe(200_000 - DASHBOARD_READINGS_LIMIT);
    const sensors = shownSensorViews(dashboard, sim.serverNow());
    expect(sensors.shown).toHaveLength(LIST_DISPLAY_LIMIT);
    // The ten fixed cards, then every other reported sensor: the 200,000 the fault adds.
    expect(sensors.total).toBe(10 + 200_000);

    const rules = shownRules(await client.listRules());
    expect([rules.shown.length, rules.total]).toEqual([LIST_DISPLAY_LIMIT, 100_006]);

    const presets = presetsView(await client.listPresets(), dashboard.activePresetId);
    expect([presets.cards.length, presets.total, presets.activeCard?.id]).toEqual([LIST_DISPLAY_LIMIT, 100_003, "tilapia-lettuce"]);

    const alerts = boundList(await client.listAlerts());
    expect([alerts.shown.length, alerts.total]).toEqual([LIST_DISPLAY_LIMIT, 40_004]);

    const emergency = emergencyStatusView({ system: dashboard.system, error: null, isLoading: false });
    expect([emergency.reasons.length, emergency.activeReasons]).toEqual([LIST_DISPLAY_LIMIT, "50001"]);
    expect(emergency.reasonsNote).toBe("Showing the first 200 of 50,001 active reasons.");
  });
});

describe("a controller that lists the dashboard's own sensors after huge lists", () => {
  const tankCard = (data: unknown) =>
    dashboardCards(
      buildDashboardData({
        dashboard: { data, error: null, loading: false },
        history: [],
        camera: { data: undefined, error: null, loading: false },
        phase: "CONNECTED",
        nowMs: sim.serverNow(),
      }).sensors,
    ).find((card) => card.id === "ds18b20_1")!;

  it("shows the Tank Temp card with its reading, and a live reading moves it on", { timeout: 300_000 }, async () => {
    await sim.inject("*", { answer: "large-lists" });
    const queries = new QueryClient();
    const key = ["dashboard", "LOCAL:sim"];
    queries.setQueryData(key, await client.getDashboard());
    const answered = tankCard(queries.getQueryData(key));
    expect(answered.value).not.toBeNull();
    expect(answered.state).not.toBe("UNAVAILABLE");

    const [live] = sim.realtime.updateReading("ds18b20_1") as Array<{ payload: SensorReading }>;
    expect(mergeReadingsIntoDashboards(queries, [live.payload])).toBe(1);
    const moved = tankCard(queries.getQueryData(key));
    expect(moved.timestamp).toBe(live.payload.timestamp);
    expect(moved.timestamp).not.toBe(answered.timestamp);
    expect(moved.value).toBe(live.payload.calibratedValue);
  });
});

describe("a controller answering with ten-million-character texts", () => {
  it("leaves every text a screen shows cut to a readable length", { timeout: 300_000 }, async () => {
    await sim.inject("*", { answer: "long-strings" });
    const dashboard = await client.getDashboard();
    const units = shownSensorViews(dashboard, sim.serverNow()).shown.map((view) => view.unit ?? "");
    expect(longest(units)).toBeLessThanOrEqual(TEXT_DISPLAY_LIMIT + 1);
    const rule = shownRules(await client.listRules()).shown[0];
    expect(rule.name).toHaveLength(TEXT_DISPLAY_LIMIT + 1);
    const presets = presetsView(await client.listPresets(), dashboard.activePresetId);
    expect(longest(presets.cards.map((card) => card.name))).toBe(TEXT_DISPLAY_LIMIT + 1);
    const emergency = emergencyStatusView({ system: dashboard.system, error: null, isLoading: false });
    expect(longest(emergency.reasons.map((reason) => reason.summary))).toBe(TEXT_DISPLAY_LIMIT + 1);
  });
});

describe("a controller answering with sensor ids beyond the contract's 80 characters", () => {
  it("has them refused by the client as the realtime channel refuses them", async () => {
    await sim.inject("*", { answer: "long-sensor-ids" });
    const readings = await client.getCurrentReadings();
    expect(readings.length).toBe(12);
    expect(readings.every((reading) => reading.sensorId.length <= 80)).toBe(true);
    const dashboard = await client.getDashboard();
    expect(dashboard.readings.map((reading) => reading.sensorId)).toEqual(readings.map((reading) => reading.sensorId));
  });
});

describe("a controller answering with lists as objects", () => {
  it("fails the dashboard with the client's own sentence and leaves the other screens empty", async () => {
    await sim.inject("*", { answer: "lists-as-objects" });
    await expect(client.getDashboard()).rejects.toThrow(INVALID_RESPONSE_MESSAGE);
    expect(mergeAnswerReadings(await client.getCurrentReadings(), { readings: [] })).toEqual([]);
    expect(shownRules(await client.listRules())).toEqual({ shown: [], total: 0 });
    expect(presetsView(await client.listPresets(), null)).toMatchObject({ cards: [], total: 0, status: null });
  });
});
