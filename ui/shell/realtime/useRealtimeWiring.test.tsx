import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RealtimeHandlers, RealtimeStatus } from "../../client/realtime";
import { defaultNetworkState } from "../connection/localNetwork";
import { useRealtimeWiring, type RealtimeWiringInputs } from "./useRealtimeWiring";

afterEach(cleanup);

class CountingService {
  opened = 0;
  open = 0;
  handlers: RealtimeHandlers | null = null;
  probe = vi.fn(async () => undefined);
  getAlertDeliveryOptions = vi.fn(async () => ({ channels: [] }));
  getServerClockOffsetMs = () => 0;
  subscribeRealtime(handlers: RealtimeHandlers) {
    this.opened += 1;
    this.open += 1;
    this.handlers = handlers;
    return { close: () => (this.open -= 1) };
  }
}

function setUp(service: CountingService) {
  const statuses: RealtimeStatus[] = [];
  const base: RealtimeWiringInputs = {
    service,
    connection: { mode: "LOCAL", phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" },
    sessionValidated: true,
    sessionExpiry: "2030-01-01T13:00:00Z",
    realtimeKey: 0,
    refreshing: false,
    setRealtimeStatus: (status) => statuses.push(status),
    sessionGeneration: () => 1,
    stopRealtime: { current: null },
    refreshTrustedSession: vi.fn(),
    recoverConnection: vi.fn(async () => false),
    refreshNetworkState: vi.fn(async () => defaultNetworkState()),
    currentConnection: () => base.connection,
    moveOffline: vi.fn(),
    deliverAlert: vi.fn(async () => undefined),
  };
  const client = new QueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  const hook = renderHook((inputs: RealtimeWiringInputs) => useRealtimeWiring(inputs), { initialProps: base, wrapper });
  return { base, statuses, hook };
}

describe("useRealtimeWiring", () => {
  it("holds one subscription while connected and validated", () => {
    const service = new CountingService();
    const { statuses, hook, base } = setUp(service);
    expect(service.open).toBe(1);
    expect(base.stopRealtime.current).toBeTypeOf("function");
    act(() => service.handlers!.onStatus("LIVE"));
    expect(statuses).toEqual(["LIVE"]);
    hook.unmount();
    expect(service.open).toBe(0);
  });

  it.each<[string, Partial<RealtimeWiringInputs>]>([
    ["no service", { service: null }],
    ["the session not validated", { sessionValidated: false }],
    ["a refresh running", { refreshing: true }],
    ["phase RECONNECTING", { connection: { mode: "LOCAL", phase: "RECONNECTING", endpoint: "https://10.42.0.1:8443" } }],
    ["phase OFFLINE", { connection: { mode: "LOCAL", phase: "OFFLINE", endpoint: "https://10.42.0.1:8443" } }],
  ])("closes the channel and reports IDLE with %s", (_label, change) => {
    const service = new CountingService();
    const { statuses, hook, base } = setUp(service);
    hook.rerender({ ...base, ...change });
    expect(service.open).toBe(0);
    expect(statuses.at(-1)).toBe("IDLE");
    expect(base.stopRealtime.current).toBeNull();
    // Back to the open conditions: a new subscription.
    hook.rerender(base);
    expect(service.open).toBe(1);
    expect(service.opened).toBe(2);
  });

  it.each<[string, Partial<RealtimeWiringInputs>]>([
    ["realtimeKey", { realtimeKey: 1 }],
    ["the session expiry", { sessionExpiry: "2030-01-01T14:00:00Z" }],
    ["the endpoint", { connection: { mode: "LOCAL", phase: "CONNECTED", endpoint: "https://192.168.100.155:8443" } }],
    ["the mode", { connection: { mode: "REMOTE", phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" } }],
    ["the service", { service: new CountingService() }],
  ])("reopens when %s changes", (_label, change) => {
    const service = new CountingService();
    const { hook, base } = setUp(service);
    hook.rerender({ ...base, ...change });
    const next = (change.service as CountingService | undefined) ?? service;
    expect(service.open + (next === service ? 0 : next.open)).toBe(1);
    expect(service.opened + (next === service ? 0 : next.opened)).toBe(2);
  });

  it("keeps the subscription across re-renders with the same conditions and new step functions", () => {
    const service = new CountingService();
    const { hook, base } = setUp(service);
    const refresh = vi.fn();
    hook.rerender({ ...base, refreshTrustedSession: refresh, connection: { ...base.connection } });
    expect(service.opened).toBe(1);
    act(() => service.handlers!.onSessionExpired());
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(base.refreshTrustedSession).not.toHaveBeenCalled();
  });
});
