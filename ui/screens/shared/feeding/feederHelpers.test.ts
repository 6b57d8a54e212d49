import { describe, expect, it, vi } from "vitest";
import { TransportError } from "../../../client/errors";
import { FeedRequestHeldError, feedRequestHeldMessage } from "../../../client/feeder";
import { localTimeOfDay, localTimeOfDayOrDate } from "../../../shell/localTime";
import type { PulseFeederStatus } from "../../../client/feederChecks";
import { feedExecution, feedPreview, feederStatus } from "../testSupport/feederSamples";
import {
  LAST_KNOWN_WEIGHT_MS,
  canFeedNow,
  describeFeederBlock,
  describeFeederError,
  formatGrams,
  formatWeightCapturedTime,
  lastKnownHoldRemainingMs,
  parseFeedAmount,
  previewGrams,
  stampWeightReceipt,
  type FeedNowCheck,
} from "./feederHelpers";

const status = feederStatus;

const PREVIEW = feedPreview();

describe("formatGrams", () => {
  it.each([
    [12.25, "12.3 g"],
    [0.04, "0.0 g"],
    [-0.04, "0.0 g"],
    [0.05, "0.1 g"],
    [-1.25, "-1.3 g"],
    [1234.5, "1234.5 g"],
    [7, "7.0 g"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("%d gives %s", (grams, text) => {
    expect(formatGrams(grams)).toBe(text);
  });
});

describe("formatWeightCapturedTime", () => {
  it.each([0, -5, Number.NaN, "123", null])("is empty for %j", (value) => {
    expect(formatWeightCapturedTime(value)).toBe("");
  });
  it("gives a local time with seconds", () => {
    expect(formatWeightCapturedTime(Date.parse("2026-12-13T14:00:07Z"))).toMatch(/07/);
  });
});

describe("lastKnownHoldRemainingMs", () => {
  const WALL = 1_800_000_000_000;
  it.each([
    ["not synced: counts from first receipt", false, WALL - 10_000, 1_000, 31_000, 30_000],
    ["synced: the capture time ends it sooner", true, WALL - 50_000, 1_000, 11_000, 10_000],
    ["synced: the receipt ends it sooner", true, WALL, 1_000, 41_000, 20_000],
    ["over", false, WALL, 1_000, 1_000 + LAST_KNOWN_WEIGHT_MS, 0],
  ])("%s", (_name, wallSynced, capturedAtMs, firstObservedAtMs, monotonicNow, expected) => {
    const record = { weight: "1.0 g", capturedAtMs, firstObservedAtMs, wallSynced };
    expect(lastKnownHoldRemainingMs(record, monotonicNow, WALL)).toBe(expected);
  });
});

describe("stampWeightReceipt", () => {
  it.each([
    ["a usable validity", 2_000, 102_000],
    ["zero", 0, 0],
    ["too long", 5_001, 0],
    ["the longest accepted", 5_000, 105_000],
    ["missing", undefined, 0],
  ])("counts %s from before the request", async (_name, validForMs, expires) => {
    const clock = [100_000, 100_700];
    const stamped = await stampWeightReceipt(
      async () => status({ foodWeight: { status: "READY", capturedAtMs: 1, validForMs: validForMs ?? null } }),
      () => clock.shift() as number,
    );
    expect(stamped.weightReceivedAt).toBe(100_700);
    expect(stamped.weightExpiresAt).toBe(expires);
  });

  it("passes a failed fetch through", async () => {
    const failure = new TransportError(503, "UNAVAILABLE", "down");
    await expect(stampWeightReceipt(() => Promise.reject(failure), () => 0)).rejects.toBe(failure);
  });
});

describe("describeFeederBlock", () => {
  it.each<[string, PulseFeederStatus | null, string]>([
    ["no status", null, "Feeder status unavailable: waiting for the controller service."],
    ["no configuration", status({ configuration: null }), "Save the feeding amounts and limits in Control Admin."],
    ["stepper not ready", status({ stepperRun: { state: "HOMING", reason: "Stepper homing" } }), "Controller not ready: Stepper homing."],
    ["stepper not ready, no reason", status({ stepperRun: { state: "FAULT", reason: "" } }), "Controller not ready: FAULT."],
    [
      "authority in the reason",
      status({ available: false, reason: "Waiting for feeder authority" }),
      "Controller not ready: Waiting for feeder authority",
    ],
    ["stepper then ready", status({ available: false, reason: "Stepper is not ready" }), "Controller not ready: Stepper is not ready"],
    ["safety", status({ available: false, reason: "Emergency stop active" }), "Safety is blocking feeding: Emergency stop active"],
    ["anything else", status({ available: false, reason: "Hopper empty" }), "Hopper empty"],
    ["stepper ready falls through", status({ stepperRun: { state: "READY", reason: "" }, reason: "ok" }), "ok"],
  ])("%s", (_name, input, text) => {
    expect(describeFeederBlock(input)).toBe(text);
  });
});

describe("describeFeederError", () => {
  it.each<[string, unknown, string]>([
    [
      "too small",
      new TransportError(400, "VALIDATION_FAILED", "Needs at least one pulse"),
      "Food amount is too small for the saved conversion to produce one STEP pulse.",
    ],
    [
      "motor limits",
      new TransportError(400, "VALIDATION_FAILED", "Exceeds the Motor Runtime"),
      "Feed amount exceeds motor limits. Reduce the amount or review the saved feeder limits.",
    ],
    [
      "food limit",
      new TransportError(400, "VALIDATION_FAILED", "over budget in the rolling 24 hours"),
      "Feed amount exceeds the configured food limit. Reduce the amount or review feeder settings.",
    ],
    ["safety lock on the controller", new TransportError(423, "SAFETY_LOCKED", "ESP32-5 offline"), "Controller not ready: ESP32-5 offline"],
    ["other safety lock", new TransportError(423, "SAFETY_LOCKED", "Tank drained"), "Tank drained"],
    ["pattern under another code", new TransportError(400, "CONFLICT", "food budget"), "food budget"],
    ["plain error", new Error("Feeding request is already being sent."), "Feeding request is already being sent."],
    ["an error without a message", new TransportError(503, "HTTP_ERROR", ""), "Feeder request failed."],
    ["not an error", "boom", "Feeder request failed."],
    ["code without an error", { code: "VALIDATION_FAILED" }, "Feeder request failed."],
  ])("%s", (_name, error, text) => {
    expect(describeFeederError(error)).toBe(text);
  });

  // A stored time ahead of the clock, or a clock about to pass midnight, may
  // put the time from which Stop Motor clears a request on another day.
  it("says from when Stop Motor can clear a held request, with the date when that is not today", () => {
    const now = new Date(2026, 11, 13, 23, 50, 0).getTime();
    vi.useFakeTimers({ toFake: ["Date"], now });
    try {
      const today = now + 5 * 60_000;
      const tomorrow = now + 20 * 60_000;
      expect(describeFeederError(new FeedRequestHeldError(today))).toBe(feedRequestHeldMessage(localTimeOfDay(today)));
      const text = describeFeederError(new FeedRequestHeldError(tomorrow));
      expect(text).toBe(feedRequestHeldMessage(localTimeOfDayOrDate(tomorrow)));
      expect(text).toContain(new Date(tomorrow).getFullYear().toString());
      expect(text).toContain(localTimeOfDay(tomorrow).replace(/ /g, "\u00a0"));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("parseFeedAmount", () => {
  it.each<[string, number | null]>([
    ["5", 5],
    [" 5.0 ", 5],
    [".5", 0.5],
    ["", null],
    ["   ", null],
    ["0x10", null],
    ["1e3", null],
    ["abc", null],
  ])("%j", (text, grams) => {
    expect(parseFeedAmount(text)).toBe(grams);
  });
});

describe("previewGrams", () => {
  it.each<[string, number | null]>([
    ["5", 5],
    ["5.0", 5],
    ["0", null],
    ["-2", null],
    ["abc", null],
  ])("%j", (text, grams) => {
    expect(previewGrams(text)).toBe(grams);
  });
});

describe("canFeedNow", () => {
  const ready: FeedNowCheck = {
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

  it("allows a feed when everything holds", () => {
    expect(canFeedNow(ready)).toBe(true);
    expect(canFeedNow({ ...ready, amountText: "5.0" })).toBe(true);
    expect(canFeedNow({ ...ready, requireOnline: false, online: false })).toBe(true);
  });

  it.each<[string, Partial<FeedNowCheck>]>([
    ["offline where a connection is needed", { online: false }],
    ["no client", { hasClient: false }],
    ["no status", { status: null }],
    ["no configuration", { status: status({ configuration: null }) }],
    ["sending", { sending: true }],
    ["the last feed's outcome still open", { followUpOpen: true }],
    ["status error", { statusError: "down" }],
    ["empty amount", { amountText: "  " }],
    ["zero amount", { amountText: "0" }],
    ["negative amount", { amountText: "-5" }],
    ["no preview", { preview: null }],
    ["preview of another amount", { amountText: "6" }],
    ["preview of another configuration revision", { preview: { ...PREVIEW, revision: 2 } }],
    ["feeder unavailable", { status: status({ available: false, reason: "Hopper empty" }) }],
    [
      "active execution",
      {
        status: status({
          execution: feedExecution({ executionId: "00000000-0000-0000-0000-000000000000" }),
        }),
      },
    ],
    [
      "pending request of unknown outcome",
      { status: status({ available: false, pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true } }) },
    ],
  ])("refuses: %s", (_name, change) => {
    expect(canFeedNow({ ...ready, ...change })).toBe(false);
  });

  it("judges a pending feed against the revision it was sent with", () => {
    const pending = status({ available: false, pendingRequest: { grams: 5, revision: 2 } });
    expect(canFeedNow({ ...ready, status: pending, preview: { ...PREVIEW, revision: 2 } })).toBe(true);
    expect(canFeedNow({ ...ready, status: pending })).toBe(false);
  });
});
