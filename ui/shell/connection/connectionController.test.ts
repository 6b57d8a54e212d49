// Steps that finish after the session they served has ended, played in the
// fake world: none of them may bring that session back.
import { describe, expect, it, vi } from "vitest";
import { INTERNET, deferred, refused, sessionAnswer, storedSession } from "../testSupport/connectionWorld";
import {
  HOUR,
  LOCAL,
  MINUTE,
  connectedAt,
  controller,
  freshController,
  record,
  settle,
  snapshot,
  start,
  useControllerHarness,
  world,
} from "../testSupport/controllerHarness";

useControllerHarness();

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
    freshController();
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
