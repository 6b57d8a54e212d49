// The session refresh and its timers, played in the fake world.
import { describe, expect, it, vi } from "vitest";
import { DETAIL } from "./connectionDetails";
import { deferred, refused, sessionAnswer } from "../testSupport/connectionWorld";
import {
  HOUR,
  LOCAL,
  MINUTE,
  connectedAt,
  controller,
  record,
  settle,
  start,
  useControllerHarness,
  world,
} from "../testSupport/controllerHarness";

useControllerHarness();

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
