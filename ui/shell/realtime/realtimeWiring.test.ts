import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TransportError } from "../../client/errors";
import type { RealtimeHandlers, RealtimeStatus } from "../../client/realtime";
import type { Alert } from "../../client/records";
import { INVALIDATE_DEBOUNCE_MS, RefetchScheduler, applyRealtimeMessage, type RealtimeMessage } from "./realtimeEffects";
import {
  handleTransportDegraded,
  openRealtimeSubscription,
  type ConnectionRecordView,
  type DegradedSteps,
  type RealtimeProviderSteps,
  type RealtimeService,
} from "./realtimeWiring";
import { sampleAlert } from "../testSupport/fakeNotificationsAndAudio";
import type { ConnectionPhase } from "../connection/connectionState";
import { defaultNetworkState } from "../connection/localNetwork";
import { alertEvent, event, reading, snapshot, systemEvent } from "../testSupport/realtimeMessages";

const T0 = "2030-01-01T12:00:00.000Z";
const T1 = "2030-01-01T12:00:01.000Z";

/** A cache with one active dashboard query whose fetches are counted. */
function activeDashboard(readings = [reading("ph", T0, 1)]) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
  const fetches = { count: 0 };
  const key = ["dashboard", "LOCAL:https://10.42.0.1:8443"];
  client.setQueryData(key, { readings });
  const observer = new QueryObserver(client, {
    queryKey: key,
    queryFn: async () => {
      fetches.count += 1;
      return { readings };
    },
  });
  const unsubscribe = observer.subscribe(() => undefined);
  return { client, fetches, key, unsubscribe };
}

describe("which realtime messages do what", () => {
  it.each<[string, RealtimeMessage, string]>([
    ["SAFETY_TRANSITION", event("SAFETY_TRANSITION"), "REFETCH"],
    ["CONTROLLER_HEALTH", event("CONTROLLER_HEALTH"), "REFETCH"],
    ["ALERT", alertEvent(), "REFETCH"],
    ["ACTUATOR_RESULT", event("ACTUATOR_RESULT"), "REFETCH"],
    ["FEEDER", event("FEEDER"), "REFETCH"],
    ["CAMERA", event("CAMERA"), "REFETCH"],
    ["SYSTEM CONFIGURATION_REVISION_CHANGED", systemEvent("CONFIGURATION_REVISION_CHANGED"), "REFETCH"],
    ["SYSTEM STORAGE_STATUS", systemEvent("STORAGE_STATUS"), "IGNORED"],
    ["SYSTEM NETWORK_STATUS", systemEvent("NETWORK_STATUS"), "IGNORED"],
    ["SYSTEM SERVICE_STATUS", systemEvent("SERVICE_STATUS"), "IGNORED"],
    ["SENSOR_READING", event("SENSOR_READING", reading("ph", T1, 2)), "MERGED"],
    ["a SNAPSHOT", snapshot([reading("ph", T1, 2)]), "MERGED"],
    ["a SNAPSHOT without readings", snapshot([]), "MERGED"],
  ])("%s gives %s", (_label, message, outcome) => {
    const client = new QueryClient();
    const effects = { deliverAlert: vi.fn(), scheduleRefetch: vi.fn() };
    expect(applyRealtimeMessage(client, message, effects)).toBe(outcome);
    expect(effects.scheduleRefetch).toHaveBeenCalledTimes(outcome === "REFETCH" ? 1 : 0);
  });

  it("hands an ALERT event to delivery and also schedules the refetch", () => {
    const effects = { deliverAlert: vi.fn(), scheduleRefetch: vi.fn() };
    const message = alertEvent({ severity: "CRITICAL" });
    applyRealtimeMessage(new QueryClient(), message, effects);
    expect(effects.deliverAlert).toHaveBeenCalledWith((message as { payload: Alert }).payload);
    expect(effects.scheduleRefetch).toHaveBeenCalledTimes(1);
  });

  it("merges a reading into the cached dashboard; an equal or older one changes nothing", () => {
    const { client, key, unsubscribe } = activeDashboard([reading("ph", T1, 1)]);
    const effects = { deliverAlert: vi.fn(), scheduleRefetch: vi.fn() };
    const before = client.getQueryData(key);
    applyRealtimeMessage(client, event("SENSOR_READING", reading("ph", T1, 2)), effects);
    applyRealtimeMessage(client, event("SENSOR_READING", reading("ph", T0, 3)), effects);
    applyRealtimeMessage(client, snapshot([]), effects);
    expect(client.getQueryData(key)).toBe(before);
    applyRealtimeMessage(client, event("SENSOR_READING", reading("do", T0, 7)), effects);
    expect((client.getQueryData(key) as { readings: unknown[] }).readings).toEqual([reading("ph", T1, 1), reading("do", T0, 7)]);
    unsubscribe();
  });
});

describe("the debounced refetch", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("twenty events within five seconds cause one refetch, five seconds after the first", async () => {
    const { client, fetches, unsubscribe } = activeDashboard();
    const scheduler = new RefetchScheduler(client);
    for (let i = 0; i < 20; i += 1) {
      scheduler.schedule();
      await vi.advanceTimersByTimeAsync(240);
    }
    // 4,800 ms after the first event: still waiting.
    expect(fetches.count).toBe(0);
    await vi.advanceTimersByTimeAsync(INVALIDATE_DEBOUNCE_MS - 4_800 - 1);
    expect(fetches.count).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetches.count).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetches.count).toBe(1);
    // The next event after the refetch starts a new window.
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(INVALIDATE_DEBOUNCE_MS);
    expect(fetches.count).toBe(2);
    unsubscribe();
  });

  it("refetches only the active queries, and nothing once the subscription stopped counting", async () => {
    const { client, fetches, unsubscribe } = activeDashboard();
    const inactive = vi.fn(async () => "x");
    await client.fetchQuery({ queryKey: ["presets", "LOCAL:a"], queryFn: inactive });
    let counting = true;
    const scheduler = new RefetchScheduler(client, () => counting);
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(INVALIDATE_DEBOUNCE_MS);
    expect(fetches.count).toBe(1);
    expect(inactive).toHaveBeenCalledTimes(1);
    counting = false;
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(INVALIDATE_DEBOUNCE_MS);
    expect(fetches.count).toBe(1);
    unsubscribe();
  });
});

class FakeRealtimeService implements RealtimeService {
  handlers: RealtimeHandlers | null = null;
  closes = 0;
  probe = vi.fn(async () => undefined);
  getAlertDeliveryOptions = vi.fn(async () => ({ channels: ["IN_APP" as const] }));
  getServerClockOffsetMs = () => 1234;
  subscribeRealtime(handlers: RealtimeHandlers) {
    this.handlers = handlers;
    return {
      close: () => {
        this.closes += 1;
        // The channel reports its own end; the wiring must drop it.
        handlers.onStatus("IDLE");
      },
    };
  }
}

function providerSteps(overrides: Partial<RealtimeProviderSteps> = {}) {
  let generation = 7;
  const statuses: RealtimeStatus[] = [];
  const steps: RealtimeProviderSteps & { bump(): void; statuses: RealtimeStatus[] } = {
    statuses,
    bump: () => {
      generation += 1;
    },
    setRealtimeStatus: (status) => statuses.push(status),
    sessionGeneration: () => generation,
    stopRealtime: { current: null },
    refreshTrustedSession: vi.fn(),
    recoverConnection: vi.fn(async () => false),
    refreshNetworkState: vi.fn(async () => defaultNetworkState()),
    currentConnection: () => ({ mode: "LOCAL", phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" }),
    moveOffline: vi.fn(),
    deliverAlert: vi.fn(async () => undefined),
    ...overrides,
  };
  return steps;
}

describe("openRealtimeSubscription", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("relays status, delivers alerts with the client's clock offset, and its closer runs once", async () => {
    const service = new FakeRealtimeService();
    const steps = providerSteps();
    const { client, fetches, unsubscribe } = activeDashboard();
    const close = openRealtimeSubscription(service, client, steps);
    expect(steps.stopRealtime.current).toBe(close);
    service.handlers!.onStatus("CONNECTING");
    service.handlers!.onStatus("LIVE");
    service.handlers!.onMessage(alertEvent());
    expect(steps.deliverAlert).toHaveBeenCalledWith(expect.objectContaining({ state: "new" }), expect.any(Function), 1234);
    const fetchOptions = vi.mocked(steps.deliverAlert!).mock.calls[0][1];
    await fetchOptions();
    expect(service.getAlertDeliveryOptions).toHaveBeenCalledWith(sampleAlert().alertId);

    close();
    close();
    expect(service.closes).toBe(1);
    expect(steps.statuses).toEqual(["CONNECTING", "LIVE"]);
    expect(steps.stopRealtime.current).toBeNull();
    // The pending refetch of the alert event was cancelled with the subscription.
    await vi.advanceTimersByTimeAsync(INVALIDATE_DEBOUNCE_MS * 2);
    expect(fetches.count).toBe(0);
    unsubscribe();
  });

  it("ignores every callback once the provider's session generation moved on", async () => {
    const service = new FakeRealtimeService();
    const steps = providerSteps();
    const { client, key, fetches, unsubscribe } = activeDashboard();
    openRealtimeSubscription(service, client, steps);
    steps.bump();
    service.handlers!.onStatus("LIVE");
    service.handlers!.onMessage(event("SENSOR_READING", reading("ph", T1, 5)));
    service.handlers!.onMessage(event("FEEDER"));
    service.handlers!.onSessionExpired();
    service.handlers!.onTransportDegraded!();
    await vi.advanceTimersByTimeAsync(INVALIDATE_DEBOUNCE_MS);
    expect(steps.statuses).toEqual([]);
    expect((client.getQueryData(key) as { readings: unknown[] }).readings).toEqual([reading("ph", T0, 1)]);
    expect(fetches.count).toBe(0);
    expect(steps.refreshTrustedSession).not.toHaveBeenCalled();
    expect(service.probe).not.toHaveBeenCalled();
    unsubscribe();
  });

  it("leaves a newer closer in place when an older one runs", () => {
    const service = new FakeRealtimeService();
    const steps = providerSteps();
    const first = openRealtimeSubscription(service, new QueryClient(), steps);
    const second = openRealtimeSubscription(service, new QueryClient(), steps);
    first();
    expect(steps.stopRealtime.current).toBe(second);
  });

  it("refreshes the session when the channel reports it ended", () => {
    const service = new FakeRealtimeService();
    const steps = providerSteps();
    openRealtimeSubscription(service, new QueryClient(), steps);
    service.handlers!.onSessionExpired();
    expect(steps.refreshTrustedSession).toHaveBeenCalledTimes(1);
  });
});

describe("handleTransportDegraded", () => {
  const siteState = { ...defaultNetworkState(), wifiConnected: true };

  function degradedSteps(overrides: Partial<DegradedSteps> = {}) {
    return {
      probe: vi.fn(async () => {
        throw new TransportError(0, "OFFLINE", "KestrelVane is unreachable.");
      }),
      counts: vi.fn(() => true),
      refreshTrustedSession: vi.fn(),
      recoverConnection: vi.fn(async () => false),
      refreshNetworkState: vi.fn(async () => siteState),
      currentConnection: vi.fn((): ConnectionRecordView => ({ mode: "LOCAL", phase: "CONNECTED", endpoint: "https://10.42.0.1:8443" })),
      moveOffline: vi.fn(),
      ...overrides,
    } satisfies DegradedSteps;
  }

  it("does nothing more when the controller still answers", async () => {
    const steps = degradedSteps({ probe: vi.fn(async () => undefined) });
    expect(await handleTransportDegraded(steps)).toBe("REACHABLE");
    expect(steps.recoverConnection).not.toHaveBeenCalled();
    expect(steps.moveOffline).not.toHaveBeenCalled();
  });

  it("refreshes the session on a 401 and nothing more", async () => {
    const steps = degradedSteps({ probe: vi.fn(async () => Promise.reject(new TransportError(401, "UNAUTHORIZED", "no"))) });
    expect(await handleTransportDegraded(steps)).toBe("SESSION_REFRESH");
    expect(steps.refreshTrustedSession).toHaveBeenCalledTimes(1);
    expect(steps.recoverConnection).not.toHaveBeenCalled();
  });

  it.each([
    ["a local endpoint", "https://10.42.0.1:8443", true],
    ["a remote endpoint", "https://hub.example.net", false],
    ["no endpoint", null, false],
  ])("recovers from %s, allowing the same endpoint only when it is local", async (_label, endpoint, allowSame) => {
    const steps = degradedSteps({
      recoverConnection: vi.fn(async () => true),
      currentConnection: vi.fn((): ConnectionRecordView => ({ mode: "LOCAL", phase: "CONNECTED", endpoint })),
    });
    expect(await handleTransportDegraded(steps)).toBe("RECOVERED");
    expect(steps.recoverConnection).toHaveBeenCalledWith({ allowSameEndpoint: allowSame, excludeEndpoint: endpoint });
    expect(steps.moveOffline).not.toHaveBeenCalled();
  });

  it.each<[ConnectionPhase, string]>([
    ["CONNECTED", "OFFLINE"],
    ["RECONNECTING", "OFFLINE"],
    ["SESSION_EXPIRED", "LEFT_ALONE"],
    ["OFFLINE", "LEFT_ALONE"],
  ])("after a failed recovery the record in %s gives %s", async (phase, outcome) => {
    const failure = new TransportError(0, "OFFLINE", "KestrelVane is unreachable.");
    const steps = degradedSteps({
      probe: vi.fn(async () => Promise.reject(failure)),
      currentConnection: vi.fn((): ConnectionRecordView => ({ mode: "REMOTE", phase, endpoint: "https://hub.example.net" })),
    });
    expect(await handleTransportDegraded(steps)).toBe(outcome);
    expect(steps.refreshNetworkState).toHaveBeenCalledTimes(1);
    if (outcome === "OFFLINE") expect(steps.moveOffline).toHaveBeenCalledWith(failure, siteState, "REMOTE");
    else expect(steps.moveOffline).not.toHaveBeenCalled();
  });

  it.each([
    ["after the probe", 1],
    ["after the recovery", 2],
    ["after reading the network state", 3],
  ])("stops when the subscription no longer counts %s", async (_label, countsUntil) => {
    let checks = 0;
    const steps = degradedSteps({ counts: vi.fn(() => (checks += 1) < countsUntil) });
    expect(await handleTransportDegraded(steps)).toBe("STALE");
    expect(steps.moveOffline).not.toHaveBeenCalled();
    expect(steps.refreshTrustedSession).not.toHaveBeenCalled();
  });
});
