// The start-up restore of the stored session, played in the fake world.
import { describe, expect, it, vi } from "vitest";
import { AP_ORIGIN_8443 } from "../../client/origins";
import { DETAIL } from "./connectionDetails";
import { INTERNET, MAINTENANCE, refused, storedSession } from "../testSupport/connectionWorld";
import {
  HOUR,
  LOCAL,
  MINUTE,
  connectedAt,
  controller,
  freshWorld,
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

    freshWorld();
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
