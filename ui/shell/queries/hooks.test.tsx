import { focusManager } from "@tanstack/react-query";
import { act, cleanup, configure, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CameraStatus } from "../../client/camera";
import type { ExportJob } from "../../client/history";
import type { Dashboard, HistoryPage } from "../../client/records";
import { sampleAlert } from "../testSupport/fakeNotificationsAndAudio";
import { mergeReadingsIntoDashboards } from "../realtime/readingsMerge";
import { reading } from "../testSupport/realtimeMessages";
import {
  cameraStatusRefetchInterval,
  dashboardRefetchInterval,
  exportsRefetchInterval,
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
  useRules,
} from "./hooks";
import { CONTROLLER_REQUIRED_MESSAGE, connectionScopeKey, requireService } from "./scope";
import { LOCAL_CONNECTED, renderWithApp, testQueryClient } from "../testSupport/queryHarness";

// A busy machine may take a while to settle a fetch; waits end on the condition, not the clock.
configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  focusManager.setFocused(undefined);
});

const T0 = "2030-01-01T12:00:00.000Z";
const T1 = "2030-01-01T12:00:01.000Z";
const LOCAL_SCOPE = "LOCAL:https://10.42.0.1:8443";

function job(status: string): ExportJob {
  return { jobId: crypto.randomUUID(), status } as unknown as ExportJob;
}
function exportPage(...statuses: string[]): HistoryPage<ExportJob> {
  return { items: statuses.map(job), page: 1, pageSize: 50, total: statuses.length } as unknown as HistoryPage<ExportJob>;
}
function dashboard(readings = [reading("ph", T0, 1)], activePresetId: string | null = null): Dashboard {
  return { system: {}, readings, presets: [], activePresetId, alerts: [], feeder: null } as unknown as Dashboard;
}
const cameraStatus = (state: string) => ({ state, previewUrl: null, detail: "" }) as unknown as CameraStatus;

function fakeService() {
  return {
    getDashboard: vi.fn(async () => dashboard()),
    getHistory: vi.fn(async (_kind: string, _query: unknown) => ({ items: [] })),
    getCurrentReadings: vi.fn(async () => [reading("ph", T0)]),
    listExports: vi.fn(async () => exportPage("COMPLETED")),
    listAlerts: vi.fn(async () => [sampleAlert()]),
    listActuators: vi.fn(async () => []),
    listPresets: vi.fn(async () => []),
    listRules: vi.fn(async (): Promise<unknown> => []),
    getCameraStatus: vi.fn(async () => cameraStatus("LOCKED")),
    createExport: vi.fn(async () => job("PENDING")),
    acknowledgeAlert: vi.fn(async () => ({})),
    activatePreset: vi.fn(async (presetId: string) => ({ activePresetId: presetId })),
  };
}

describe("connection scope", () => {
  it.each([
    [{ mode: "LOCAL", endpoint: "https://10.42.0.1:8443" }, "LOCAL:https://10.42.0.1:8443"],
    [{ mode: "REMOTE", endpoint: "https://hub.example.net" }, "REMOTE:https://hub.example.net"],
    [{ mode: "SIMULATION", endpoint: null }, "SIMULATION:simulation"],
  ])("%o scopes as %s", (connection, scope) => {
    expect(connectionScopeKey(connection)).toBe(scope);
  });

  it("requireService passes a service through and refuses none", () => {
    const service = {};
    expect(requireService(service)).toBe(service);
    expect(() => requireService(null)).toThrow(new Error(CONTROLLER_REQUIRED_MESSAGE));
  });
});

describe("refetch interval rules", () => {
  it.each<[string, "success" | "error" | "pending", HistoryPage<ExportJob> | undefined, number | false]>([
    ["all jobs finished", "success", exportPage("COMPLETED", "FAILED"), false],
    ["a PENDING job", "success", exportPage("COMPLETED", "PENDING"), 5_000],
    ["a QUEUED job", "success", exportPage("QUEUED"), 5_000],
    ["a RUNNING job", "success", exportPage("FAILED", "RUNNING"), 5_000],
    ["an empty page", "success", exportPage(), false],
    ["a failed fetch over a running job", "error", exportPage("RUNNING"), false],
    ["no data yet", "pending", undefined, false],
  ])("exports: %s", (_label, status, data, interval) => {
    expect(exportsRefetchInterval({ status, data })).toBe(interval);
  });

  it.each<[string, "success" | "error" | "pending", string | undefined, number]>([
    ["AVAILABLE", "success", "AVAILABLE", 30_000],
    ["LOCKED", "success", "LOCKED", 10_000],
    ["UNAVAILABLE", "success", "UNAVAILABLE", 10_000],
    ["failed after AVAILABLE", "error", "AVAILABLE", 10_000],
    ["not yet fetched", "pending", undefined, 10_000],
  ])("camera status: %s", (_label, status, state, interval) => {
    expect(cameraStatusRefetchInterval({ status, data: state ? cameraStatus(state) : undefined })).toBe(interval);
  });
});

describe("dashboard refetch interval", () => {
  const NOW = 1_000_000;
  it.each<[string, number, number, number]>([
    ["never fetched", 0, 0, 30_000],
    ["answered just now", NOW, 0, 30_000],
    ["answered 12 s ago", NOW - 12_000, 0, 18_000],
    ["failed 5 s ago after an older answer", NOW - 20_000, NOW - 5_000, 25_000],
    ["overdue while a fetch is under way", NOW - 45_000, 0, 1_000],
    ["answered by a clock set ahead", NOW + 60_000, 0, 30_000],
  ])("%s", (_label, dataUpdatedAt, errorUpdatedAt, interval) => {
    expect(dashboardRefetchInterval({ dataUpdatedAt, errorUpdatedAt }, NOW)).toBe(interval);
  });
});

describe("useDashboard", () => {
  it("keeps a cached reading that is newer than the fetched one and live sensors, and lets go of sensors an earlier answer listed", async () => {
    const service = fakeService();
    service.getDashboard.mockResolvedValue(dashboard([reading("ph", T0, 1), reading("do", T1, 2)]));
    const client = testQueryClient();
    client.setQueryData(["dashboard", LOCAL_SCOPE], dashboard([reading("ph", T1, 9), reading("do", T0, 8), reading("nh3", T0, 7)]));
    mergeReadingsIntoDashboards(client, [reading("tds", T0, 6)]);
    await client.invalidateQueries();
    const { result } = renderWithApp(() => useDashboard(), { service }, client);
    await waitFor(() => expect(service.getDashboard).toHaveBeenCalled());
    await waitFor(() => expect(result.current.isFetching).toBe(false));
    expect(result.current.data!.readings).toEqual([reading("ph", T1, 9), reading("do", T1, 2), reading("tds", T0, 6)]);
  });

  it("reads readings that come as no list as none, never as a script error", async () => {
    const service = fakeService();
    service.getDashboard.mockResolvedValue({ ...dashboard(), readings: { items: [reading("ph", T0, 1)] } } as unknown as Dashboard);
    const client = testQueryClient();
    client.setQueryData(["dashboard", LOCAL_SCOPE], dashboard([reading("ph", T0, 1)]));
    await client.invalidateQueries();
    const { result } = renderWithApp(() => useDashboard(), { service }, client);
    await waitFor(() => expect(service.getDashboard).toHaveBeenCalled());
    await waitFor(() => expect(result.current.isFetching).toBe(false));
    expect(result.current.error).toBeNull();
    expect(result.current.data!.readings).toEqual([]);
  });

  it.each(["OFFLINE", "RECONNECTING"])("fetches nothing while %s and keeps the last data on screen", async (phase) => {
    const service = fakeService();
    const client = testQueryClient();
    const { result, setApp } = renderWithApp(() => useDashboard(), { service }, client);
    await waitFor(() => expect(result.current.data).toBeDefined());
    setApp({ connection: { ...LOCAL_CONNECTED, phase } });
    await act(() => client.invalidateQueries());
    expect(service.getDashboard).toHaveBeenCalledTimes(1);
    expect(result.current.data).toBeDefined();
    // Back to CONNECTED after a recovery: the stale entry fetches again.
    setApp({ connection: LOCAL_CONNECTED });
    await waitFor(() => expect(service.getDashboard).toHaveBeenCalledTimes(2));
  });

  it("never shows one endpoint's data for another", async () => {
    const local = fakeService();
    const remote = fakeService();
    remote.getDashboard.mockResolvedValue(dashboard([], "remote-preset"));
    const { result, setApp, client } = renderWithApp(() => useDashboard(), { service: local });
    await waitFor(() => expect(result.current.data?.activePresetId).toBeNull());
    setApp({ service: remote, connection: { mode: "REMOTE", phase: "CONNECTED", endpoint: "https://hub.example.net" } });
    await waitFor(() => expect(result.current.data?.activePresetId).toBe("remote-preset"));
    expect(client.getQueryData<Dashboard>(["dashboard", LOCAL_SCOPE])!.activePresetId).toBeNull();
  });

  it("refetches every 30 s", async () => {
    vi.useFakeTimers();
    const service = fakeService();
    renderWithApp(() => useDashboard(), { service });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(service.getDashboard).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(29_999));
    expect(service.getDashboard).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(service.getDashboard).toHaveBeenCalledTimes(2);
  });

  it("still refetches every 30 s, and on the next visit, while live readings arrive every second", async () => {
    vi.useFakeTimers();
    const service = fakeService();
    const { client, unmount } = renderWithApp(() => useDashboard(), { service });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(service.getDashboard).toHaveBeenCalledTimes(1);
    let live = 0;
    const liveSecond = async () => {
      live += 1;
      expect(mergeReadingsIntoDashboards(client, [reading("ph", new Date(Date.parse(T0) + live * 1_000).toISOString(), live)])).toBe(1);
      await act(() => vi.advanceTimersByTimeAsync(1_000));
    };
    for (let second = 0; second < 30; second += 1) await liveSecond();
    expect(service.getDashboard).toHaveBeenCalledTimes(2);
    // Live readings leave the answer as old as it is: a screen opened later fetches a fresh one.
    for (let second = 0; second < 5; second += 1) await liveSecond();
    unmount();
    renderWithApp(() => useDashboard(), { service }, client);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(service.getDashboard).toHaveBeenCalledTimes(3);
  });
});

describe("polling queries", () => {
  beforeEach(() => vi.useFakeTimers());

  it("exports poll every 5 s while a job runs, and stop when all are finished", async () => {
    const service = fakeService();
    service.listExports
      .mockResolvedValueOnce(exportPage("PENDING"))
      .mockResolvedValueOnce(exportPage("RUNNING"))
      .mockResolvedValue(exportPage("COMPLETED"));
    renderWithApp(() => useExports(2), { service });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(service.listExports).toHaveBeenCalledWith(2, 50);
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(service.listExports).toHaveBeenCalledTimes(3);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(service.listExports).toHaveBeenCalledTimes(3);
  });

  it("exports stop polling after a failed fetch, without a retry", async () => {
    const service = fakeService();
    service.listExports.mockResolvedValueOnce(exportPage("RUNNING")).mockRejectedValue(new Error("offline"));
    const { result } = renderWithApp(() => useExports(1), { service });
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    // The query layer publishes its state on a zero-delay timer.
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(result.current.error).toBeInstanceOf(Error);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(service.listExports).toHaveBeenCalledTimes(2);
  });

  it("exports do not poll while the page is hidden", async () => {
    const service = fakeService();
    service.listExports.mockResolvedValue(exportPage("RUNNING"));
    renderWithApp(() => useExports(1), { service });
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => focusManager.setFocused(false));
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(service.listExports).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["LOCKED", 10_000],
    ["UNAVAILABLE", 10_000],
    ["AVAILABLE", 30_000],
  ])("camera status %s is fetched again after %d ms", async (state, interval) => {
    const service = fakeService();
    service.getCameraStatus.mockResolvedValue(cameraStatus(state));
    renderWithApp(() => useCameraStatus(), { service });
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(() => vi.advanceTimersByTimeAsync(interval - 1));
    expect(service.getCameraStatus).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(service.getCameraStatus).toHaveBeenCalledTimes(2);
  });

  it("camera status is not retried and polls every 10 s after a failure", async () => {
    const service = fakeService();
    service.getCameraStatus.mockResolvedValueOnce(cameraStatus("AVAILABLE")).mockRejectedValue(new Error("offline"));
    renderWithApp(() => useCameraStatus(), { service });
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(service.getCameraStatus).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(service.getCameraStatus).toHaveBeenCalledTimes(3);
  });
});

describe("keys, conditions and retries", () => {
  it.each<[string, () => unknown, string, unknown[]]>([
    ["useAlerts", () => useAlerts(), "listAlerts", ["alerts", LOCAL_SCOPE]],
    ["usePresets", () => usePresets(), "listPresets", ["presets", LOCAL_SCOPE]],
    ["useActuators", () => useActuators(), "listActuators", ["actuators", LOCAL_SCOPE]],
    ["useHistorySensors", () => useHistorySensors(true), "getCurrentReadings", ["history-sensors", LOCAL_SCOPE]],
    ["useCameraStatus", () => useCameraStatus(), "getCameraStatus", ["camera", LOCAL_SCOPE]],
    ["useExports", () => useExports(3), "listExports", ["exports", LOCAL_SCOPE, 3]],
    ["useRules", () => useRules(), "listRules", ["rules", LOCAL_SCOPE]],
  ])("%s caches under its key", async (_label, hook, method, key) => {
    const service = fakeService();
    const { client } = renderWithApp(hook, { service });
    await waitFor(() => expect(service[method as keyof typeof service]).toHaveBeenCalled());
    await waitFor(() => expect(client.getQueryState(key)?.status).toBe("success"));
  });

  it("useAlerts hides node connectivity alerts", async () => {
    const service = fakeService();
    const heartbeat = sampleAlert({ alertId: "7f0c2a8e-8a4b-4c1e-9a53-0b6f3f4e1a02", category: "CONTROLLER", source: "esp32/1/heartbeat" });
    service.listAlerts.mockResolvedValue([sampleAlert(), heartbeat]);
    const { result } = renderWithApp(() => useAlerts(), { service });
    await waitFor(() => expect(result.current.data).toEqual([sampleAlert()]));
  });

  it("the sensors history waits for a sensor id; the other kinds run without one", async () => {
    const service = fakeService();
    const query = { rangeStart: T0, rangeEnd: T1, page: 1, pageSize: 200 };
    const { result, client } = renderWithApp(
      () => [useHistory("sensors", query), useHistory("alerts", query), useHistory("sensors", { ...query, sensorId: "ph" })],
      { service },
    );
    await waitFor(() => expect(service.getHistory).toHaveBeenCalledTimes(2));
    expect(service.getHistory.mock.calls.map(([kind, q]) => [kind, (q as { sensorId?: string }).sensorId])).toEqual(
      expect.arrayContaining([["alerts", undefined], ["sensors", "ph"]]),
    );
    expect(result.current[0].fetchStatus).toBe("idle");
    expect(client.getQueryState(["history", "alerts", query, LOCAL_SCOPE])).toBeDefined();
  });

  it("useHistorySensors runs only while its flag is set", async () => {
    const service = fakeService();
    renderWithApp(() => useHistorySensors(false), { service });
    await act(() => Promise.resolve());
    expect(service.getCurrentReadings).not.toHaveBeenCalled();
  });

  it.each<[string, () => { error: unknown }, string, number]>([
    ["useDashboard (one retry)", () => useDashboard(), "getDashboard", 2],
    ["useExports (no retry)", () => useExports(1), "listExports", 1],
    ["useActuators (no retry)", () => useActuators(), "listActuators", 1],
    ["useCameraStatus (no retry)", () => useCameraStatus(), "getCameraStatus", 1],
    ["useRules (one retry)", () => useRules(), "listRules", 2],
  ])("%s shows the error after the retries it allows", async (_label, hook, method, calls) => {
    const service = fakeService();
    service[method as "getDashboard"].mockRejectedValue(new Error("offline"));
    const { result } = renderWithApp(hook, { service });
    await waitFor(() => expect(result.current.error).toBeInstanceOf(Error));
    expect(service[method as "getDashboard"]).toHaveBeenCalledTimes(calls);
  });

  it.each(["RECONNECTING", "OFFLINE"])("useRules still asks while %s, and hands the answer over unchecked", async (phase) => {
    const service = fakeService();
    service.listRules.mockResolvedValue({ not: "a list" });
    const { result } = renderWithApp(() => useRules(), { service, connection: { ...LOCAL_CONNECTED, phase } });
    await waitFor(() => expect(result.current.data).toEqual({ not: "a list" }));
  });

  it("fetches nothing without a service", async () => {
    const { result } = renderWithApp(() => useDashboard(), { service: null });
    await act(() => Promise.resolve());
    expect(result.current.fetchStatus).toBe("idle");
  });
});

describe("mutations", () => {
  it("acknowledging an alert marks every alerts entry stale, and only those", async () => {
    const service = fakeService();
    const client = testQueryClient();
    client.setQueryData(["alerts", LOCAL_SCOPE], []);
    client.setQueryData(["alerts", "REMOTE:https://hub.example.net"], []);
    client.setQueryData(["presets", LOCAL_SCOPE], []);
    const { result } = renderWithApp(() => useAcknowledgeAlert(), { service }, client);
    await act(() => result.current.mutateAsync("a1"));
    expect(service.acknowledgeAlert).toHaveBeenCalledWith("a1");
    expect(client.getQueryState(["alerts", LOCAL_SCOPE])!.isInvalidated).toBe(true);
    expect(client.getQueryState(["alerts", "REMOTE:https://hub.example.net"])!.isInvalidated).toBe(true);
    expect(client.getQueryState(["presets", LOCAL_SCOPE])!.isInvalidated).toBe(false);
  });

  it("creating an export marks every exports page stale; a failure marks nothing", async () => {
    const service = fakeService();
    const client = testQueryClient();
    client.setQueryData(["exports", LOCAL_SCOPE, 1], exportPage());
    client.setQueryData(["exports", LOCAL_SCOPE, 2], exportPage());
    const { result } = renderWithApp(() => useCreateExport(), { service }, client);
    service.createExport.mockRejectedValueOnce(new Error("refused"));
    await act(() => expect(result.current.mutateAsync({ kind: "sensors", rangeStart: T0, rangeEnd: T1 } as never)).rejects.toThrow("refused"));
    expect(client.getQueryState(["exports", LOCAL_SCOPE, 1])!.isInvalidated).toBe(false);
    await act(() => result.current.mutateAsync({ kind: "sensors", rangeStart: T0, rangeEnd: T1 } as never));
    expect(client.getQueryState(["exports", LOCAL_SCOPE, 1])!.isInvalidated).toBe(true);
    expect(client.getQueryState(["exports", LOCAL_SCOPE, 2])!.isInvalidated).toBe(true);
  });

  it("a mutation without a service fails with the connection message", async () => {
    const { result } = renderWithApp(() => useAcknowledgeAlert(), { service: null });
    await act(() => expect(result.current.mutateAsync("a1")).rejects.toThrow(CONTROLLER_REQUIRED_MESSAGE));
  });
});

describe("usePresetActivation", () => {
  it("shows the pending id, writes the confirmed preset into the cached dashboard and refreshes", async () => {
    const service = fakeService();
    let finish!: () => void;
    service.activatePreset.mockImplementation(
      (presetId: string) => new Promise((resolve) => (finish = () => resolve({ activePresetId: presetId }))),
    );
    const client = testQueryClient();
    client.setQueryData(["dashboard", LOCAL_SCOPE], dashboard([], "old"));
    client.setQueryData(["presets", LOCAL_SCOPE], []);
    const { result } = renderWithApp(() => usePresetActivation(), { service }, client);
    expect(result.current.pendingId).toBeNull();
    let done!: Promise<unknown>;
    act(() => {
      done = result.current.activate("new", { username: "owner", password: "pw" });
    });
    expect(result.current.pendingId).toBe("new");
    expect(service.activatePreset).toHaveBeenCalledWith("new", { username: "owner", password: "pw" });
    await act(async () => {
      finish();
      await done;
    });
    expect(result.current.pendingId).toBeNull();
    expect(client.getQueryData<Dashboard>(["dashboard", LOCAL_SCOPE])!.activePresetId).toBe("new");
    expect(client.getQueryState(["dashboard", LOCAL_SCOPE])!.isInvalidated).toBe(true);
    expect(client.getQueryState(["presets", LOCAL_SCOPE])!.isInvalidated).toBe(true);
  });

  it("cancels a dashboard fetch in flight so it cannot bring the old preset back", async () => {
    const service = fakeService();
    let answerDashboard!: () => void;
    // The first fetch hangs until the test answers it with the old preset; later ones see the new one.
    service.getDashboard
      .mockImplementationOnce(() => new Promise((resolve) => (answerDashboard = () => resolve(dashboard([], "old")))))
      .mockImplementation(async () => dashboard([], "new"));
    const client = testQueryClient();
    const { result } = renderWithApp(() => ({ dashboard: useDashboard(), activation: usePresetActivation() }), { service }, client);
    await waitFor(() => expect(service.getDashboard).toHaveBeenCalledTimes(1));
    client.setQueryData(["dashboard", LOCAL_SCOPE], dashboard([], "old"));
    await act(() => result.current.activation.activate("new", { username: "owner", password: "pw" }));
    expect(client.getQueryData<Dashboard>(["dashboard", LOCAL_SCOPE])!.activePresetId).toBe("new");
    await act(async () => answerDashboard());
    await waitFor(() => expect(result.current.dashboard.isFetching).toBe(false));
    expect(client.getQueryData<Dashboard>(["dashboard", LOCAL_SCOPE])!.activePresetId).toBe("new");
  });

  it("passes a failure on unchanged, clears the pending id and still refreshes; no dashboard cached stays none", async () => {
    const service = fakeService();
    const failure = new Error("Owner sign-in expired or the paired session changed. Sign in again.");
    service.activatePreset.mockRejectedValue(failure);
    const client = testQueryClient();
    client.setQueryData(["presets", LOCAL_SCOPE], []);
    const { result } = renderWithApp(() => usePresetActivation(), { service }, client);
    await act(() => expect(result.current.activate("p", { username: "owner", password: "x" })).rejects.toBe(failure));
    expect(result.current.pendingId).toBeNull();
    expect(client.getQueryState(["presets", LOCAL_SCOPE])!.isInvalidated).toBe(true);
    expect(client.getQueryData(["dashboard", LOCAL_SCOPE])).toBeUndefined();
  });
});

describe("cache lifetime once no screen shows an answer", () => {
  beforeEach(() => vi.useFakeTimers());

  const HISTORY_QUERY = { rangeStart: T0, rangeEnd: T1, page: 1, pageSize: 200 };

  // A list answer may hold hundreds of thousands of items: kept for minutes
  // after its screen was left, it holds that much of the page's memory.
  it.each([
    ["rules", () => useRules(), ["rules", LOCAL_SCOPE]],
    ["presets", () => usePresets(), ["presets", LOCAL_SCOPE]],
    ["alerts", () => useAlerts(), ["alerts", LOCAL_SCOPE]],
    ["actuators", () => useActuators(), ["actuators", LOCAL_SCOPE]],
    ["exports", () => useExports(1), ["exports", LOCAL_SCOPE, 1]],
    ["history", () => useHistory("alerts", HISTORY_QUERY), ["history", "alerts", HISTORY_QUERY, LOCAL_SCOPE]],
    ["history sensors", () => useHistorySensors(true), ["history-sensors", LOCAL_SCOPE]],
  ] as [string, () => unknown, readonly unknown[]][])("the %s answer is let go within a minute of its screen closing", async (_name, hook, key) => {
    const service = fakeService();
    const { client, unmount } = renderWithApp(hook, { service });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(client.getQueryData([...key])).toBeDefined();
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(client.getQueryCache().find({ queryKey: [...key], exact: true })).toBeUndefined();
  });

  it("a list screen opened again at once shows its last answer while it asks afresh", async () => {
    const service = fakeService();
    service.listRules.mockResolvedValueOnce([{ id: "first" }]).mockImplementation(() => new Promise(() => {}));
    const { client, unmount } = renderWithApp(() => useRules(), { service });
    await act(() => vi.advanceTimersByTimeAsync(0));
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    const { result } = renderWithApp(() => useRules(), { service }, client);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(service.listRules).toHaveBeenCalledTimes(2);
    expect(result.current.data).toEqual([{ id: "first" }]);
  });

  // Live readings are written into the cached dashboard whichever screen is
  // open, and the header's camera state is asked for on every screen.
  it.each([
    ["dashboard", () => useDashboard(), ["dashboard", LOCAL_SCOPE]],
    ["camera status", () => useCameraStatus(), ["camera", LOCAL_SCOPE]],
  ] as [string, () => unknown, readonly unknown[]][])("the %s answer stays cached after its screen closes", async (_name, hook, key) => {
    const service = fakeService();
    const { client, unmount } = renderWithApp(hook, { service });
    await act(() => vi.advanceTimersByTimeAsync(0));
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(client.getQueryData([...key])).toBeDefined();
  });
});
