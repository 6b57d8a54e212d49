// The application context's realtime channel against the simulated controller
// on loopback: after pairing, a reading the controller publishes reaches the
// cached dashboard without the dashboard being fetched again. The host's
// request and socket commands are carried to the simulator by a stand-in
// bridge trusting a throwaway test authority.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { openRealtimeSocket } from "../../../tests/controller-sim/src/index.mjs";
import type { Dashboard } from "../../client/records";
import { resetDeviceBindingKeyForTests } from "../../client/deviceBindingKey";
import { installFakeHost, routeNativeRequestsToFetch, routeNativeSocketsTo, useFakeCredentialStore, type FakeHost } from "../../client/testSupport/fakeHost";
import { startLoopbackSim, type LoopbackSim } from "../../client/testSupport/loopbackSim";
import { AppProvider, useApp, type AppContextValue } from "../appContext";
import type { ConnectionDependencies } from "../connection/connectionController";
import { defaultNetworkState, type LocalNetwork, type LocalNetworkState } from "../connection/localNetwork";
import { MemorySessionStore } from "../connection/trustedSession";
import { useDashboard } from "../queries/hooks";

vi.setConfig({ testTimeout: 60_000 });

let loopback: LoopbackSim;
let host: FakeHost;

beforeAll(async () => {
  // Readings change only when the test publishes one.
  loopback = await startLoopbackSim({ readingIntervalMs: 0 });
});
afterAll(() => loopback?.close());

beforeEach(() => {
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => loopback.fetch(input, init));
  host = installFakeHost();
  useFakeCredentialStore(host, new Map());
  routeNativeRequestsToFetch(host);
  routeNativeSocketsTo(host, (url) => openRealtimeSocket(url, { caCertPem: loopback.caPem }));
  resetDeviceBindingKeyForTests();
});
afterEach(() => {
  cleanup();
  host.uninstall();
  vi.unstubAllGlobals();
});

const BENCH: LocalNetworkState = { ...defaultNetworkState(), available: true, wifiConnected: true, ssid: "Bench", ipv4Addresses: ["127.0.0.1"] };
const network: LocalNetwork = {
  getNetworkState: async () => ({ ...BENCH }),
  connectControllerWifi: async () => ({ status: "UNSUPPORTED", state: { ...BENCH } }),
  copyWifiPassword: async () => false,
  openWifiSettings: async () => false,
};

let app: AppContextValue;
let dashboard: Dashboard | undefined;
function Probe() {
  app = useApp();
  dashboard = useDashboard().data;
  return null;
}

const PATIENCE = { timeout: 20_000 };

it("after pairing, a reading the controller publishes reaches the cached dashboard", async () => {
  const { sim } = loopback;
  const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const dependencies: Partial<ConnectionDependencies> = { network, localOrigins: [sim.origin], remoteOrigins: [] };
  render(
    <QueryClientProvider client={cache}>
      <AppProvider store={new MemorySessionStore()} dependencies={dependencies}>
        <Probe />
      </AppProvider>
    </QueryClientProvider>,
  );
  await waitFor(() => expect(app.booting).toBe(false), PATIENCE);

  sim.startPairing();
  await act(() => app.pair({ endpoint: sim.origin, pin: sim.pin as string, displayName: "Integration PC" }));
  expect(app.connection.phase).toBe("CONNECTED");
  await waitFor(() => expect(app.realtimeStatus).toBe("LIVE"), PATIENCE);
  await waitFor(() => expect(dashboard?.readings.length).toBeGreaterThan(0), PATIENCE);

  const sensorId = dashboard!.readings[0].sensorId;
  const before = dashboard!.readings.find((reading) => reading.sensorId === sensorId)!;
  // The dashboard's readings come from the current-readings read.
  const dashboardFetches = () => sim.log.filter((entry) => entry.path === "/api/v1/sensors/current").length;
  const fetchesBefore = dashboardFetches();
  expect(fetchesBefore).toBeGreaterThan(0);

  const [published] = sim.realtime.updateReading(sensorId) as Array<{ payload: { timestamp: string } }>;
  expect(published.payload.timestamp).not.toBe(before.timestamp);
  await waitFor(() => expect(dashboard!.readings.find((reading) => reading.sensorId === sensorId)!.timestamp).toBe(published.payload.timestamp), PATIENCE);
  expect(dashboardFetches()).toBe(fetchesBefore);
  expect(dashboard!.readings.map((reading) => reading.sensorId)[0]).toBe(sensorId);
});
