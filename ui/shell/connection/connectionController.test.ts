// The connection controller in a fake world under fake timers: no page, no
// network, every race played in a chosen order.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TransportError } from "../../client/errors";
import { AP_ORIGIN_8443 } from "../../client/origins";
import { ConnectionController, type ConnectionSnapshot } from "./connectionController";
import { DETAIL } from "./connectionDetails";
import type { ConnectionPhase } from "./connectionState";
import { LocalWifiAssistError } from "./localNetwork";
import {
  FakeWorld,
  INTERNET,
  MAINTENANCE,
  deferred,
  refused,
  sessionAnswer,
  storedSession,
  unreachable,
  type FakeClient,
} from "../testing/connectionWorld";

const LOCAL = "https://192.168.100.155:8443";
const HOUR = 3_600_000;
const MINUTE = 60_000;

let world: FakeWorld;
let controller: ConnectionController;
let phases: ConnectionPhase[];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 11, 13, 8, 0, 0));
  world = new FakeWorld();
  phases = [];
});

afterEach(() => {
  controller?.stop();
  vi.useRealTimers();
});

function snapshot(): ConnectionSnapshot {
  return controller.getSnapshot();
}

function record() {
  return snapshot().connection;
}

/** Lets every queued promise callback run (the steps wait on nothing else). */
async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

async function start(): Promise<void> {
  controller = world.controllerFor();
  controller.subscribe(() => {
    const phase = controller.getSnapshot().connection.phase;
    if (phases.at(-1) !== phase) phases.push(phase);
  });
  controller.start();
  await settle();
  expect(snapshot().booting).toBe(false);
}

/** A console already connected with a stored session at an endpoint. */
async function connectedAt(endpoint: string, lifetimeMs = HOUR, fields = {}): Promise<void> {
  world.serve(endpoint);
  await world.store.write(storedSession(endpoint, lifetimeMs, fields));
  await start();
  expect(record().phase).toBe("CONNECTED");
}

function service(): FakeClient {
  return snapshot().service as unknown as FakeClient;
}

describe("start-up restore", () => {
  it("with nothing stored stays unconfigured after one network read and no controller call", async () => {
    await start();
    expect(record()).toEqual({ mode: "LOCAL", phase: "UNCONFIGURED", endpoint: null, lastConnectedAt: null, detail: "Pair this Windows device with KestrelVane." });
    expect(world.networkReads).toBe(1);
    expect(world.clients).toHaveLength(0);
    expect(snapshot().networkState).toMatchObject({ ssid: "Office" });
  });

  it("keeps an unreadable store untouched and locks the console", async () => {
    world.store.failRead = new SyntaxError("Unexpected token");
    await start();
    expect(record()).toMatchObject({ phase: "DEGRADED", detail: "Secure credential storage is unavailable. Operational controls remain locked." });
    expect(world.store.clears).toBe(0);
  });

  it("removes a stored value that fails the checks", async () => {
    await world.store.write({ ...storedSession(LOCAL, HOUR), role: "admin" } as never);
    await start();
    expect(record()).toMatchObject({ phase: "AUTHENTICATION_FAILED", detail: "The saved controller session is invalid and was removed." });
    expect(await world.store.held()).toBeNull();
  });

  it("refreshes a session with 4 minutes left before probing; one with 6 minutes left is probed and refreshed a minute later", async () => {
    world.serve(LOCAL);
    await world.store.write(storedSession(LOCAL, 4 * MINUTE));
    await start();
    expect(world.log.filter((line) => !line.startsWith("ready?"))).toEqual([`refresh ${LOCAL}`, `probe ${LOCAL}`]);
    expect(record()).toMatchObject({ phase: "CONNECTED", detail: "Connected with a validated normal-user session." });
    expect((await world.store.held())?.accessToken).toBe(service().token);
    controller.stop();

    world = new FakeWorld();
    world.serve(LOCAL);
    await world.store.write(storedSession(LOCAL, 6 * MINUTE));
    await start();
    expect(world.log).toEqual([`probe ${LOCAL}`]);
    await vi.advanceTimersByTimeAsync(MINUTE - 1);
    expect(world.log).toEqual([`probe ${LOCAL}`]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(world.log).toEqual([`probe ${LOCAL}`, `refresh ${LOCAL}`, `probe ${LOCAL}`]);
    expect(record().detail).toBe("Session refreshed securely.");
  });

  it("refreshes an expired stored session and ends it when the refresh is refused", async () => {
    world.serve(LOCAL, { refresh: refused(401) });
    await world.store.write(storedSession(LOCAL, -MINUTE));
    await start();
    expect(record()).toMatchObject({ phase: "SESSION_EXPIRED", detail: "The saved session is no longer valid. Pair this device again." });
    expect(snapshot().service).toBeNull();
    expect(await world.store.held()).toBeNull();
  });

  it("locks the console when the refreshed session cannot be stored", async () => {
    world.serve(LOCAL);
    await world.store.write(storedSession(LOCAL, 2 * MINUTE));
    world.store.failWrite = new Error("Secret too long");
    await start();
    expect(record()).toMatchObject({ phase: "DEGRADED", detail: DETAIL.refreshedUnusable });
    expect(snapshot().sessionValidated).toBe(false);
    expect(await world.store.held()).toBeNull();
  });

  it("on the controller Wi-Fi validates a stored access-point endpoint directly, without discovery", async () => {
    world.network = { ...world.network, isControllerWifi: true, ssid: "KestrelVane-Controllers" };
    await connectedAt(AP_ORIGIN_8443);
    expect(world.log).toEqual([`probe ${AP_ORIGIN_8443}`]);
  });

  it("on the controller LAN connects locally without contacting the stored remote endpoint", async () => {
    world.network = { ...world.network, ipv4Addresses: ["10.42.0.44"] };
    world.serve(AP_ORIGIN_8443);
    world.serve(INTERNET);
    await world.store.write(storedSession(INTERNET, HOUR));
    await start();
    expect(record()).toMatchObject({
      mode: "LOCAL",
      phase: "CONNECTED",
      endpoint: AP_ORIGIN_8443,
      detail: "Connected locally (10.42.0.1) without Internet or Tailscale.",
    });
    expect(record().lastConnectedAt).toBe("2026-12-13T08:00:00.000Z");
    expect(world.clientsAt(INTERNET)).toHaveLength(0);
    expect(await world.store.held()).toMatchObject({ endpoint: AP_ORIGIN_8443, remoteEndpoint: INTERNET });
  });

  it("on the controller LAN ends the session when its own local endpoint refuses it", async () => {
    world.network = { ...world.network, ipv4Addresses: ["192.168.100.77"], hasControllerSubnet: true };
    world.serve(LOCAL, { probe: refused(401) });
    await world.store.write(storedSession(LOCAL, HOUR));
    await start();
    expect(phases).toEqual(["UNCONFIGURED", "CONNECTING", "SESSION_EXPIRED"]);
    expect(record()).toEqual({
      mode: "LOCAL",
      phase: "SESSION_EXPIRED",
      endpoint: null,
      lastConnectedAt: null,
      detail: "The saved session is no longer valid. Pair this device again.",
    });
    expect(await world.store.held()).toBeNull();
  });

  it("holds the session through a 403 and shows OFFLINE", async () => {
    world.serve(LOCAL, { probe: refused(403, "Device disabled.") });
    await world.store.write(storedSession(LOCAL, HOUR));
    await start();
    expect(record()).toMatchObject({ phase: "OFFLINE", detail: "Device disabled." });
    expect(snapshot().sessionValidated).toBe(true);
    expect(snapshot().service).not.toBeNull();
    expect(world.log.some((line) => line.startsWith("ready?"))).toBe(false);
  });

  it("after a network failure tries the local network, then the remote fallbacks", async () => {
    world.serve(MAINTENANCE);
    await world.store.write(storedSession(LOCAL, HOUR));
    await start();
    expect(record()).toMatchObject({ mode: "REMOTE", phase: "CONNECTED", endpoint: MAINTENANCE, detail: "Connected remotely (hub.mesh.kestrelvane.example)." });
    expect(world.log.filter((line) => !line.startsWith("ready?"))).toEqual([`probe ${LOCAL}`, `probe ${INTERNET}`, `probe ${MAINTENANCE}`]);
    expect(await world.store.held()).toMatchObject({ endpoint: MAINTENANCE, localEndpoint: LOCAL });
  });
});

describe("pair", () => {
  const input = { endpoint: "https://192.168.100.155:8443/", pin: "123456", displayName: "Tank PC" };

  it("exchanges the PIN, verifies, stores and connects", async () => {
    world.serve(LOCAL);
    await start();
    await controller.pair(input);
    expect(phases).toEqual(["UNCONFIGURED", "PAIRING", "CONNECTING", "CONNECTED"]);
    expect(record()).toMatchObject({ mode: "LOCAL", endpoint: LOCAL, detail: "Paired and connected." });
    expect(world.pairInputs).toEqual([{ pin: "123456", displayName: "Tank PC" }]);
    const stored = await world.store.held();
    expect(stored?.accessToken).toBe(service().token);
    expect(snapshot().sessionValidated).toBe(true);
  });

  it("rejects an invalid address at once without touching the record", async () => {
    await start();
    await expect(controller.pair({ ...input, endpoint: "http://10.0.0.5" })).rejects.toThrow(
      "Controller address must use HTTPS (HTTP is allowed only for local development).",
    );
    expect(phases).toEqual(["UNCONFIGURED"]);
  });

  const failures: [string, () => void, ConnectionPhase, string, boolean][] = [
    ["no network", () => world.down(LOCAL), "OFFLINE", "Windows is connected to \"Office\" without a 10.42.0.x TP-Link route. Switch Wi-Fi to KestrelVane-Controllers.", true],
    ["a wrong PIN", () => world.serve(LOCAL, { pair: refused(401, "The PIN is not correct.") }), "AUTHENTICATION_FAILED", "The PIN is not correct.", false],
    ["an owner session answer", () => world.serve(LOCAL, { pair: sessionAnswer(HOUR, Date.now(), { role: "admin" }) }), "AUTHENTICATION_FAILED", "Desktop pairing requires a normal-user session.", false],
    [
      "a store that refuses with a non-error value",
      () => {
        world.serve(LOCAL);
        world.store.failWrite = { code: "TOO_LONG" };
      },
      "AUTHENTICATION_FAILED",
      "Pairing failed",
      false,
    ],
  ];
  it.each(failures)("after %s shows the outcome and rejects", async (_name, arrange, phase, detail, keepsStore) => {
    const previous = storedSession(LOCAL, -HOUR, { accessToken: "p".repeat(40) });
    await start();
    await world.store.inner.write(previous);
    arrange();
    await expect(controller.pair(input)).rejects.toBeDefined();
    expect(record()).toMatchObject({ phase, detail });
    expect(snapshot().service).toBeNull();
    expect(snapshot().sessionValidated).toBe(false);
    expect((await world.store.held())?.accessToken ?? null).toBe(keepsStore ? previous.accessToken : null);
    // Without a held session, reconnect does nothing.
    const calls = world.log.length;
    await controller.reconnect();
    expect(world.log.length).toBe(calls);
  });

  it("a pairing superseded after its write takes back only the session it wrote", async () => {
    const write = deferred<void>();
    world.serve(LOCAL);
    await start();
    const originalWrite = world.store.inner.write.bind(world.store.inner);
    world.store.inner.write = async (session) => {
      await originalWrite(session);
      await write.promise;
    };
    const first = controller.pair(input);
    await settle();
    const second = controller.pair({ ...input, pin: "654321" });
    world.store.inner.write = originalWrite;
    write.resolve();
    await first;
    await second;
    const held = await world.store.held();
    expect(held?.accessToken).toBe(service().token);
    expect(record()).toMatchObject({ phase: "CONNECTED", detail: "Paired and connected." });
  });

  it("a pairing superseded after its write deletes it when nothing newer was stored", async () => {
    const write = deferred<void>();
    world.serve(LOCAL);
    await start();
    const originalWrite = world.store.inner.write.bind(world.store.inner);
    world.store.inner.write = async (session) => {
      await originalWrite(session);
      await write.promise;
    };
    const first = controller.pair(input);
    await settle();
    world.store.inner.write = originalWrite;
    // The newer pairing fails for lack of network and so stores nothing.
    await expect(controller.pair({ ...input, endpoint: "https://10.42.0.9:8443" })).rejects.toBeInstanceOf(TransportError);
    write.resolve();
    await first;
    expect(await world.store.held()).toBeNull();
    expect(record()).toMatchObject({ phase: "OFFLINE", endpoint: "https://10.42.0.9:8443" });
  });
});

describe("disconnect", () => {
  it("revokes, forgets and returns to the start", async () => {
    await connectedAt(LOCAL);
    const client = service();
    await controller.disconnect();
    expect(client.calls).toContain("revoke");
    expect(record()).toEqual({ mode: "LOCAL", phase: "UNCONFIGURED", endpoint: null, lastConnectedAt: null, detail: "Pair this Windows device with KestrelVane." });
    expect(await world.store.held()).toBeNull();
    expect(snapshot()).toMatchObject({ service: null, sessionValidated: false, realtimeStatus: "IDLE" });
  });

  it("without network ends DEGRADED with the revocation sentence, the stored session gone", async () => {
    await connectedAt(LOCAL);
    world.serve(LOCAL, { revoke: unreachable() });
    await controller.disconnect();
    expect(record()).toMatchObject({ phase: "DEGRADED", detail: DETAIL.revocationUnconfirmed });
    expect(await world.store.held()).toBeNull();
  });

  const deleteFailures: [string, boolean, string][] = [
    ["revoked", false, "The saved controller session could not be removed from secure storage. Operational controls remain locked."],
    [
      "not revoked",
      true,
      "The saved controller session could not be removed from secure storage, and backend revocation could not be confirmed. Operational controls remain locked.",
    ],
  ];
  it.each(deleteFailures)("when the stored session cannot be deleted (%s) says so, stays locked and rejects", async (_name, revokeFails, detail) => {
    await connectedAt(LOCAL);
    if (revokeFails) world.serve(LOCAL, { revoke: unreachable() });
    world.store.failClear = new Error("Credential Manager refused.");
    await expect(controller.disconnect()).rejects.toThrow("Credential Manager refused.");
    expect(record()).toMatchObject({ phase: "DEGRADED", detail });
    expect(record().detail).not.toContain("cleared");
    expect(snapshot()).toMatchObject({ service: null, sessionValidated: false });
  });
});

describe("reconnect", () => {
  it("restores the connection after a successful probe", async () => {
    await connectedAt(LOCAL);
    await controller.reconnect();
    expect(phases.slice(-2)).toEqual(["RECONNECTING", "CONNECTED"]);
    expect(record().detail).toBe("Connection restored.");
  });

  it("refreshes instead of probing once the held expiry has passed", async () => {
    await connectedAt(LOCAL, 10 * MINUTE);
    world.serve(LOCAL, { refresh: refused(500) });
    vi.setSystemTime(Date.now() + 11 * MINUTE);
    world.log.length = 0;
    await controller.reconnect();
    expect(world.log).toEqual([`refresh ${LOCAL}`]);
  });

  it("ends the session on a 401", async () => {
    await connectedAt(LOCAL);
    world.serve(LOCAL, { probe: refused(401) });
    await controller.reconnect();
    expect(record()).toMatchObject({ phase: "SESSION_EXPIRED", endpoint: null, detail: "The controller session is no longer valid." });
    expect(await world.store.held()).toBeNull();
  });

  const statuses: [number, boolean][] = [
    [502, true],
    [503, true],
    [520, true],
    [500, false],
    [404, false],
  ];
  it.each(statuses)("a %i is a network failure: %s", async (status, recovers) => {
    await connectedAt(LOCAL);
    world.serve(LOCAL, { probe: refused(status, "Gateway says no.") });
    world.serve(INTERNET);
    await controller.reconnect();
    if (recovers) {
      expect(record()).toMatchObject({ phase: "CONNECTED", endpoint: INTERNET, detail: "Switched to remote controller (controller.kestrelvane.example)." });
    } else {
      expect(record()).toMatchObject({ phase: "OFFLINE", endpoint: LOCAL, detail: "Gateway says no." });
      expect(world.clientsAt(INTERNET)).toHaveLength(0);
    }
  });

  it.each([false, true])("on the controller's LAN moves a remote connection there unless pinned (pinned: %s)", async (pinned) => {
    world.serve(LOCAL);
    world.serve(MAINTENANCE);
    await connectedAt(INTERNET);
    if (pinned) await controller.switchEndpoint(MAINTENANCE);
    world.network = { ...world.network, ipv4Addresses: ["192.168.100.77"], hasControllerSubnet: true };
    await controller.reconnect();
    if (pinned) expect(record()).toMatchObject({ endpoint: MAINTENANCE, detail: "Connection restored." });
    else expect(record()).toMatchObject({ mode: "LOCAL", endpoint: LOCAL, detail: "Recovered on Local Network (192.168.100.155)." });
  });
});

describe("session refresh", () => {
  it("keeps lastConnectedAt, and retries 30 s after a failure that is not a refusal", async () => {
    await connectedAt(LOCAL, 6 * MINUTE);
    world.serve(LOCAL, { refresh: refused(500) });
    await vi.advanceTimersByTimeAsync(MINUTE);
    await settle();
    expect(record()).toMatchObject({ phase: "OFFLINE", detail: DETAIL.refreshUnavailable });
    // The OFFLINE loop may find the controller answering meanwhile; the refresh still comes at 30 s.
    world.serve(LOCAL, { refresh: undefined });
    world.log.length = 0;
    await vi.advanceTimersByTimeAsync(30_000 - 1);
    expect(world.log).not.toContain(`refresh ${LOCAL}`);
    const connectedAtText = record().lastConnectedAt;
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(world.log).toContain(`refresh ${LOCAL}`);
    expect(record()).toMatchObject({ phase: "CONNECTED", detail: "Session refreshed securely.", lastConnectedAt: connectedAtText });
  });

  const endings: [string, () => unknown, string][] = [
    ["a 401", () => refused(401), "The controller session expired. Pair this device again."],
    ["a 403", () => refused(403), "The controller session expired. Pair this device again."],
    ["an owner answer", () => sessionAnswer(HOUR, Date.now(), { role: "admin" }), DETAIL.refreshedUnusable],
  ];
  it.each(endings)("ends the session after %s", async (_name, answer, detail) => {
    await connectedAt(LOCAL, 6 * MINUTE);
    world.serve(LOCAL, { refresh: answer() as never });
    await vi.advanceTimersByTimeAsync(MINUTE);
    await settle();
    expect(record()).toMatchObject({ phase: "SESSION_EXPIRED", detail });
    expect(await world.store.held()).toBeNull();
  });

  it("at the expiry shows that it refreshes, and both timers near the end cause one refresh", async () => {
    const answer = deferred<unknown>();
    await connectedAt(LOCAL, 6 * MINUTE);
    world.serve(LOCAL, { refresh: answer });
    await vi.advanceTimersByTimeAsync(6 * MINUTE);
    expect(record()).toMatchObject({ phase: "OFFLINE", detail: "Refreshing the trusted controller session." });
    expect(world.log.filter((line) => line.startsWith("refresh"))).toHaveLength(1);
    answer.resolve(sessionAnswer(HOUR));
    await settle();
    expect(record().phase).toBe("CONNECTED");
  });

  it("with the PC clock an hour ahead refreshes five minutes before the end of the server lifetime", async () => {
    world.serverClockOffsetMs = -HOUR;
    world.serve(LOCAL);
    await start();
    await controller.pair({ endpoint: LOCAL, pin: "123456", displayName: "PC" });
    world.log.length = 0;
    await vi.advanceTimersByTimeAsync(55 * MINUTE - 1);
    expect(world.log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(world.log[0]).toBe(`refresh ${LOCAL}`);
  });
});

describe("OFFLINE loop", () => {
  async function offlineAt(endpoint: string): Promise<void> {
    world.serve(endpoint, { probe: refused(500, "Broken.") });
    await world.store.write(storedSession(endpoint, 10 * HOUR));
    await start();
    expect(record().phase).toBe("OFFLINE");
    world.log.length = 0;
  }

  const probesAt = () => world.log.filter((line) => line.startsWith("probe")).length;

  it("retries after 10, 10, 20, 30 and 30 seconds, and at once on focus", async () => {
    await offlineAt(LOCAL);
    const waits = [10_000, 10_000, 20_000, 30_000, 30_000];
    for (const [i, wait] of waits.entries()) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(probesAt()).toBe(i);
      await vi.advanceTimersByTimeAsync(1);
      expect(probesAt()).toBe(i + 1);
    }
    world.emit("focus");
    await settle();
    expect(probesAt()).toBe(6);
    world.serve(LOCAL, { probe: undefined });
    world.emit("online");
    await settle();
    expect(record()).toMatchObject({ phase: "CONNECTED", detail: "Recovered controller connection." });
    expect(world.log).toContain("refetch");
  });

  it("on the controller Wi-Fi moves a remote session to the access point and remembers the remote endpoint", async () => {
    await offlineAt(INTERNET);
    world.network = { ...world.network, isControllerWifi: true, ssid: "KestrelVane-Controllers" };
    world.serve(AP_ORIGIN_8443);
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();
    expect(record()).toMatchObject({ mode: "LOCAL", phase: "CONNECTED", endpoint: AP_ORIGIN_8443, detail: "Recovered on Local Network (10.42.0.1)." });
    expect(await world.store.held()).toMatchObject({ endpoint: AP_ORIGIN_8443, remoteEndpoint: INTERNET });
  });

  it("already on the access point only probes", async () => {
    world.network = { ...world.network, isControllerWifi: true };
    await offlineAt(AP_ORIGIN_8443);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(world.log).toEqual([`probe ${AP_ORIGIN_8443}`]);
  });

  it("answers a 401 with a refresh, which ends the session only when refused", async () => {
    await offlineAt(LOCAL);
    world.serve(LOCAL, { probe: refused(401), refresh: refused(500) });
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();
    expect(world.log).toContain(`refresh ${LOCAL}`);
    expect(record()).toMatchObject({ phase: "OFFLINE", detail: DETAIL.refreshUnavailable });
    world.serve(LOCAL, { refresh: refused(403) });
    world.emit("focus");
    await settle();
    expect(record()).toMatchObject({ phase: "SESSION_EXPIRED", detail: "The controller session expired. Pair this device again." });
  });
});

describe("prefer-local check", () => {
  it.each(["timer", "focus"])("moves a remote connection to the LAN after joining it (%s)", async (trigger) => {
    world.serve(LOCAL);
    await connectedAt(INTERNET);
    world.log.length = 0;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(record().endpoint).toBe(INTERNET);
    expect(world.log).toEqual([]);
    world.network = { ...world.network, ipv4Addresses: ["192.168.100.77"], hasControllerSubnet: true };
    if (trigger === "focus") world.emit("focus");
    else await vi.advanceTimersByTimeAsync(20_000);
    await settle();
    expect(record()).toMatchObject({ mode: "LOCAL", endpoint: LOCAL, detail: "Switched to preferred Local Network (192.168.100.155)." });
    expect(await world.store.held()).toMatchObject({ endpoint: LOCAL, remoteEndpoint: INTERNET });
  });

  it("leaves a pinned remote connection alone; once OFFLINE the loop still moves it to the LAN", async () => {
    world.serve(LOCAL);
    world.serve(MAINTENANCE);
    await connectedAt(INTERNET);
    await controller.switchEndpoint(MAINTENANCE);
    expect(record()).toMatchObject({ endpoint: MAINTENANCE, detail: "Connected using the existing trusted session." });
    world.network = { ...world.network, ipv4Addresses: ["192.168.100.77"], hasControllerSubnet: true };
    world.emit("focus");
    await vi.advanceTimersByTimeAsync(40_000);
    expect(record().endpoint).toBe(MAINTENANCE);

    world.serve(MAINTENANCE, { probe: refused(500, "Broken.") });
    await controller.reconnect();
    expect(record()).toMatchObject({ phase: "OFFLINE", endpoint: MAINTENANCE });
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();
    expect(record()).toMatchObject({ mode: "LOCAL", endpoint: LOCAL, detail: "Recovered on Local Network (192.168.100.155)." });
  });
});

describe("endpoint moves", () => {
  it("switchEndpoint puts back the record and explains a failure, keeping the session", async () => {
    await connectedAt(LOCAL);
    const before = record();
    world.down(INTERNET);
    await expect(controller.switchEndpoint(INTERNET)).rejects.toThrow(
      "Remote address is unreachable. Check your Internet or Tailscale connection, or click Use local network when near the controller.",
    );
    expect(record()).toEqual(before);
    expect((await world.store.held())?.endpoint).toBe(LOCAL);
  });

  it("switchEndpoint moves a session near its end without refreshing it", async () => {
    world.serve(INTERNET);
    await connectedAt(LOCAL, 10 * MINUTE);
    const token = service().token;
    world.log.length = 0;
    await controller.switchEndpoint(INTERNET);
    expect(world.log.filter((line) => !line.startsWith("cache"))).toEqual([`probe ${INTERNET}`]);
    expect(service().token).toBe(token);
    expect(await world.store.held()).toMatchObject({ endpoint: INTERNET, localEndpoint: LOCAL, accessToken: token });
  });

  it("refuses to move without a session or while a refresh runs", async () => {
    await start();
    await expect(controller.connectLocalNetwork()).rejects.toThrow("Pair this device before changing its connection.");
    controller.stop();
    world = new FakeWorld();
    const answer = deferred<unknown>();
    await connectedAt(LOCAL, 6 * MINUTE);
    world.serve(LOCAL, { refresh: answer });
    await vi.advanceTimersByTimeAsync(MINUTE);
    await expect(controller.connectLocalNetwork()).rejects.toThrow("The session is refreshing. Retry shortly.");
    await expect(controller.switchEndpoint(INTERNET)).rejects.toThrow("The session is refreshing. Retry shortly.");
  });

  it("connectLocalNetwork moves the session to the local controller found", async () => {
    world.serve(INTERNET);
    world.serve(LOCAL);
    await connectedAt(INTERNET);
    expect(await controller.connectLocalNetwork()).toBe(LOCAL);
    expect(record()).toMatchObject({ mode: "LOCAL", phase: "CONNECTED", endpoint: LOCAL, detail: "Connected locally (192.168.100.155) without Internet or Tailscale." });
    expect(await world.store.held()).toMatchObject({ endpoint: LOCAL, remoteEndpoint: INTERNET });
  });

  it("connectLocalNetwork ends the session on a 401 and otherwise offers the Wi-Fi assist", async () => {
    await connectedAt(INTERNET);
    const before = record();
    await expect(controller.connectLocalNetwork()).rejects.toBeInstanceOf(LocalWifiAssistError);
    expect(record()).toEqual(before);

    world.serve(LOCAL, { probe: refused(401) });
    await expect(controller.connectLocalNetwork()).rejects.toBeInstanceOf(TransportError);
    expect(record()).toMatchObject({ phase: "SESSION_EXPIRED", detail: "The saved session expired or is no longer valid. Pair this device again." });
  });
});

describe("a reconnect and a failing endpoint move that overlap", () => {
  const moves = [
    ["switchEndpoint", () => controller.switchEndpoint(INTERNET)],
    ["connectLocalNetwork", () => controller.connectLocalNetwork()],
  ] as const;

  /** Connected at LOCAL; the next probes there wait for `answer`, and no other controller answers. */
  async function reconnectWaiting(answer: ReturnType<typeof deferred<void>>): Promise<{ reconnecting: Promise<void> }> {
    await connectedAt(LOCAL);
    world.serve(LOCAL, { probe: answer });
    world.controller(LOCAL).ready = false;
    const reconnecting = controller.reconnect();
    await settle();
    expect(record()).toMatchObject({ phase: "RECONNECTING", detail: DETAIL.reconnecting });
    // Wrapped, since an async function would wait for a promise it returns.
    return { reconnecting };
  }

  it.each(moves)("reconnect, then %s failing: the reconnect the move overtook is finished", async (_name, move) => {
    const answer = deferred<void>();
    const { reconnecting } = await reconnectWaiting(answer);
    await expect(move()).rejects.toThrow();
    answer.resolve();
    await reconnecting;
    await settle();
    expect(record()).toMatchObject({ phase: "CONNECTED", endpoint: LOCAL, detail: "Connection restored." });
    expect(service().controllerUrl).toBe(LOCAL);
  });

  it.each(moves)("reconnect, then %s failing, the controller silent: OFFLINE, and the loop brings it back", async (_name, move) => {
    const answer = deferred<void>();
    const { reconnecting } = await reconnectWaiting(answer);
    await expect(move()).rejects.toThrow();
    answer.reject(unreachable());
    await reconnecting;
    await settle();
    expect(record()).toMatchObject({ phase: "OFFLINE", endpoint: LOCAL });
    world.serve(LOCAL, { probe: undefined });
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();
    expect(record()).toMatchObject({ phase: "CONNECTED", endpoint: LOCAL, detail: "Recovered controller connection." });
  });

  it("switchEndpoint, then reconnect: the reconnect leaves the running move to settle the record", async () => {
    await connectedAt(LOCAL);
    const before = record();
    const moveAnswer = deferred<void>();
    world.serve(INTERNET, { probe: moveAnswer });
    const moving = controller.switchEndpoint(INTERNET);
    await settle();
    expect(record()).toMatchObject({ phase: "RECONNECTING", detail: "Checking the selected controller connection." });
    world.log.length = 0;
    await controller.reconnect();
    expect(record()).toMatchObject({ phase: "RECONNECTING", detail: "Checking the selected controller connection." });
    expect(world.log.filter((line) => line.startsWith("probe"))).toEqual([]);

    moveAnswer.reject(unreachable());
    await expect(moving).rejects.toThrow();
    await settle();
    expect(record()).toEqual(before);
    expect(service().controllerUrl).toBe(LOCAL);
  });
});

describe("findLocalEndpoint", () => {
  it("asks before switching Wi-Fi and runs no Wi-Fi command when declined", async () => {
    world.network = { ...world.network, savedControllerProfile: "Tank-AP" };
    world.confirmAnswer = false;
    await start();
    const error = await controller.findLocalEndpoint("").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(LocalWifiAssistError);
    expect((error as Error).message).toBe('Automatic Wi-Fi switch to "Tank-AP" was cancelled. Connect manually using Open Wi-Fi Settings, then retry.');
    expect(world.confirmations).toEqual([
      'Switch Windows Wi-Fi to "Tank-AP" to connect directly to the KestrelVane Raspberry Pi without Internet or Tailscale?',
    ]);
    expect(world.wifiConnects).toEqual([]);
  });

  it("after a switch discovers at most twice, 750 ms apart", async () => {
    world.network = { ...world.network, hasProvisionedPassword: true };
    await start();
    world.log.length = 0;
    const found = controller.findLocalEndpoint(null).catch((e: unknown) => e);
    await settle();
    const rounds = () => world.log.filter((line) => line === `ready? ${LOCAL}`).length;
    expect(world.wifiConnects).toEqual(["KestrelVane-Controllers"]);
    expect(rounds()).toBe(2);
    await vi.advanceTimersByTimeAsync(749);
    expect(rounds()).toBe(2);
    world.serve(LOCAL);
    await vi.advanceTimersByTimeAsync(1);
    expect(await found).toBe(LOCAL);
    expect(rounds()).toBe(3);
  });

  it("says why no controller answered when Windows has no network state", async () => {
    world.network = { ...world.network, available: false };
    await start();
    await expect(controller.findLocalEndpoint("")).rejects.toMatchObject({
      name: "LocalWifiAssistError",
      showWifiAssist: true,
      ssid: "KestrelVane-Controllers",
      message: "No local Raspberry Pi controller was found at 10.42.0.1:8443, kestrelvane-hub.local:8443, or 192.168.100.155:8443.",
    });
  });
});

describe("late results after the session ended", () => {
  it("a recovery that finishes after disconnect neither stores nor adopts the session", async () => {
    const probe = deferred<void>();
    world.serve(LOCAL, { probe: refused(502) });
    await world.store.write(storedSession(LOCAL, 10 * HOUR));
    await start();
    expect(record().phase).toBe("OFFLINE");
    world.serve(INTERNET, { probe });
    const tried = world.clientsAt(INTERNET).length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(world.clientsAt(INTERNET)).toHaveLength(tried + 1);
    await controller.disconnect();
    probe.resolve();
    await settle();
    expect(await world.store.held()).toBeNull();
    expect(record().phase).toBe("UNCONFIGURED");
    expect(snapshot().service).toBeNull();
    expect(world.clientsAt(INTERNET).at(-1)?.token).toBeNull();
  });

  it("a restore that finishes after disconnect leaves the console unpaired", async () => {
    const probe = deferred<void>();
    world.serve(LOCAL, { probe });
    await world.store.write(storedSession(LOCAL, HOUR));
    controller = world.controllerFor();
    controller.start();
    await settle();
    await controller.disconnect();
    probe.resolve();
    await settle();
    expect(record().phase).toBe("UNCONFIGURED");
    expect(snapshot()).toMatchObject({ service: null, sessionValidated: false, booting: false });
  });

  it("a reconnect that finishes after disconnect changes nothing", async () => {
    await connectedAt(LOCAL);
    const probe = deferred<void>();
    world.serve(LOCAL, { probe });
    const reconnecting = controller.reconnect();
    await settle();
    await controller.disconnect();
    probe.reject(refused(502));
    await reconnecting;
    expect(record().phase).toBe("UNCONFIGURED");
    expect(world.clientsAt(INTERNET)).toHaveLength(0);
    expect(await world.store.held()).toBeNull();
  });

  it("a refresh answered after disconnect does not write the new session back", async () => {
    const answer = deferred<unknown>();
    await connectedAt(LOCAL, 6 * MINUTE);
    world.serve(LOCAL, { refresh: answer });
    await vi.advanceTimersByTimeAsync(MINUTE);
    await controller.disconnect();
    answer.resolve(sessionAnswer(HOUR));
    await settle();
    expect(await world.store.held()).toBeNull();
    expect(record().phase).toBe("UNCONFIGURED");
  });

  it("a guarded move the table forbids is dropped and the record kept", async () => {
    await start();
    const before = record();
    expect(controller.guardedMove("CONNECTED", "Recovered controller connection.")).toBe(false);
    expect(record()).toBe(before);
  });
});
