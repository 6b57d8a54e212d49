// The simulated controller on loopback with a throwaway certificate
// authority, and a fetch that trusts that authority and nothing else and
// refuses to leave loopback.
import { Agent, fetch as undiciFetch } from "undici";
import { vi } from "vitest";
import {
  createTestCa,
  startControllerSim,
  type ControllerSim,
  type ControllerSimOptions,
} from "../../../tests/controller-sim/src/index.mjs";
import { ControllerClient } from "../controllerClient";
import { resetDeviceBindingKeyForTests } from "../deviceBindingKey";
import { installFakeHost, routeNativeRequestsToFetch, useFakeCredentialStore, useFakeRequestClock, type FakeHost } from "./fakeHost";

export interface LoopbackSim {
  sim: ControllerSim;
  caPem: string;
  agent: Agent;
  fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response>;
  close(): Promise<void>;
}

/** A client of the simulator, paired by PIN as an operator PC would pair. */
export async function pairedClient(sim: ControllerSim): Promise<ControllerClient> {
  sim.startPairing();
  const client = new ControllerClient(sim.origin);
  const session = (await client.pairByPin({ pin: sim.pin as string, displayName: "Operator PC" })) as {
    accessToken: string;
    deviceId: string;
  };
  client.setAccessToken(session.accessToken, session.deviceId);
  return client;
}

const LOOPBACK_HOST = /^(127\.0\.0\.1|localhost|\[::1\])$/;

export async function startLoopbackSim(options: Omit<ControllerSimOptions, "caCertPem" | "caKeyPem"> = {}): Promise<LoopbackSim> {
  const ca = createTestCa();
  const sim = await startControllerSim({ ...options, caCertPem: ca.certPem, caKeyPem: ca.keyPem });
  const agent = new Agent({ connect: { ca: ca.certPem } });
  return {
    sim,
    caPem: ca.certPem,
    agent,
    fetch(input, init) {
      const url = typeof input === "string" || input instanceof URL ? input : input.url;
      if (!LOOPBACK_HOST.test(new URL(url).hostname)) throw new Error(`Refusing to leave loopback: ${url}`);
      return undiciFetch(url, { ...(init as object), dispatcher: agent }) as unknown as Promise<Response>;
    },
    async close() {
      await sim.close();
      await agent.close();
    },
  };
}

/** The two ways a request reaches the controller from the page. */
export const TRANSPORT_MODES = ["web view fetch", "native bridge"] as const;

/**
 * Sends the page's requests to the simulator the given way: the web view's
 * own fetch, or the native bridge with a stand-in host (its own credential
 * store) that carries the bridge's request records over the same loopback
 * fetch. Answers the host on the bridge's way, for the test to uninstall.
 */
export function carryRequests(mode: (typeof TRANSPORT_MODES)[number], loopback: LoopbackSim): FakeHost | undefined {
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => loopback.fetch(input, init));
  if (mode !== "native bridge") return undefined;
  // A test without a page gets a window of its own to carry the host.
  if (typeof window === "undefined") vi.stubGlobal("window", {});
  const host = installFakeHost();
  useFakeCredentialStore(host, new Map());
  routeNativeRequestsToFetch(host);
  useFakeRequestClock(host);
  return host;
}

/**
 * What each test of a simulator suite starts from: the page's requests
 * carried the given way, a fresh device binding, no fault, and a client
 * paired by PIN. `leaveSim` undoes it after the test.
 */
export async function pairOver(
  mode: (typeof TRANSPORT_MODES)[number],
  loopback: LoopbackSim,
): Promise<{ host: FakeHost | undefined; client: ControllerClient }> {
  const host = carryRequests(mode, loopback);
  resetDeviceBindingKeyForTests();
  loopback.sim.clearFaults();
  return { host, client: await pairedClient(loopback.sim) };
}

/** Removes the stand-in host and every stubbed global of a test begun with `pairOver`. */
export function leaveSim(host: FakeHost | undefined): void {
  host?.uninstall();
  vi.unstubAllGlobals();
}
