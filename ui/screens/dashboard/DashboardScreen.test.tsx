import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CameraHandlers, CameraStatus } from "../../client/camera";
import { pictureOfText } from "../../client/testSupport/jpegPictures";
import type { ControllerClient } from "../../client/controllerClient";
import type { FeederClient } from "../../client/feeder";
import { AppContext, initialConnection } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { feedPreview, feederStatus } from "../shared/testSupport/feederSamples";
import { DashboardScreen } from "./DashboardScreen";
import { reading } from "../shared/testSupport/readingSamples";

configure({ asyncUtilTimeout: 5_000 });

// How often the dashboard as a whole is worked out anew: its data is built
// once per render of the screen. A test may hold the screen's own two-second
// tick still, so that only the data and the frames move it.
const dashboardBuilds = vi.hoisted(() => ({ count: 0, tickHeld: false }));
vi.mock("./dashboardLogic", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./dashboardLogic")>();
  return {
    ...actual,
    buildDashboardData: (inputs: Parameters<typeof actual.buildDashboardData>[0]) => {
      dashboardBuilds.count += 1;
      return actual.buildDashboardData(inputs);
    },
  };
});
vi.mock("../shared/clock/useRenderTick", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../shared/clock/useRenderTick")>();
  return { ...actual, useRenderTick: (ms: number) => actual.useRenderTick(dashboardBuilds.tickHeld ? 3_600_000 : ms) };
});

const DASHBOARD_ORDER = ["ds18b20_1", "ph_4502c", "dissolved_oxygen", "jsn_sr04t_1", "mq137", "ds18b20_2"];
const ENDPOINT = "https://10.42.0.1:8443";

const TILAPIA = {
  presetId: "tilapia",
  name: "Tilapia Grow-out",
  fishName: "Nile tilapia",
  plantName: "Lettuce",
  imageRef: null,
  sensorTargets: [],
  ruleIds: [],
  feederSchedule: [],
};

const AVAILABLE = {
  state: "AVAILABLE",
  previewUrl: null,
  detail: "Authenticated continuous camera stream.",
  streamPath: "/api/v1/camera/stream",
  snapshotPath: "/api/v1/camera/frame",
  targetFps: 10,
  resolution: "1280x720",
  lastFrameAt: null,
} as unknown as CameraStatus;

function dashboardOf(readings: unknown[], activePresetId: string | null = "tilapia") {
  return { system: {}, readings, presets: [TILAPIA], activePresetId, alerts: [], feeder: null };
}

interface FakeService {
  service: ControllerClient;
  camera: { handlers: CameraHandlers | null; closed: number };
  feeder: { status: ReturnType<typeof vi.fn> };
}

function fakeService(overrides: Record<string, unknown> = {}): FakeService {
  const camera = { handlers: null as CameraHandlers | null, closed: 0 };
  const feeder = {
    status: vi.fn(async () => feederStatus({ configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 5 } })),
    preview: vi.fn(async (grams: number) => feedPreview({ requestedGrams: grams })),
    start: vi.fn(),
    cancel: vi.fn(),
    selectSchedule: vi.fn(),
  };
  const service = {
    getServerClockOffsetMs: () => 0,
    getDashboard: vi.fn(async () => dashboardOf([reading("ph_4502c", 1_000), reading("tds_1", 1_000)])),
    getCameraStatus: vi.fn(async () => AVAILABLE),
    getSensorHistory: vi.fn(async (sensorId: string) => ({
      items: [reading(sensorId, 30_000, { calibratedValue: 7 }), reading(sensorId, 20_000, { calibratedValue: 7.05 })],
      nextCursor: null,
    })),
    subscribeCamera: vi.fn((_stream: string, _snapshot: string, handlers: CameraHandlers) => {
      camera.handlers = handlers;
      return {
        close: () => {
          camera.closed += 1;
        },
      };
    }),
    feederApi: feeder as unknown as FeederClient,
    ...overrides,
  } as unknown as ControllerClient;
  return { service, camera, feeder };
}

function Location() {
  return <output data-testid="location">{useLocation().pathname}</output>;
}

function show(service: ControllerClient | null, phase = "CONNECTED") {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const value = (nextPhase: string) =>
    appContextValue({
      service,
      connection: { ...initialConnection("LOCAL"), phase: nextPhase as never, endpoint: ENDPOINT },
      sessionValidated: true,
    });
  const tree = (nextPhase: string) => (
    <QueryClientProvider client={client}>
      <AppContext.Provider value={value(nextPhase)}>
        <MemoryRouter initialEntries={["/"]}>
          <Routes>
            <Route index element={<DashboardScreen />} />
            <Route path="*" element={null} />
          </Routes>
          <Location />
        </MemoryRouter>
      </AppContext.Provider>
    </QueryClientProvider>
  );
  const view = render(tree(phase));
  return { ...view, client, setPhase: (next: string) => view.rerender(tree(next)) };
}

const cards = () => [...document.querySelectorAll<HTMLElement>(".od-sensor-grid article")];
const cardOf = (id: string) => document.querySelector<HTMLElement>(`article[data-sensor-id="${id}"]`)!;
const statusLine = () => document.querySelector(".od-sensor-status")?.textContent ?? null;
const tank = () => screen.getByRole("region", { name: "LIVE TANK VIEW" });
const badge = () => tank().querySelector(".od-panel-title span")?.textContent;
const feedButton = () => document.querySelector<HTMLButtonElement>(".od-feeder-action")!;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  dashboardBuilds.tickHeld = false;
});

describe("dashboard screen", () => {
  it("lays out six cards, the feeder, the camera and the active preset", async () => {
    const { service } = fakeService();
    show(service);
    await waitFor(() => expect(statusLine()).toBeNull());
    const root = document.getElementById("operator-dashboard")!;
    expect(root.className).toBe("od-dashboard");
    expect(root.getAttribute("data-active-view")).toBe("dashboard");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Dashboard");
    expect(cards().map((card) => card.getAttribute("data-sensor-id"))).toEqual(DASHBOARD_ORDER);
    // tds_1 is read but has no card here.
    expect(document.querySelector('[data-sensor-id="tds_1"]')).toBeNull();
    expect(screen.getByRole("region", { name: "Current sensor metrics" }).id).toBe("sensors");
    const preset = screen.getByRole("region", { name: "Active preset" });
    expect(within(preset).getByRole("heading").textContent).toBe("ACTIVE PRESET");
    expect(preset.querySelector("strong")?.textContent).toBe("Tilapia Grow-out");
    expect(preset.querySelector(".od-dashboard-preset-copy p")?.textContent).toBe("Nile tilapia / Lettuce");
    expect(preset.querySelector(".od-preset-fallback")?.getAttribute("aria-label")).toBe("Preset image unavailable");
    expect(screen.getByRole("region", { name: "FEEDER" })).toBeTruthy();
    expect(document.querySelector(".od-utility-column")?.tagName).toBe("ASIDE");
  });

  it("shows the camera as LIVE before the first frame, then the frame; leaving the dashboard closes the stream", async () => {
    const { service, camera } = fakeService();
    const view = show(service);
    await waitFor(() => expect(camera.handlers).not.toBeNull());
    expect(badge()).toBe("LIVE");
    expect(tank().querySelector("strong")?.textContent).toBe("CAMERA AVAILABLE");
    expect(tank().querySelector("p")?.textContent).toBe("Authenticated continuous camera stream.");
    expect(within(tank()).getByRole("link").textContent).toBe("OPEN CAMERA");

    const frame = pictureOfText("jpeg");
    act(() => camera.handlers!.onFrame(frame, new Date().toISOString(), "STREAM"));
    const picture = await within(tank()).findByRole("img", { name: "Live fish tank camera" });
    expect(picture.getAttribute("src")).toBe(frame.url);
    expect(tank().querySelector(".od-camera-frame small")?.textContent).toBe("CAM 01 · FISH TANK");
    expect(within(tank()).queryByRole("link")).toBeNull();

    view.unmount();
    expect(camera.closed).toBe(1);
  });

  it("a new camera frame redraws the live tank view alone, not the rest of the dashboard", async () => {
    dashboardBuilds.tickHeld = true;
    const { service, camera } = fakeService();
    show(service);
    await waitFor(() => expect(cardOf("ph_4502c").querySelector(".od-dashboard-trend")).not.toBeNull());
    await waitFor(() => expect(camera.handlers).not.toBeNull());
    act(() => camera.handlers!.onFrame(pictureOfText("jpeg 1"), new Date().toISOString(), "STREAM"));
    const picture = await within(tank()).findByRole("img", { name: "Live fish tank camera" });

    const builds = dashboardBuilds.count;
    for (let frame = 2; frame <= 6; frame += 1) {
      const next = pictureOfText(`jpeg ${frame}`);
      act(() => camera.handlers!.onFrame(next, new Date().toISOString(), "STREAM"));
      await waitFor(() => expect(picture.getAttribute("src")).toBe(next.url));
    }
    expect(dashboardBuilds.count).toBe(builds);
  });

  it("RECONNECTING keeps the last values without trends, drops the live picture and turns the feeder offline; all return", async () => {
    const fake = fakeService();
    const view = show(fake.service);
    await waitFor(() => expect(cardOf("ph_4502c").querySelector(".od-dashboard-trend")).not.toBeNull());
    await waitFor(() => expect(feedButton().disabled).toBe(false));
    act(() => fake.camera.handlers!.onFrame(pictureOfText("jpeg"), new Date().toISOString(), "STREAM"));
    await within(tank()).findByRole("img", { name: "Live fish tank camera" });

    view.setPhase("RECONNECTING");
    await waitFor(() => expect(within(tank()).queryByRole("img", { name: "Live fish tank camera" })).toBeNull());
    expect(cardOf("ph_4502c").querySelector(".od-measure strong")?.textContent).toBe("7.1");
    expect(cardOf("ph_4502c").querySelector(".od-dashboard-trend")).toBeNull();
    expect(badge()).toBe("LIVE");
    expect(tank().querySelector("strong")?.textContent).toBe("CAMERA AVAILABLE");
    expect(feedButton().disabled).toBe(true);
    expect(screen.getByLabelText<HTMLInputElement>("Feed Amount").disabled).toBe(true);
    expect(screen.getByTestId("feeder-remaining").textContent).toBe("—");

    const subscriptions = vi.mocked(fake.service.subscribeCamera).mock.calls.length;
    view.setPhase("CONNECTED");
    await waitFor(() => expect(cardOf("ph_4502c").querySelector(".od-dashboard-trend")).not.toBeNull());
    await waitFor(() => expect(feedButton().disabled).toBe(false));
    await waitFor(() => expect(vi.mocked(fake.service.subscribeCamera).mock.calls.length).toBe(subscriptions + 1));
    act(() => fake.camera.handlers!.onFrame(pictureOfText("jpeg"), new Date().toISOString(), "STREAM"));
    await within(tank()).findByRole("img", { name: "Live fish tank camera" });
  });

  it("while the first loads run: six placeholders, the loading line and a connecting camera", async () => {
    const { service } = fakeService({ getDashboard: () => new Promise(() => undefined), getCameraStatus: () => new Promise(() => undefined) });
    show(service);
    expect(statusLine()).toBe("Loading current sensors…");
    expect(document.querySelector(".od-sensor-status")?.getAttribute("role")).toBe("alert");
    expect(cards()).toHaveLength(6);
    expect(cards().every((card) => card.classList.contains("unavailable"))).toBe(true);
    expect(badge()).toBe("CONNECTING");
    expect(tank().querySelector("strong")?.textContent).toBe("CAMERA CONNECTING");
    expect(tank().querySelector("p")?.textContent).toBe("No verified camera stream is available.");
  });

  it("failed loads: the error's message over placeholders, and an unavailable camera with its message", async () => {
    const { service } = fakeService({
      getDashboard: async () => {
        throw new Error("KestrelVane did not respond within 10 seconds.");
      },
      getCameraStatus: async () => {
        throw new Error("KestrelVane is unreachable.");
      },
    });
    show(service);
    await waitFor(() => expect(statusLine()).toBe("KestrelVane did not respond within 10 seconds."));
    await waitFor(() => expect(badge()).toBe("UNAVAILABLE"));
    expect(tank().querySelector("p")?.textContent).toBe("KestrelVane is unreachable.");
    expect(cards()).toHaveLength(6);
  });

  it("a refresh that fails after a success shows the message above the earlier readings", async () => {
    const fake = fakeService();
    const view = show(fake.service);
    await waitFor(() => expect(statusLine()).toBeNull());
    vi.mocked(fake.service.getDashboard).mockRejectedValueOnce(new Error("Controller busy"));
    await act(() => view.client.refetchQueries({ queryKey: ["dashboard"] }));
    await waitFor(() => expect(statusLine()).toBe("Controller busy"));
    expect(cardOf("ph_4502c").querySelector(".od-measure strong")?.textContent).toBe("7.1");
  });

  it("an active preset id that names no preset shows no preset; the link still leads to the presets", async () => {
    const { service } = fakeService({ getDashboard: async () => dashboardOf([], "gone") });
    show(service);
    const preset = screen.getByRole("region", { name: "Active preset" });
    await waitFor(() => expect(statusLine()).toBeNull());
    expect(preset.querySelector("strong")?.textContent).toBe("NO ACTIVE PRESET");
    expect(preset.querySelector("p")?.textContent).toBe("No active configuration reported.");
    expect(preset.querySelector(".od-preset-fallback")).not.toBeNull();
    const link = within(preset).getByRole("link");
    expect(link.getAttribute("href")).toBe("/presets");
    expect(link.textContent).toBe("VIEW PRESETS ");
    fireEvent.click(link);
    expect(screen.getByTestId("location").textContent).toBe("/presets");
  });

  it("a LOCKED camera offers Unlock Camera, which leads to the camera screen", async () => {
    const { service } = fakeService({ getCameraStatus: async () => ({ state: "LOCKED", previewUrl: null, detail: "Camera access PIN required." }) });
    show(service);
    await waitFor(() => expect(badge()).toBe("LOCKED"));
    expect(tank().querySelector("strong")?.textContent).toBe("CAMERA LOCKED");
    expect(tank().querySelector("p")?.textContent).toBe("Camera access PIN required.");
    const link = within(tank()).getByRole("link", { name: "Unlock Camera" });
    expect(link.getAttribute("href")).toBe("/camera");
    fireEvent.click(link);
    expect(screen.getByTestId("location").textContent).toBe("/camera");
  });

  it("an UNAVAILABLE camera shows the controller's detail", async () => {
    const { service } = fakeService({
      getCameraStatus: async () => ({ ...AVAILABLE, state: "UNAVAILABLE", detail: "Camera hardware is not currently detected by the controller." }),
    });
    show(service);
    await waitFor(() => expect(badge()).toBe("UNAVAILABLE"));
    expect(tank().querySelector("p")?.textContent).toBe("Camera hardware is not currently detected by the controller.");
    expect(within(tank()).getByRole("link").textContent).toBe("OPEN CAMERA");
  });

  it("without a service: nothing is asked, the line reads unavailable and the feeder is offline", () => {
    show(null, "OFFLINE");
    expect(statusLine()).toBe("Sensor data unavailable");
    expect(badge()).toBe("UNAVAILABLE");
    expect(tank().querySelector("p")?.textContent).toBe("No verified camera stream is available.");
    expect(feedButton().disabled).toBe(true);
  });

  it("turns a reading without updates STALE at the first re-render after it is 10 s old", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const { service } = fakeService({ getDashboard: async () => dashboardOf([reading("ph_4502c", 9_000)]) });
    show(service);
    await waitFor(() => expect(cardOf("ph_4502c").querySelector(".od-measure strong")?.textContent).toBe("7.1"));
    expect(cardOf("ph_4502c").classList.contains("stale")).toBe(false);
    await act(async () => {
      vi.advanceTimersByTime(2_000);
    });
    expect(cardOf("ph_4502c").classList.contains("stale")).toBe(true);
  });
});
