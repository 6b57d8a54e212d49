// @vitest-environment node
// One realtime session against the simulated controller on loopback, over the
// native bridge: the host's socket commands are carried by a real WebSocket
// client trusting a throwaway test authority.
import { type Agent, fetch as undiciFetch } from "undici";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { openRealtimeSocket, type ControllerSim } from "../../tests/controller-sim/src/index.mjs";
import type { EventMessage, SnapshotMessage } from "../contracts/types";
import { ControllerClient } from "./controllerClient";
import { resetDeviceBindingKeyForTests } from "./deviceBindingKey";
import type { RealtimeStatus, Subscription } from "./realtime";
import { validateServerMessage } from "./messageValidators";
import { installFakeHost, routeNativeRequestsToFetch, routeNativeSocketsTo, useFakeCredentialStore, type FakeHost } from "./testSupport/fakeHost";
import { pairedClient, startLoopbackSim, type LoopbackSim } from "./testSupport/loopbackSim";

let loopback: LoopbackSim;
let sim: ControllerSim;
let agent: Agent;
let caPem: string;

beforeAll(async () => {
  // Readings stay still unless a test takes them, so the events can be counted.
  loopback = await startLoopbackSim({ readingIntervalMs: 0 });
  ({ sim, agent, caPem } = loopback);
});
afterAll(() => loopback?.close());

const trustedFetch = (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => loopback.fetch(input, init);

async function until(condition: () => boolean, what: string, timeoutMs = 30_000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > timeoutMs) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

describe("realtime session against the simulated controller", () => {
  let host: FakeHost;
  let client: ControllerClient;
  let subscription: Subscription | undefined;
  const statuses: RealtimeStatus[] = [];
  const messages: Array<SnapshotMessage | EventMessage> = [];
  let expired = 0;

  beforeEach(async () => {
    vi.stubGlobal("fetch", trustedFetch);
    vi.stubGlobal("window", {});
    host = installFakeHost();
    useFakeCredentialStore(host, new Map());
    routeNativeRequestsToFetch(host);
    routeNativeSocketsTo(host, (url) => openRealtimeSocket(url, { caCertPem: caPem }));
    resetDeviceBindingKeyForTests();
    sim.realtime.reset();
    client = await pairedClient(sim);
    statuses.length = 0;
    messages.length = 0;
    expired = 0;
  });
  afterEach(() => {
    subscription?.close();
    host.uninstall();
    vi.unstubAllGlobals();
  });

  function subscribe(): void {
    subscription = client.subscribeRealtime({
      onStatus: (status) => statuses.push(status),
      onMessage: (message) => messages.push(message),
      onSessionExpired: () => {
        expired += 1;
      },
    });
  }

  const snapshots = () => messages.filter((m): m is SnapshotMessage => m.type === "SNAPSHOT");
  const events = () => messages.filter((m): m is EventMessage => m.type === "EVENT");

  it("goes live, receives every category in order, drops a repeat, and recovers from a gap and an epoch change", async () => {
    subscribe();
    await until(() => statuses.at(-1) === "LIVE", "the first snapshot");
    expect(host.callsNamed("local_ws_connect")).toHaveLength(1);
    expect(sim.realtime.received).toEqual([
      '{"type":"SUBSCRIBE","channels":["SAFETY","SENSORS","ALERTS","ACTUATORS","FEEDER","CAMERA"],"streamEpoch":null,"resumeAfterSequence":null}',
    ]);
    const [first] = snapshots();
    expect(first.streamEpoch).toBe(sim.realtime.epoch);
    expect(first.readings).toHaveLength(12);

    // Pings are answered below the channel and change nothing.
    sim.realtime.ping();
    // Every category, each validated by the generated code, in order.
    for (const category of sim.realtime.categories) sim.realtime.publishSample(category);
    await until(() => events().length === 8, "eight events");
    expect(events().map((e) => e.category)).toEqual(sim.realtime.categories);
    expect(messages.every((m) => validateServerMessage(m))).toBe(true);

    // A repeat is dropped; a new reading arrives as an event and matches what the REST API serves.
    sim.realtime.repeatLast();
    const [readingEvent] = sim.realtime.updateReading("ph_4502c");
    await until(() => events().length === 9, "the reading event");
    expect(events()[8]).toEqual(readingEvent);
    const current = await client.getCurrentReadings();
    expect(current.find((r) => r.sensorId === "ph_4502c")).toEqual(readingEvent.payload);

    // A gap: the channel starts over with a new ticket and a new snapshot.
    sim.realtime.skip(1);
    sim.realtime.publishSample("SYSTEM");
    await until(() => statuses.at(-1) === "RECONNECTING", "the reconnect after a gap");
    await until(() => snapshots().length === 2 && statuses.at(-1) === "LIVE", "the second snapshot");
    expect(events()).toHaveLength(9);

    // An epoch change: the controller asks for a resync; the next snapshot is of the new epoch.
    const epoch = sim.realtime.changeEpoch({ announce: true });
    await until(() => snapshots().length === 3 && statuses.at(-1) === "LIVE", "the snapshot of the new epoch");
    expect(snapshots()[2].streamEpoch).toBe(epoch);
    expect(snapshots()[2].eventSequence).toBe("1");
    expect(host.callsNamed("local_ws_connect")).toHaveLength(3);
    expect(sim.log.filter((e) => e.route === "UPGRADE /ws/v1/events").map((e) => e.status)).toEqual([101, 101, 101]);
    expect(expired).toBe(0);
  });

  it("delivers sequence numbers beyond the double range intact, and stops for good on close 4401", async () => {
    sim.realtime.setSequence("18446744073709551613");
    subscribe();
    await until(() => statuses.at(-1) === "LIVE", "the snapshot");
    sim.realtime.publishSample("CAMERA");
    sim.realtime.publishSample("FEEDER");
    await until(() => events().length === 2, "two events");
    expect(events().map((e) => e.eventSequence)).toEqual(["18446744073709551614", "18446744073709551615"]);

    sim.realtime.closeAll(4401, "session revoked");
    await until(() => expired === 1, "the session stop");
    expect(statuses.at(-1)).toBe("IDLE");
    await new Promise((resolve) => setTimeout(resolve, 2_300));
    expect(host.callsNamed("local_ws_connect")).toHaveLength(1);
  });
});

describe("simulated controller tickets", () => {
  let token: string;
  beforeAll(async () => {
    sim.startPairing();
    const pairing = await undiciFetch(`${sim.origin}/api/v1/pairing/pin`, {
      method: "POST",
      dispatcher: agent,
      headers: { "Content-Type": "application/json", "Idempotency-Key": "test-pair" },
      body: JSON.stringify({ challengeId: sim.challengeId, pin: sim.pin, displayName: "Ticket test", deviceBindingKey: "ab".repeat(32) }),
    });
    token = ((await pairing.json()) as { accessToken: string }).accessToken;
  });
  afterEach(() => sim.setClockSkew(0));

  async function ticketUrl(): Promise<string> {
    const answer = await undiciFetch(`${sim.origin}/api/v1/realtime/tickets`, {
      method: "POST",
      dispatcher: agent,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", "Idempotency-Key": crypto.randomUUID() },
      body: JSON.stringify({ streamEpoch: null, resumeAfterSequence: null }),
    });
    expect(answer.status).toBe(201);
    return ((await answer.json()) as { websocketUrl: string }).websocketUrl;
  }

  /** The upgrade's outcome: 101 when the socket opened, else the refusal's status. */
  async function upgrade(url: string): Promise<number> {
    const socket = await openRealtimeSocket(url, { caCertPem: caPem });
    return new Promise((resolve) => {
      socket.on("open", () => {
        socket.close();
        resolve(101);
      });
      socket.on("unexpected-response", (_request: unknown, response: { statusCode: number }) => {
        socket.terminate();
        resolve(response.statusCode);
      });
      socket.on("error", () => undefined);
    });
  }

  it("opens one socket per ticket: a reused ticket is refused with 401 at the upgrade", async () => {
    const url = await ticketUrl();
    expect(await upgrade(url)).toBe(101);
    expect(await upgrade(url)).toBe(401);
  });

  it("refuses a ticket past its 30 s life, and one that was never issued", async () => {
    const url = await ticketUrl();
    sim.setClockSkew(30_001);
    expect(await upgrade(url)).toBe(401);
    sim.setClockSkew(0);
    expect(await upgrade(url.replace(/ticket=.*/, "ticket=forged"))).toBe(401);
  });

  it("answers the ticket request with 401 without a session", async () => {
    const answer = await undiciFetch(`${sim.origin}/api/v1/realtime/tickets`, {
      method: "POST",
      dispatcher: agent,
      headers: { "Idempotency-Key": "no-session" },
    });
    expect(answer.status).toBe(401);
  });
});
