import { afterEach, describe, expect, it, vi } from "vitest";
import { ControllerClient } from "../../../client/controllerClient";
import { TransportError } from "../../../client/errors";
import type { FeedExecution } from "../../../client/feederChecks";
import type { FeedStartResult } from "../../../client/feeder";
import { FeedNotSentError, PENDING_FEED_STORAGE_KEY } from "../../../client/pendingFeed";
import { installFakeFetch, json } from "../../../client/testSupport/fakeFetch";
import { feedExecution, feedPreview, feederStatus } from "../testSupport/feederSamples";
import type { FeedNowCheck } from "./feederHelpers";
import { EARLIER_FEED_FOLLOWED_UP, FEED_SENT_STATE_UNREAD, feedConfirmationText, runFeedNow, type FeedNowSteps } from "./feedNow";

const PREVIEW = feedPreview({ estimatedGrams: 4.95, requiredPulses: 99 });

const status = feederStatus;

/** A start that sent its feed and got this receipt. */
const sent = (receipt: FeedExecution): FeedStartResult => ({ receipt, fromEarlierRequest: false });

const READY: FeedNowCheck = {
  requireOnline: true,
  online: true,
  hasClient: true,
  status: status(),
  sending: false,
  statusError: "",
  amountText: "5",
  preview: PREVIEW,
  followUpOpen: false,
};

function steps(overrides: Partial<FeedNowSteps> = {}, state: FeedNowCheck = READY) {
  const log: string[] = [];
  const built: FeedNowSteps = {
    current: () => state,
    confirm: vi.fn((text: string) => {
      log.push(`confirm ${text}`);
      return true;
    }),
    start: vi.fn(async (grams: number, revision: number): Promise<FeedStartResult> => {
      log.push(`start ${grams} ${revision}`);
      return sent(feedExecution());
    }),
    refresh: vi.fn(async () => {
      log.push("refresh");
    }),
    guard: { current: false },
    setSending: (sending) => log.push(`sending ${sending}`),
    setActionError: (text) => log.push(`error ${text}`),
    followUp: {
      begin: () => log.push("follow"),
      end: (open) => log.push(open ? `open ${open.text} | ${open.settled?.status ?? "-"}` : "followed"),
    },
    ...overrides,
  };
  return { built, log };
}

describe("runFeedNow", () => {
  it("confirms the preview, sends once and reads the status", async () => {
    const { built, log } = steps();
    expect(await runFeedNow(built)).toBe("sent");
    expect(log).toEqual([
      "confirm Feed an estimated 4.95 g using 99 STEP pulses?",
      "sending true",
      "error ",
      "follow",
      "start 5 3",
      "refresh",
      "followed",
      "sending false",
    ]);
    expect(built.guard.current).toBe(false);
  });

  it("sends a pending feed against the revision it was stored with", async () => {
    const pending = { ...READY, status: status({ available: false, pendingRequest: { grams: 5, revision: 2 } }), preview: { ...PREVIEW, revision: 2 } };
    const { built, log } = steps({}, pending);
    expect(await runFeedNow(built)).toBe("sent");
    expect(log).toContain("start 5 2");
  });

  it.each<[string, Partial<FeedNowCheck>]>([
    ["offline", { online: false }],
    ["status error", { statusError: "down" }],
    ["no preview", { preview: null }],
    ["preview for another amount", { amountText: "6" }],
    ["unknown outcome", { status: status({ available: false, pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true } }) }],
  ])("refuses at the click without asking: %s", async (_name, change) => {
    const { built, log } = steps({}, { ...READY, ...change });
    expect(await runFeedNow(built)).toBe("refused");
    expect(log).toEqual([]);
  });

  it("refuses while a feed is in flight", async () => {
    const { built, log } = steps({ guard: { current: true } });
    expect(await runFeedNow(built)).toBe("refused");
    expect(log).toEqual([]);
  });

  it("sends nothing when the operator declines", async () => {
    const { built, log } = steps({ confirm: () => false });
    expect(await runFeedNow(built)).toBe("declined");
    expect(log).toEqual([]);
  });

  it.each<[string, Partial<FeedNowCheck>]>([
    ["the connection dropped", { online: false }],
    ["an execution started elsewhere", { status: status({ available: false, pendingRequest: { grams: 5, revision: 3 }, execution: { executionId: "11111111-2222-3333-4444-555555555555", status: "running", measuredGrams: null, requestedGrams: 5, reason: "", stopConfirmed: false, startedAt: "2026-12-13T14:00:00Z", completedAt: null, requiredPulses: 99, emittedPulses: 1 } }) }],
    ["the amount changed", { amountText: "7" }],
    ["a new preview replaced the confirmed one", { preview: { ...PREVIEW } }],
    ["the configuration changed", { status: status({ configuration: { revision: 4, calibrationGrams: 1, calibrationPulses: 1 } }) }],
  ])("checks again after the confirmation: %s", async (_name, change) => {
    let state = READY;
    const { built, log } = steps({
      current: () => state,
      confirm: () => {
        state = { ...READY, ...change };
        return true;
      },
    });
    expect(await runFeedNow(built)).toBe("refused");
    expect(log).toEqual([]);
  });

  it("a second click during the send does nothing", async () => {
    let release!: () => void;
    const start = vi.fn(() => new Promise<FeedStartResult>((resolve) => (release = () => resolve(sent(feedExecution())))));
    const { built } = steps({ start });
    const first = runFeedNow(built);
    expect(await runFeedNow(built)).toBe("refused");
    release();
    expect(await first).toBe("sent");
    expect(start).toHaveBeenCalledTimes(1);
  });

  it.each<[string, unknown]>([
    ["the controller", new TransportError(400, "VALIDATION_FAILED", "over the rolling 24 hours budget")],
    ["the client, before sending", new FeedNotSentError("Feeding request is already being sent.")],
  ])("a feed refused by %s: its text as the action error, nothing to follow", async (_name, failure) => {
    const { built, log } = steps({ start: vi.fn(async () => Promise.reject(failure)) });
    expect(await runFeedNow(built)).toBe("failed");
    const text = failure instanceof TransportError ? "Feed amount exceeds the configured food limit. Reduce the amount or review feeder settings." : "Feeding request is already being sent.";
    expect(log.slice(-3)).toEqual(["followed", `error ${text}`, "sending false"]);
    expect(built.guard.current).toBe(false);
  });

  it.each<[string, unknown, string]>([
    ["a lost answer", new TransportError(0, "TIMEOUT", "KestrelVane did not respond within 10 seconds."), "KestrelVane did not respond within 10 seconds."],
    ["a failing gateway", new TransportError(502, "HTTP_ERROR", "Bad Gateway"), "Bad Gateway"],
    ["a receipt that breaks the rules", new Error("Invalid pulse-feeding execution from controller."), "Invalid pulse-feeding execution from controller."],
  ])("a feed that may have left despite %s is followed up, not reported as failed", async (_name, failure, text) => {
    const { built, log } = steps({ start: vi.fn(async () => Promise.reject(failure)) });
    expect(await runFeedNow(built)).toBe("failed");
    expect(log.slice(-2)).toEqual([`open ${text} Feed outcome unknown. Checking the original request. | -`, "sending false"]);
    expect(log.some((entry) => entry.startsWith("error ") && entry !== "error ")).toBe(false);
    expect(built.guard.current).toBe(false);
  });

  it.each<[string, FeedExecution, string]>([
    ["still running", feedExecution(), "-"],
    ["already over", feedExecution({ status: "completed", emittedPulses: 100, stopConfirmed: true, completedAt: "2026-12-13T14:00:05Z" }), "completed"],
  ])("a sent feed whose status read fails says it was sent (%s)", async (_name, receipt, settled) => {
    const { built, log } = steps({
      start: vi.fn(async () => sent(receipt)),
      refresh: vi.fn(async () => Promise.reject(new TransportError(0, "OFFLINE", "KestrelVane is unreachable."))),
    });
    expect(await runFeedNow(built)).toBe("failed");
    expect(log.slice(-2)).toEqual([`open ${FEED_SENT_STATE_UNREAD} | ${settled}`, "sending false"]);
    expect(log).not.toContain("error KestrelVane is unreachable.");
  });

  describe("with the feeder client holding an earlier request", () => {
    const BASE = "https://10.42.0.1:8443";
    afterEach(() => {
      vi.unstubAllGlobals();
      localStorage.clear();
    });

    const COMPLETED = feedExecution({ status: "completed", emittedPulses: 100, stopConfirmed: true, completedAt: "2026-12-13T14:00:05Z", estimatedGrams: 5 });
    const ENDED = "No new feed was sent; the earlier feeding request had already ended. Last feed completed · 5 g estimated";

    it.each<[string, FeedExecution, boolean, string[]]>([
      ["still running, and the read after it works", feedExecution(), false, ["followed", `error ${EARLIER_FEED_FOLLOWED_UP}`, "sending false"]],
      ["still running, and the read after it fails", feedExecution(), true, [`open ${EARLIER_FEED_FOLLOWED_UP} | -`, "sending false"]],
      // Its record is gone with that answer: nothing is being followed up any more.
      ["already over, and the read after it works", COMPLETED, false, ["followed", `error ${ENDED}`, "sending false"]],
      ["already over, and the read after it fails", COMPLETED, true, ["followed", `error ${ENDED}`, "sending false"]],
    ])("a press sends nothing and says what became of the earlier request: %s", async (_name, receipt, readFails, ending) => {
      const api = installFakeFetch();
      const client = new ControllerClient(BASE);
      client.setAccessToken("session-token");
      const key = "6a1c2e3f-4b5d-4e6f-8a7b-9c0d1e2f3a4b";
      localStorage.setItem(
        PENDING_FEED_STORAGE_KEY,
        JSON.stringify({ key, grams: 5, revision: 3, scope: BASE, requestedAt: "2026-12-13T08:00:00.000Z", eventId: null }),
      );
      api.on("GET", `/api/v1/feeder/requests/${key}`, () => json(receipt));
      const { built, log } = steps({
        start: (grams, revision) => client.feederApi.start(grams, revision),
        refresh: readFails ? vi.fn(async () => Promise.reject(new Error("KestrelVane is unreachable."))) : vi.fn(async () => undefined),
      });
      await runFeedNow(built);
      expect(api.requests.filter((request) => request.path === "/api/v1/feeder/feed-now")).toHaveLength(0);
      expect(log.slice(-ending.length)).toEqual(ending);
    });
  });

  it("writes the preview's values plainly", () => {
    expect(feedConfirmationText({ ...PREVIEW, estimatedGrams: 12, requiredPulses: 240 })).toBe("Feed an estimated 12 g using 240 STEP pulses?");
  });
});
