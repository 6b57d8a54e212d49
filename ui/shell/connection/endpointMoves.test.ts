// The endpoint moves and local discovery, played in the fake world.
import { describe, expect, it, vi } from "vitest";
import { TransportError } from "../../client/errors";
import { ConnectionCore } from "./connectionCore";
import { DETAIL } from "./connectionDetails";
import { LocalWifiAssistError } from "./localNetwork";
import { INTERNET, deferred, refused, unreachable } from "../testSupport/connectionWorld";
import {
  LOCAL,
  MINUTE,
  connectedAt,
  controller,
  freshWorld,
  record,
  service,
  settle,
  snapshot,
  start,
  useControllerHarness,
  world,
} from "../testSupport/controllerHarness";

useControllerHarness();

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
    freshWorld();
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

  it("connectLocalNetwork refused with a 401 puts nothing back, even when the expiry leaves the generation where it was", async () => {
    // The expiry moves the generation as well, which alone would stop a late
    // put-back; held still here, the refusal itself must end the move.
    const expire = ConnectionCore.prototype.expireSession;
    vi.spyOn(ConnectionCore.prototype, "expireSession").mockImplementation(function (this: ConnectionCore, detail: string) {
      const held = vi.spyOn(this, "nextGeneration").mockImplementation(() => this.generation);
      try {
        return expire.call(this, detail);
      } finally {
        held.mockRestore();
      }
    });
    world.serve(INTERNET);
    await connectedAt(INTERNET);
    const generation = controller.generation;
    world.serve(LOCAL, { probe: refused(401) });
    world.log.length = 0;

    await expect(controller.connectLocalNetwork()).rejects.toBeInstanceOf(TransportError);
    await settle();
    expect(controller.generation).toBe(generation + 1);
    expect(record()).toMatchObject({ phase: "SESSION_EXPIRED", endpoint: null, detail: DETAIL.localExpired });
    expect(snapshot()).toMatchObject({ service: null, sessionValidated: false });
    expect(await world.store.held()).toBeNull();
    expect(world.log.filter((line) => line.startsWith("probe"))).toEqual([`probe ${LOCAL}`]);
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
