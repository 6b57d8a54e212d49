// The application context against the simulated controller on loopback:
// pairing by PIN, the restore of the stored session, and the controller
// going away and coming back. Discovery's address lists hold only the
// simulator, and the fetch underneath refuses anything but loopback.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { resetDeviceBindingKeyForTests } from "../../client/deviceBindingKey";
import { startLoopbackSim, type LoopbackSim } from "../../client/testSupport/loopbackSim";
import { AppProvider, useApp, type AppContextValue } from "../appContext";
import type { ConnectionDependencies } from "./connectionController";
import { defaultNetworkState, type LocalNetwork, type LocalNetworkState } from "./localNetwork";
import { MemorySessionStore } from "./trustedSession";

let loopback: LoopbackSim;

beforeAll(async () => {
  loopback = await startLoopbackSim();
});
afterAll(() => loopback?.close());

beforeEach(() => {
  // The web view's own fetch, carried to the simulator with its test authority.
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => loopback.fetch(input, init));
  resetDeviceBindingKeyForTests();
});
afterEach(() => {
  cleanup();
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
const phases: string[] = [];

function Probe() {
  app = useApp();
  const phase = app.connection.phase;
  useEffect(() => {
    if (phases.at(-1) !== phase) phases.push(phase);
  }, [phase]);
  return null;
}

function mount(store: MemorySessionStore) {
  const dependencies: Partial<ConnectionDependencies> = { network, localOrigins: [loopback.sim.origin], remoteOrigins: [] };
  return render(
    <AppProvider store={store} dependencies={dependencies}>
      <Probe />
    </AppProvider>,
  );
}

const PATIENCE = { timeout: 20_000 };

it("pairs by PIN, restores the stored session, and rides out the controller going away", async () => {
  const { sim } = loopback;
  const store = new MemorySessionStore();

  const first = mount(store);
  await waitFor(() => expect(app.booting).toBe(false), PATIENCE);
  expect(app.connection.phase).toBe("UNCONFIGURED");

  sim.startPairing();
  await act(() => app.pair({ endpoint: sim.origin, pin: sim.pin as string, displayName: "Integration PC" }));
  expect(app.connection).toMatchObject({ mode: "LOCAL", phase: "CONNECTED", endpoint: sim.origin, detail: "Paired and connected." });
  expect(phases).toEqual(["UNCONFIGURED", "PAIRING", "CONNECTING", "CONNECTED"]);
  const paired = (await store.read()) as { accessToken: string; endpoint: string };
  expect(paired.endpoint).toBe(sim.origin);
  expect(sim.sessionDeviceId(paired.accessToken)).not.toBeNull();
  first.unmount();

  phases.length = 0;
  mount(store);
  await waitFor(() => expect(app.connection.phase).toBe("CONNECTED"), PATIENCE);
  expect(app.connection.detail).toBe("Connected with a validated normal-user session.");
  expect(app.sessionValidated).toBe(true);

  await sim.suspend();
  await act(() => app.reconnect());
  expect(phases.slice(-2)).toEqual(["RECONNECTING", "OFFLINE"]);
  expect(app.connection.detail).toBe('Windows is connected to "Bench" without a 10.42.0.x TP-Link route. Switch Wi-Fi to KestrelVane-Controllers.');
  expect(app.service).not.toBeNull();

  await sim.resume();
  act(() => {
    window.dispatchEvent(new Event("focus"));
  });
  await waitFor(() => expect(app.connection.phase).toBe("CONNECTED"), PATIENCE);
  expect(app.connection.detail).toBe("Recovered controller connection.");

  // Discovery finds the simulator by its readiness answer.
  await expect(act(() => app.findLocalEndpoint(""))).resolves.toBe(sim.origin);
  expect(sim.log.some((entry) => entry.path === "/ops/ready" && entry.status === 200)).toBe(true);
}, 60_000);
