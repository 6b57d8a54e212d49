// The realtime channel as the application context runs it: against the fake
// world's clients, whose channels a test drives through their handlers.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Alert, AlertDeliveryOptions, SensorReading } from "../client/records";
import { AppProvider, useApp, type AppContextValue } from "./appContext";
import { connectionScopeKey } from "./queries/scope";
import { event, reading, snapshot } from "./testSupport/realtimeMessages";
import { sampleAlert } from "./testSupport/fakeNotificationsAndAudio";
import { deferred, FakeWorld, sessionAnswer, storedSession, unreachable, type FakeChannel } from "./testSupport/connectionWorld";

afterEach(cleanup);

const ORIGIN = "https://192.168.100.155:8443";
const T0 = "2030-01-01T12:00:00.000Z";
const T1 = "2030-01-01T12:00:01.000Z";

let app: AppContextValue;
function Probe() {
  app = useApp();
  return null;
}

type Deliver = (alert: Alert, fetchOptions: () => Promise<AlertDeliveryOptions>, offset: number) => Promise<void>;

async function restored(world: FakeWorld, deliverAlert?: Deliver) {
  await world.store.write(storedSession(ORIGIN, 3_600_000));
  const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={cache}>
      <AppProvider dependencies={world.dependencies()} deliverAlert={deliverAlert}>
        <Probe />
      </AppProvider>
    </QueryClientProvider>,
  );
  return cache;
}

function onlyChannel(world: FakeWorld): FakeChannel {
  const open = world.openChannels();
  expect(open).toHaveLength(1);
  return open[0];
}

const dashboardKey = () => ["dashboard", connectionScopeKey(app.connection)];
const readingsOf = (cache: QueryClient) => cache.getQueryData<{ readings: SensorReading[] }>(dashboardKey())?.readings;

describe("AppProvider realtime channel", () => {
  it("opens only once the restored connection is CONNECTED and validated, and closes on disconnect", async () => {
    const world = new FakeWorld();
    const probe = deferred<void>();
    world.serve(ORIGIN, { probe });
    await restored(world);
    await waitFor(() => expect(world.clientsAt(ORIGIN).some((client) => client.calls.includes("probe"))).toBe(true));
    expect(app.connection.phase).not.toBe("CONNECTED");
    expect(world.openChannels()).toHaveLength(0);

    await act(async () => probe.resolve());
    await waitFor(() => expect(app.connection.phase).toBe("CONNECTED"));
    const channel = onlyChannel(world);
    expect(channel.token).toBe((await world.store.held())!.accessToken);

    act(() => channel.handlers.onStatus("LIVE"));
    expect(app.realtimeStatus).toBe("LIVE");

    await act(() => app.disconnect());
    expect(channel.closed).toBe(true);
    expect(world.openChannels()).toHaveLength(0);
    expect(app.realtimeStatus).toBe("IDLE");
  });

  it("merges readings into the cached dashboard and drops them without one", async () => {
    const world = new FakeWorld();
    world.serve(ORIGIN);
    const cache = await restored(world);
    await waitFor(() => expect(app.connection.phase).toBe("CONNECTED"));
    const channel = onlyChannel(world);

    // No screen asked for the dashboard yet: nothing is cached.
    act(() => channel.handlers.onMessage(snapshot([reading("ph", T0, 7)])));
    expect(readingsOf(cache)).toBeUndefined();

    cache.setQueryData(dashboardKey(), { readings: [reading("ph", T0, 7), reading("temp", T0, 20)] });
    act(() => channel.handlers.onMessage(event("SENSOR_READING", reading("ph", T1, 6.8))));
    act(() => channel.handlers.onMessage(event("SENSOR_READING", reading("temp", T0, 99))));
    act(() => channel.handlers.onMessage(event("SENSOR_READING", reading("do", T1, 8))));
    expect(readingsOf(cache)!.map((r) => [r.sensorId, r.rawValue])).toEqual([
      ["ph", 6.8],
      ["temp", 20],
      ["do", 8],
    ]);
  });

  it("hands new alerts to delivery with the controller's clock offset", async () => {
    const world = new FakeWorld();
    world.serverClockOffsetMs = -90_000;
    world.serve(ORIGIN);
    const deliver = vi.fn<Deliver>(async () => undefined);
    await restored(world, deliver);
    await waitFor(() => expect(app.connection.phase).toBe("CONNECTED"));
    const alert = sampleAlert({ alertId: "alert-7" });
    act(() => onlyChannel(world).handlers.onMessage(event("ALERT", alert)));
    expect(deliver).toHaveBeenCalledTimes(1);
    const [given, fetchOptions, offset] = deliver.mock.calls[0];
    expect(given).toEqual(alert);
    expect(offset).toBe(-90_000);
    await fetchOptions();
    expect(world.clientsAt(ORIGIN).some((client) => client.calls.includes("delivery options alert-7"))).toBe(true);
  });

  it("an ended session refreshes: the channel closes for the refresh and reopens with the new token", async () => {
    const world = new FakeWorld();
    const refresh = deferred<unknown>();
    world.serve(ORIGIN, { refresh });
    await restored(world);
    await waitFor(() => expect(app.connection.phase).toBe("CONNECTED"));
    const first = onlyChannel(world);
    const before = first.token;

    act(() => first.handlers.onSessionExpired());
    await waitFor(() => expect(first.closed).toBe(true));
    expect(world.openChannels()).toHaveLength(0);
    expect(app.realtimeStatus).toBe("IDLE");
    // A second report while the refresh runs changes nothing.
    act(() => first.handlers.onSessionExpired());

    await act(async () => refresh.resolve(sessionAnswer(3_600_000)));
    await waitFor(() => expect(world.openChannels()).toHaveLength(1));
    const second = onlyChannel(world);
    expect(second).not.toBe(first);
    expect(second.token).not.toBe(before);
    expect(world.clientsAt(ORIGIN).flatMap((client) => client.calls).filter((call) => call === "refresh")).toHaveLength(1);
  });

  it("a failing channel whose controller no longer answers moves the connection OFFLINE and stays closed", async () => {
    const world = new FakeWorld();
    world.serve(ORIGIN);
    await restored(world);
    await waitFor(() => expect(app.connection.phase).toBe("CONNECTED"));
    const channel = onlyChannel(world);

    world.down(ORIGIN);
    world.controller(ORIGIN).probe = unreachable();
    act(() => channel.handlers.onTransportDegraded!());
    await waitFor(() => expect(app.connection.phase).toBe("OFFLINE"));
    expect(channel.closed).toBe(true);
    expect(world.openChannels()).toHaveLength(0);
    expect(app.realtimeStatus).toBe("IDLE");
  });

  it("a failing channel whose controller still answers is left to reconnect by itself", async () => {
    const world = new FakeWorld();
    world.serve(ORIGIN);
    await restored(world);
    await waitFor(() => expect(app.connection.phase).toBe("CONNECTED"));
    const channel = onlyChannel(world);
    const client = world.clientsAt(ORIGIN).find((c) => c.channels.includes(channel))!;
    const probes = client.calls.filter((call) => call === "probe").length;

    act(() => channel.handlers.onTransportDegraded!());
    await waitFor(() => expect(client.calls.filter((call) => call === "probe").length).toBe(probes + 1));
    expect(app.connection.phase).toBe("CONNECTED");
    expect(channel.closed).toBe(false);
  });
});
