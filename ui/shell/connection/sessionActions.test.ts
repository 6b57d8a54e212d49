// Pairing, disconnect and reconnect, played in the fake world.
import { describe, expect, it, vi } from "vitest";
import { TransportError } from "../../client/errors";
import { DETAIL } from "./connectionDetails";
import type { ConnectionPhase } from "./connectionState";
import { INTERNET, MAINTENANCE, deferred, refused, sessionAnswer, storedSession, unreachable } from "../testSupport/connectionWorld";
import {
  HOUR,
  LOCAL,
  MINUTE,
  connectedAt,
  controller,
  phases,
  record,
  service,
  settle,
  snapshot,
  start,
  useControllerHarness,
  world,
} from "../testSupport/controllerHarness";

useControllerHarness();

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
