// The OFFLINE loop and the prefer-local check, played in the fake world.
import { describe, expect, it, vi } from "vitest";
import { AP_ORIGIN_8443 } from "../../client/origins";
import { DETAIL } from "./connectionDetails";
import { INTERNET, MAINTENANCE, refused, storedSession } from "../testSupport/connectionWorld";
import { HOUR, LOCAL, connectedAt, controller, record, settle, start, useControllerHarness, world } from "../testSupport/controllerHarness";

useControllerHarness();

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
