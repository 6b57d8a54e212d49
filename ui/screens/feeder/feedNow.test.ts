import { describe, expect, it, vi } from "vitest";
import { TransportError } from "../../client/errors";
import { feedPreview, feederStatus } from "./testFixtures";
import type { FeedNowCheck } from "./feederHelpers";
import { feedConfirmationText, runFeedNow, type FeedNowSteps } from "./feedNow";

const PREVIEW = feedPreview({ estimatedGrams: 4.95, requiredPulses: 99 });

const status = feederStatus;

const READY: FeedNowCheck = {
  requireOnline: true,
  online: true,
  hasClient: true,
  status: status(),
  sending: false,
  statusError: "",
  amountText: "5",
  preview: PREVIEW,
};

function steps(overrides: Partial<FeedNowSteps> = {}, state: FeedNowCheck = READY) {
  const log: string[] = [];
  const built: FeedNowSteps = {
    current: () => state,
    confirm: vi.fn((text: string) => {
      log.push(`confirm ${text}`);
      return true;
    }),
    start: vi.fn(async (grams: number, revision: number) => {
      log.push(`start ${grams} ${revision}`);
    }),
    refresh: vi.fn(async () => {
      log.push("refresh");
    }),
    guard: { current: false },
    setSending: (sending) => log.push(`sending ${sending}`),
    setActionError: (text) => log.push(`error ${text}`),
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
      "start 5 3",
      "refresh",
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
    const start = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const { built } = steps({ start });
    const first = runFeedNow(built);
    expect(await runFeedNow(built)).toBe("refused");
    release();
    expect(await first).toBe("sent");
    expect(start).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the feed fails", "start"],
    ["the status read after it fails", "refresh"],
  ])("reports the error when %s and clears the flags", async (_name, failing) => {
    const failure = new TransportError(400, "VALIDATION_FAILED", "over the rolling 24 hours budget");
    const { built, log } = steps({ [failing]: vi.fn(async () => Promise.reject(failure)) });
    expect(await runFeedNow(built)).toBe("failed");
    expect(log).toContain("error Feed amount exceeds the configured food limit. Reduce the amount or review feeder settings.");
    expect(log.at(-1)).toBe("sending false");
    expect(built.guard.current).toBe(false);
  });

  it("writes the preview's values plainly", () => {
    expect(feedConfirmationText({ ...PREVIEW, estimatedGrams: 12, requiredPulses: 240 })).toBe("Feed an estimated 12 g using 240 STEP pulses?");
  });
});
