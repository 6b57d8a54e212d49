// What the connection counts as a network failure, which alone sets off a
// recovery. A large answer that the page could not take in within its own
// limit is none: the controller answered. Played in the fake world, the
// failing probe made by the real client over the host's bridge script.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient } from "../../client/controllerClient";
import { TransportError } from "../../client/errors";
import { ANSWER_COPY_TIMEOUT_MESSAGE } from "../../client/nativeBridge";
import { installPageBridge, stubSlowScheme } from "../../client/testSupport/pageBridge";
import { isNetworkFailure } from "./connectionCore";
import { INTERNET, refused, storedSession, unreachable } from "../testSupport/connectionWorld";
import { HOUR, LOCAL, MINUTE, connectedAt, controller, freshController, record, settle, start, useControllerHarness, world } from "../testSupport/controllerHarness";

useControllerHarness();

describe("isNetworkFailure", () => {
  it.each([
    ["no answer", true, unreachable()],
    ["the controller's time-out", true, new TransportError(0, "TIMEOUT", "KestrelVane did not respond within 10 seconds.")],
    ["a refused certificate", true, new TransportError(0, "TLS_UNTRUSTED", "Untrusted.")],
    ["an answer that is no CSV", true, new TransportError(0, "INVALID_CSV", "The controller did not return a CSV file.")],
    ["a gateway without its controller", true, refused(502)],
    ["a failed web fetch", true, new TypeError("Failed to fetch")],
    ["an answer the page could not take in in time", false, new TransportError(0, "ANSWER_COPY_TIMEOUT", ANSWER_COPY_TIMEOUT_MESSAGE)],
    ["a refusal", false, refused(500)],
    ["an answer the client refused", false, new Error("Invalid controller response or request.")],
  ] as const)("%s: %s", (_, expected, error) => {
    expect(isNetworkFailure(error)).toBe(expected);
  });
});

describe("a large answer the page could not take in within its limit", () => {
  // The host's answer to every call comes after a second, its body parked
  // and taken in a part every 20 s: the page's copy runs past its limit.
  const parked = new Map<string, Uint8Array>();
  const asked: string[] = [];
  let tickets = 0;
  beforeAll(() => {
    installPageBridge((call) => {
      const { args } = JSON.parse(call) as { args: { req: { url: string } } };
      const ticket = `state-${++tickets}`;
      parked.set(ticket, new Uint8Array(200_000).fill(0x20));
      const value = { status: 200, statusText: "OK", headers: [["content-type", "application/json"]], bodyBase64: { __kvParked: ticket }, url: args.req.url };
      return new Promise((resolve) => setTimeout(() => resolve(JSON.stringify({ ok: true, value })), 1_000));
    });
  });
  beforeEach(() => stubSlowScheme(parked, asked, () => 20_000));
  afterEach(() => {
    vi.unstubAllGlobals();
    parked.clear();
    asked.length = 0;
    tickets = 0;
  });

  /** The probe of the held controller: the real client's, taken in slowly, or none at all. */
  function probeFails(how: "answered, taken in too slowly" | "no answer") {
    if (how === "no answer") {
      world.down(LOCAL);
      return;
    }
    const client = new ControllerClient(LOCAL);
    client.setAccessToken("session-token");
    world.serve(LOCAL, { probe: () => client.probe() });
  }

  // Each step, and the sentence it leaves the record with when no recovery follows.
  const entries: [string, (how: "answered, taken in too slowly" | "no answer") => Promise<void>, string][] = [
    [
      "the start-up restore",
      async (how) => {
        world.serve(LOCAL);
        probeFails(how);
        await world.store.write(storedSession(LOCAL, 10 * HOUR));
        freshController().start();
      },
      ANSWER_COPY_TIMEOUT_MESSAGE,
    ],
    [
      "reconnect",
      async (how) => {
        await connectedAt(LOCAL, 10 * HOUR);
        probeFails(how);
        void controller.reconnect();
      },
      ANSWER_COPY_TIMEOUT_MESSAGE,
    ],
    [
      "the OFFLINE loop",
      async (how) => {
        world.serve(LOCAL, { probe: refused(500, "Broken.") });
        await world.store.write(storedSession(LOCAL, 10 * HOUR));
        await start();
        expect(record().phase).toBe("OFFLINE");
        probeFails(how);
      },
      // The loop keeps the sentence it went OFFLINE with.
      "Broken.",
    ],
  ];

  it.each(entries)("sets off no recovery in %s", async (_, begin, detail) => {
    world.serve(INTERNET);
    await begin("answered, taken in too slowly");
    await vi.advanceTimersByTimeAsync(2 * MINUTE);
    await settle();
    // The page gave up on the answer it took in too slowly, and looked for the controller nowhere else.
    expect(asked).toContain("DELETE state-1");
    expect(world.clientsAt(INTERNET)).toHaveLength(0);
    expect(world.log.filter((line) => !line.startsWith(`probe ${LOCAL}`))).toEqual([]);
    expect(record()).toMatchObject({ phase: "OFFLINE", endpoint: LOCAL, detail });
  });

  it.each(entries)("while no answer in %s finds the controller at its remote endpoint", async (_, begin) => {
    world.serve(INTERNET);
    await begin("no answer");
    await vi.advanceTimersByTimeAsync(2 * MINUTE);
    await settle();
    expect(record()).toMatchObject({ phase: "CONNECTED", endpoint: INTERNET });
  });
});
