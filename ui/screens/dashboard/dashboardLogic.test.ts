import { describe, expect, it } from "vitest";
import type { CameraStatus } from "../../client/camera";
import {
  NO_CAMERA_STREAM_TEXT,
  SENSORS_LOADING_TEXT,
  SENSORS_UNAVAILABLE_TEXT,
  buildDashboardData,
  dashboardCamera,
  dashboardCards,
  dashboardRoute,
  historyBySensor,
  liveTankBadge,
  liveTankLinkText,
  liveTankShowsFrame,
  liveTankTone,
  presetCopy,
  sensorStatusText,
  type DashboardInputs,
  type QueryView,
} from "./dashboardLogic";
import { reading as calibratedReading } from "../shared/testSupport/readingSamples";

const NOW = Date.parse("2026-12-01T12:00:00.000Z");
const DASHBOARD_ORDER = ["ds18b20_1", "ph_4502c", "dissolved_oxygen", "jsn_sr04t_1", "mq137", "ds18b20_2"];

const reading = (sensorId: string, msAgo: number, extra: Record<string, unknown> = {}) => calibratedReading(sensorId, msAgo, extra, NOW);

const query = <T,>(overrides: Partial<QueryView<T>> = {}): QueryView<T> => ({ data: undefined, error: null, loading: false, ...overrides });

const AVAILABLE: CameraStatus = {
  state: "AVAILABLE",
  previewUrl: null,
  detail: "Authenticated continuous camera stream.",
  streamPath: "/api/v1/camera/stream",
  snapshotPath: "/api/v1/camera/frame",
  targetFps: 10,
  resolution: "1280x720",
  lastFrameAt: null,
} as CameraStatus;
const LOCKED: CameraStatus = { state: "LOCKED", previewUrl: null, detail: "Camera access PIN required." };

function inputs(overrides: Partial<DashboardInputs> = {}): DashboardInputs {
  return {
    dashboard: query(),
    history: [],
    camera: query(),
    phase: "CONNECTED",
    nowMs: NOW,
    ...overrides,
  };
}

describe("the sensor status line", () => {
  it.each<[string, QueryView<unknown>, string | null]>([
    ["first load in flight", query({ loading: true }), SENSORS_LOADING_TEXT],
    ["a failed first load", query({ error: new Error("Controller unreachable") }), "Controller unreachable"],
    // A refresh that failed after an earlier success: the message over the old data.
    ["a failed refresh", query({ data: { readings: [] }, error: new Error("Timed out") }), "Timed out"],
    ["data", query({ data: { readings: [] } }), null],
    ["nothing and no request", query(), SENSORS_UNAVAILABLE_TEXT],
  ])("%s", (_label, state, expected) => {
    expect(sensorStatusText(state)).toBe(expected);
  });
});

describe("the camera record", () => {
  // No record holds a frame: the live tank view puts in its own newest.
  it.each<[string, QueryView<CameraStatus>, { state: string; previewUrl: null; detail: string }]>([
    ["available", query({ data: AVAILABLE }), { state: "AVAILABLE", previewUrl: null, detail: AVAILABLE.detail }],
    ["locked", query({ data: LOCKED }), { state: "LOCKED", previewUrl: null, detail: "Camera access PIN required." }],
    ["first request in flight", query({ loading: true }), { state: "CONNECTING", previewUrl: null, detail: NO_CAMERA_STREAM_TEXT }],
    ["failed with nothing cached", query({ error: new Error("KestrelVane is unreachable.") }), { state: "UNAVAILABLE", previewUrl: null, detail: "KestrelVane is unreachable." }],
    ["no status otherwise", query(), { state: "UNAVAILABLE", previewUrl: null, detail: NO_CAMERA_STREAM_TEXT }],
    // A status that arrived replaces the error's message.
    ["a cached status over a later error", query({ data: LOCKED, error: new Error("down") }), { state: "LOCKED", previewUrl: null, detail: "Camera access PIN required." }],
  ])("%s", (_label, camera, expected) => {
    expect(dashboardCamera(camera)).toEqual(expected);
  });

  it.each<[string, string, string, boolean, string]>([
    ["AVAILABLE", "LIVE", "live", true, "OPEN CAMERA"],
    ["LOCKED", "LOCKED", "warning", false, "Unlock Camera"],
    ["UNAVAILABLE", "UNAVAILABLE", "alarm", false, "OPEN CAMERA"],
    ["CONNECTING", "CONNECTING", "warning", false, "OPEN CAMERA"],
  ])("the panel for %s: badge, its tone, frame and link", (state, badge, tone, framed, link) => {
    const camera = { state: state as never, previewUrl: "camera-frame:1", detail: "" };
    expect(liveTankBadge(camera)).toBe(badge);
    expect(liveTankTone(camera)).toBe(tone);
    expect(liveTankShowsFrame(camera)).toBe(framed);
    expect(liveTankShowsFrame({ ...camera, previewUrl: null })).toBe(false);
    expect(liveTankLinkText(camera)).toBe(link);
  });
});

describe("building the dashboard", () => {
  it("works on an empty dashboard without data: six placeholders in their order", () => {
    const data = buildDashboardData(inputs({ dashboard: query({ loading: true }) }));
    expect(data.sensors).toEqual([]);
    expect(data.sensorStatus).toBe(SENSORS_LOADING_TEXT);
    expect(data.preset).toBeNull();
    const cards = dashboardCards(data.sensors);
    expect(cards.map((card) => card.id)).toEqual(DASHBOARD_ORDER);
    expect(cards.every((card) => card.state === "UNAVAILABLE" && card.value === null)).toBe(true);
  });

  it("interprets every reading in reading order but shows only the six dashboard sensors", () => {
    const data = buildDashboardData(
      inputs({ dashboard: query({ data: { readings: [reading("tds_1", 1_000), reading("ph_4502c", 1_000)], presets: [], activePresetId: null, alerts: [] } }) }),
    );
    expect(data.sensors.map((sensor) => sensor.id)).toEqual(["tds_1", "ph_4502c"]);
    const cards = dashboardCards(data.sensors);
    expect(cards.map((card) => card.id)).toEqual(DASHBOARD_ORDER);
    expect(cards.find((card) => card.id === "ph_4502c")?.value).toBe(7.1);
  });

  it("hides an uncalibrated value on its card", () => {
    const raw = reading("dissolved_oxygen", 1_000, { calibratedValue: null, interpretationStatus: "RAW_ONLY", rawUnit: "V" });
    const cards = dashboardCards(buildDashboardData(inputs({ dashboard: query({ data: { readings: [raw] } }) })).sensors);
    const oxygen = cards.find((card) => card.id === "dissolved_oxygen");
    expect(oxygen?.value).toBeNull();
    expect(oxygen?.interpretationLabel).toBe("Needs Calibration");
  });

  it("judges against the active preset's targets and takes its card; an unknown active id is no preset", () => {
    const dashboard = {
      readings: [reading("ph_4502c", 1_000, { calibratedValue: 7.6 })],
      presets: [
        { presetId: "other", name: "Other", fishName: "Carp", plantName: "Mint", imageRef: null, sensorTargets: [{ sensorId: "ph_4502c", targetMin: 7.5, targetMax: 8 }], ruleIds: [], feederSchedule: [] },
        { presetId: "tilapia", name: "Tilapia", fishName: "Tilapia", plantName: "Lettuce", imageRef: "img-1", sensorTargets: [{ sensorId: "ph_4502c", targetMin: 6.8, targetMax: 7.4 }], ruleIds: ["r"], feederSchedule: [] },
      ],
      activePresetId: "tilapia",
      alerts: [],
    };
    const active = buildDashboardData(inputs({ dashboard: query({ data: dashboard }) }));
    expect(active.sensors[0].state).toBe("WARNING");
    expect(active.preset).toMatchObject({ id: "tilapia", name: "Tilapia", imageRef: "img-1", targetCount: 1, ruleCount: 1, feederScheduleCount: 0 });
    expect(presetCopy(active.preset)).toEqual({ name: "Tilapia", line: "Tilapia / Lettuce" });

    const unknown = buildDashboardData(inputs({ dashboard: query({ data: { ...dashboard, activePresetId: "gone" } }) }));
    expect(unknown.preset).toBeNull();
    expect(unknown.sensors[0].state).toBe("UNKNOWN");
    expect(presetCopy(unknown.preset)).toEqual({ name: "NO ACTIVE PRESET", line: "No active configuration reported." });
  });

  it("gives the cards their history only while connected, and the feeder card its online flag", () => {
    const history = [
      { data: { items: [reading("ph_4502c", 30_000, { calibratedValue: 7 }), reading("ph_4502c", 20_000, { calibratedValue: 7.05 })] } },
      { data: { items: [] } },
      { data: undefined },
    ];
    const dashboard = query({ data: { readings: [reading("ph_4502c", 1_000)] } });
    const connected = buildDashboardData(inputs({ dashboard, history }));
    expect(connected.system.online).toBe(true);
    expect(connected.sensors[0].history?.length).toBe(3);

    const reconnecting = buildDashboardData(inputs({ dashboard, history, phase: "RECONNECTING", camera: query({ data: AVAILABLE }) }));
    expect(reconnecting.system.online).toBe(false);
    expect(reconnecting.sensors[0].history).toBeUndefined();
    expect(reconnecting.sensors[0].value).toBe(7.1);
    expect(liveTankShowsFrame(reconnecting.camera)).toBe(false);
  });

  it("turns a reading without updates STALE once it is more than 10 s old against the moved clock", () => {
    const dashboard = query({ data: { readings: [reading("ph_4502c", 9_000)] } });
    expect(buildDashboardData(inputs({ dashboard })).sensors[0].state).not.toBe("STALE");
    expect(buildDashboardData(inputs({ dashboard, nowMs: NOW + 2_000 })).sensors[0].state).toBe("STALE");
  });

  it("maps each history page to the sensor of its first item, skipping empty and failed ones", () => {
    const map = historyBySensor([{ data: { items: [reading("a", 1)] } }, { data: { items: [] } }, {}, { data: "nonsense" }]);
    expect([...map.keys()]).toEqual(["a"]);
  });
});

describe("dashboard navigation", () => {
  it.each([
    ["#presets", "/presets"],
    ["/camera", "/camera"],
    ["/sensors", "/sensors"],
  ])("%s leads to %s", (target, route) => {
    expect(dashboardRoute(target)).toBe(route);
  });
});
