import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControllerClient } from "../../client/controllerClient";
import { AppContext, initialConnection, type AppContextValue, type ConnectionPhase } from "../../shell/appContext";
import { appContextValue } from "../../shell/testSupport/appContextValue";
import { useDashboardSensorHistory } from "./useDashboardSensorHistory";

const NOW = Date.parse("2026-12-01T12:00:00.000Z");
const at = (msAgo: number) => new Date(NOW - msAgo).toISOString();

function reading(sensorId: string, extra: Record<string, unknown> = {}) {
  return { sensorId, timestamp: at(2_000), rawValue: 1, calibratedValue: 1, quality: "valid", calibratedUnit: "x", interpretationStatus: "CALIBRATED", ...extra };
}

let queryClient: QueryClient;
let getSensorHistory: ReturnType<typeof vi.fn>;

function setup(phase: ConnectionPhase, readings: unknown, withService = true) {
  const service = withService ? ({ getSensorHistory, getServerClockOffsetMs: () => 0 } as unknown as ControllerClient) : null;
  const value: AppContextValue = appContextValue({
    service,
    connection: { ...initialConnection("LOCAL"), phase, endpoint: "https://127.0.0.1:9443" },
    sessionValidated: true,
  });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={queryClient}>
      <AppContext.Provider value={value}>{children}</AppContext.Provider>
    </QueryClientProvider>
  );
  return renderHook((props: { readings: unknown }) => useDashboardSensorHistory(props.readings), { wrapper, initialProps: { readings } });
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  queryClient = new QueryClient({ defaultOptions: { queries: { retry: 1, staleTime: 2_000 } } });
  getSensorHistory = vi.fn(async (sensorId: string) => ({ items: [{ sensorId }], page: 1, pageSize: 200, totalItems: 1, totalPages: 1 }));
});
afterEach(() => {
  cleanup();
  queryClient.clear();
  vi.useRealTimers();
});

describe("useDashboardSensorHistory", () => {
  it("fetches the last 120 s of each plottable dashboard sensor while connected, in reading order", async () => {
    const readings = [
      reading("mq137", { interpretationStatus: "RAW_ONLY", rawSemanticsId: "esp32_adc_pin_volts_v1" }),
      reading("ds18b20_2", { interpretationStatus: "RAW_ONLY", rawSemanticsId: "ds18b20_degC_v1" }),
      reading("tds_1"),
      reading("ph_4502c"),
    ];
    const { result } = setup("CONNECTED", readings);
    await waitFor(() => expect(result.current.every((query) => query.isSuccess)).toBe(true));
    expect(result.current.map((query) => query.data?.items[0]?.sensorId)).toEqual(["ds18b20_2", "ph_4502c"]);
    expect(getSensorHistory.mock.calls).toEqual([
      ["ds18b20_2", "2026-12-01T11:58:00.000Z", "2026-12-01T12:00:00.000Z"],
      ["ph_4502c", "2026-12-01T11:58:00.000Z", "2026-12-01T12:00:00.000Z"],
    ]);
    expect(queryClient.getQueryCache().getAll().map((query) => query.queryKey)).toEqual([
      ["dashboard-history", "ds18b20_2", "RECENT", null, "LOCAL:https://127.0.0.1:9443"],
      ["dashboard-history", "ph_4502c", "RECENT", null, "LOCAL:https://127.0.0.1:9443"],
    ]);
  });

  it("reuses the entry of a recent reading and opens one for each historical timestamp", async () => {
    const { result, rerender } = setup("CONNECTED", [reading("ph_4502c")]);
    await waitFor(() => expect(result.current[0].isSuccess).toBe(true));
    rerender({ readings: [reading("ph_4502c", { timestamp: at(1_000) })] });
    rerender({ readings: [reading("ph_4502c", { quality: "stale", timestamp: at(30_000) })] });
    await waitFor(() => expect(getSensorHistory).toHaveBeenCalledTimes(2));
    rerender({ readings: [reading("ph_4502c", { quality: "stale", timestamp: at(20_000) })] });
    await waitFor(() => expect(getSensorHistory).toHaveBeenCalledTimes(3));
    expect(getSensorHistory.mock.calls.slice(1)).toEqual([
      ["ph_4502c", "2026-12-01T11:57:30.000Z", "2026-12-01T11:59:30.000Z"],
      ["ph_4502c", "2026-12-01T11:57:40.000Z", "2026-12-01T11:59:40.000Z"],
    ]);
    expect(queryClient.getQueryCache().getAll()).toHaveLength(3);
  });

  it.each<[string, ConnectionPhase, boolean, unknown]>([
    ["reconnecting", "RECONNECTING", true, [reading("ph_4502c")]],
    ["offline", "OFFLINE", true, [reading("ph_4502c")]],
    ["without a service", "CONNECTED", false, [reading("ph_4502c")]],
    ["for a reading 6 s ahead of the controller", "CONNECTED", true, [reading("ph_4502c", { timestamp: at(-6_000) })]],
  ])("asks nothing while %s", (_label, phase, withService, readings) => {
    const { result } = setup(phase, readings, withService);
    expect(result.current).toHaveLength(1);
    expect(result.current[0].fetchStatus).toBe("idle");
    expect(getSensorHistory).not.toHaveBeenCalled();
  });

  it("does not retry a failed page", async () => {
    getSensorHistory.mockRejectedValue(new Error("KestrelVane is unreachable."));
    const { result } = setup("CONNECTED", [reading("ph_4502c")]);
    await waitFor(() => expect(result.current[0].isError).toBe(true));
    expect(getSensorHistory).toHaveBeenCalledTimes(1);
    expect(result.current[0].data).toBeUndefined();
  });

  it("asks nothing for unchecked readings that are no list", () => {
    const { result } = setup("CONNECTED", { sensorId: "ph_4502c" });
    expect(result.current).toEqual([]);
  });
});
