// The data hooks against the simulated controller on loopback, over the web
// view's own fetch trusting a throwaway test authority: every read the
// screens rely on comes back through its hook, and the writes refresh them.
import { act, cleanup, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControllerSim } from "../../../tests/controller-sim/src/index.mjs";
import { DEFAULT_CAMERA_PIN } from "../../../tests/controller-sim/src/index.mjs";
import type { ControllerClient } from "../../client/controllerClient";
import { resetDeviceBindingKeyForTests } from "../../client/deviceBindingKey";
import { pairedClient, startLoopbackSim, type LoopbackSim } from "../../client/testSupport/loopbackSim";
import type { FrameEnvironment } from "./cameraFrames";
import {
  useAcknowledgeAlert,
  useActuators,
  useAlerts,
  useCameraStatus,
  useCreateExport,
  useDashboard,
  useExports,
  useHistory,
  useHistorySensors,
  usePresetActivation,
  usePresets,
} from "./hooks";
import { renderWithApp, type TestConnection } from "../testSupport/queryHarness";
import { useCameraFrames } from "./useCameraFrames";

vi.setConfig({ testTimeout: 30_000 });

let loopback: LoopbackSim;
let sim: ControllerSim;
let client: ControllerClient;
let connection: TestConnection;

beforeAll(async () => {
  loopback = await startLoopbackSim({ exportStepMs: 50 });
  sim = loopback.sim;
});
afterAll(() => loopback?.close());

beforeEach(async () => {
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => loopback.fetch(input, init));
  resetDeviceBindingKeyForTests();
  client = await pairedClient(sim);
  connection = { mode: "LOCAL", phase: "CONNECTED", endpoint: sim.origin };
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const rangeEnd = new Date().toISOString();
const rangeStart = new Date(Date.now() - 3_600_000).toISOString();

describe("data hooks against the simulated controller", () => {
  it("reads the dashboard, alerts, presets, actuators, camera status and history", async () => {
    const { result } = renderWithApp(
      () => ({
        dashboard: useDashboard(),
        alerts: useAlerts(),
        presets: usePresets(),
        actuators: useActuators(),
        camera: useCameraStatus(),
        sensors: useHistorySensors(true),
        history: useHistory("alerts", { rangeStart, rangeEnd, page: 1, pageSize: 50 }),
      }),
      { service: client, connection },
    );
    await waitFor(
      () => {
        for (const [name, query] of Object.entries(result.current)) {
          if (query.error) throw new Error(`${name}: ${(query.error as Error).message}`);
          expect(query.isSuccess, name).toBe(true);
        }
      },
      { timeout: 10_000 },
    );
    const { dashboard, alerts, presets, camera, sensors, history } = result.current;
    expect(dashboard.data!.readings.length).toBeGreaterThan(0);
    expect(dashboard.data!.system).toBeDefined();
    expect(presets.data!.length).toBeGreaterThan(0);
    // The node heartbeat alert the simulator holds is never shown.
    expect(alerts.data!.some((alert) => alert.source.startsWith("esp32/"))).toBe(false);
    expect(camera.data!.state).toBe("LOCKED");
    expect(sensors.data!.length).toBe(dashboard.data!.readings.length);
    expect(Array.isArray(history.data!.items)).toBe(true);
  });

  it("acknowledging an alert refreshes the alert list", async () => {
    const { result } = renderWithApp(() => ({ alerts: useAlerts(), acknowledge: useAcknowledgeAlert() }), {
      service: client,
      connection,
    });
    await waitFor(() => expect(result.current.alerts.isSuccess).toBe(true), { timeout: 10_000 });
    const target = result.current.alerts.data!.find((alert) => alert.state === "new");
    expect(target).toBeDefined();
    await act(() => result.current.acknowledge.mutateAsync(target!.alertId));
    await waitFor(
      () => {
        const after = result.current.alerts.data!.find((alert) => alert.alertId === target!.alertId);
        expect(after?.state ?? "gone").not.toBe("new");
      },
      { timeout: 10_000 },
    );
  });

  it("a created export shows up in the list and is polled until it completes", async () => {
    const { result } = renderWithApp(() => ({ exports: useExports(1), create: useCreateExport() }), {
      service: client,
      connection,
    });
    await waitFor(() => expect(result.current.exports.isSuccess).toBe(true), { timeout: 10_000 });
    const job = await act(() => result.current.create.mutateAsync({ kind: "ALERT_HISTORY", rangeStart: "2026-12-01T00:00:00Z", rangeEnd: "2026-12-01T12:00:00Z" }));
    // The list fetches again at once, then every 5 s while the job runs.
    await waitFor(
      () => expect(result.current.exports.data!.items.find((item) => item.jobId === job.jobId)?.status).toBe("COMPLETED"),
      { timeout: 15_000, interval: 100 },
    );
  }, 20_000);

  it("activating a preset with the owner's sign-in writes it into the dashboard", async () => {
    const { result } = renderWithApp(() => ({ dashboard: useDashboard(), presets: usePresets(), activation: usePresetActivation() }), {
      service: client,
      connection,
    });
    await waitFor(() => expect(result.current.presets.isSuccess && result.current.dashboard.isSuccess).toBe(true), {
      timeout: 10_000,
    });
    const preset = result.current.presets.data!.find((p) => p.presetId !== result.current.dashboard.data!.activePresetId)!;
    await act(() => result.current.activation.activate(preset.presetId, { username: sim.config.owner.username, password: sim.config.owner.password }));
    await waitFor(() => expect(result.current.dashboard.data!.activePresetId).toBe(preset.presetId), { timeout: 10_000 });
  });

  it("the camera preview shows frames once the camera is unlocked", async () => {
    await client.unlockCamera(DEFAULT_CAMERA_PIN);
    const environment = (): FrameEnvironment => ({
      now: () => performance.now(),
    });
    const { result, unmount } = renderWithApp(
      () => {
        const status = useCameraStatus();
        return useCameraFrames(status.data, 0, environment);
      },
      { service: client, connection },
    );
    await waitFor(() => expect(result.current.previewUrl).toMatch(/^camera-frame:\d+$/), { timeout: 10_000 });
    expect([...result.current.picture!.bytes.subarray(0, 2)]).toEqual([0xff, 0xd8]);
    expect(["LIVE", "CONNECTING", "RECONNECTING"]).toContain(result.current.state);
    unmount();
  });
});
