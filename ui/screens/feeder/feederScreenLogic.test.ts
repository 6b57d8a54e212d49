import { describe, expect, it } from "vitest";
import type { FeedExecution, FeedPreview, PulseFeederStatus } from "../../client/feederChecks";
import { applyAmountDefault } from "../shared/feeding/feederHelpers";
import { feedExecution, feedPreview, RUNNING_EXECUTION_ID } from "../shared/testSupport/feederSamples";
import { FEED_OUTCOME_UNKNOWN_LINE } from "../shared/feeding/feedTexts";
import { endFollowUp, followFeed, noteFeedStatus, type FeedFollowUp } from "../shared/feeding/feedFollowUp";
import {
  canStopMotor,
  completedFeedText,
  describeLastFeedProblem,
  feederStatusLine,
  feederScreenCanFeed,
  feederStatusValue,
  historyGramsText,
  stopMotorTarget,
  todayActivityText,
  visibleStatus,
  type FeederPanelView,
} from "./feederScreenLogic";

const EXECUTION_ID = RUNNING_EXECUTION_ID;
const execution = feedExecution;

function status(overrides: Partial<PulseFeederStatus> = {}): PulseFeederStatus {
  return {
    version: 2,
    measuredAccuracyVerified: false,
    available: true,
    reason: "",
    configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, defaultGrams: 10 },
    execution: null,
    ...overrides,
  };
}

function view(overrides: Partial<FeederPanelView> = {}): FeederPanelView {
  return { status: status(), statusError: "", previewError: "", feeding: false, stopping: false, ...overrides };
}

describe("feeder status value", () => {
  it.each<[string, FeederPanelView, string]>([
    ["before the first answer", view({ status: null }), "Unavailable"],
    ["status error", view({ statusError: "down" }), "Unavailable"],
    ["active execution", view({ status: status({ execution: execution() }) }), "Feeding"],
    ["no configuration", view({ status: status({ configuration: null, available: false }) }), "Setup required"],
    ["available", view(), "Ready"],
    ["stepper stopping", view({ status: status({ available: false, stepperRun: { state: "STOPPING", reason: "" } }) }), "Preparing"],
    ["otherwise", view({ status: status({ available: false }) }), "Waiting for motor"],
  ])("%s", (_name, input, text) => {
    expect(feederStatusValue(input)).toBe(text);
  });
});

describe("status line", () => {
  const unknown = status({ available: false, pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true } });
  /** A feed from this screen whose answer was lost, found over with this receipt by a read since. */
  const lostThenOver = (receipt: FeedExecution): FeedFollowUp =>
    noteFeedStatus(endFollowUp(followFeed(0), "lost", null), status({ execution: receipt, settledReceipt: receipt }), 1)!;
  it.each<[string, FeederPanelView, string]>([
    ["outcome unknown wins over everything", view({ status: unknown, stopping: true, statusError: "down" }), FEED_OUTCOME_UNKNOWN_LINE],
    ["stopping", view({ stopping: true, statusError: "down" }), "Stopping motor…"],
    ["status error", view({ statusError: "down", feeding: true }), "down"],
    ["feeding", view({ feeding: true }), "Feed in progress."],
    ["active execution", view({ status: status({ execution: execution({ status: "stopping" }) }) }), "Feed in progress."],
    ["needs setup shows the reason", view({ status: status({ configuration: null, reason: "Not configured" }) }), "Not configured"],
    [
      "unavailable without a pending feed",
      view({ status: status({ available: false, reason: "Emergency stop" }) }),
      "Safety is blocking feeding: Emergency stop",
    ],
    ["preview error", view({ previewError: "Preview failed" }), "Preview failed"],
    [
      "last feed failed",
      view({ status: status({ execution: execution({ status: "failed", reason: "Jammed" }) }) }),
      "Last feed needs review. Jammed",
    ],
    ["nothing to say", view(), ""],
    [
      "a lost answer, the feed cancelled since",
      view({ followUp: lostThenOver(execution({ status: "cancelled", stopConfirmed: true, reason: "Stopped by the operator." })) }),
      "Last feed cancelled. Stopped by the operator.",
    ],
    ["a lost answer, the feed skipped", view({ followUp: lostThenOver(execution({ status: "skipped", emittedPulses: 0 })) }), "Last feed skipped."],
  ])("%s", (_name, input, text) => {
    expect(feederStatusLine(input)).toBe(text);
  });

  it("cuts a ten-million-character reason to a readable length", () => {
    const reason = "kestrel\u2014".repeat(1_250_000);
    expect(feederStatusLine(view({ status: status({ available: false, reason }) })).length).toBeLessThanOrEqual(301);
    expect(feederStatusLine(view({ status: status({ execution: execution({ status: "failed", reason }) }) })).length).toBeLessThanOrEqual(301);
  });
});

describe("describeLastFeedProblem", () => {
  it.each<[string, PulseFeederStatus | null, string]>([
    ["no status", null, ""],
    ["interrupted without reason", status({ execution: execution({ status: "interrupted" }) }), "Last feed needs review."],
    ["failed with reason", status({ execution: execution({ status: "failed", reason: "Power lost" }) }), "Last feed needs review. Power lost"],
    ["completed", status({ execution: execution({ status: "completed" }) }), ""],
  ])("%s", (_name, input, text) => {
    expect(describeLastFeedProblem(input)).toBe(text);
  });
});

describe("Stop Motor", () => {
  const pending = status({ available: false, pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true } });
  it.each<[string, FeederPanelView, boolean, { executionId?: string }]>([
    ["idle", view(), false, {}],
    ["while a feed is being sent: the stored request", view({ feeding: true }), true, {}],
    ["pending request of unknown outcome: by its key", view({ status: pending }), true, {}],
    ["active execution: by its id", view({ status: status({ execution: execution() }) }), true, { executionId: EXECUTION_ID }],
    ["already stopping", view({ status: status({ execution: execution() }), stopping: true }), false, { executionId: EXECUTION_ID }],
  ])("%s", (_name, input, enabled, target) => {
    expect(canStopMotor(input)).toBe(enabled);
    expect(stopMotorTarget(input)).toEqual(target);
  });
});

describe("texts of the last status", () => {
  it.each<[string, PulseFeederStatus | null, string, string]>([
    ["no status", null, "", "—"],
    ["completed with estimate", status({ execution: execution({ status: "completed", estimatedGrams: 4.9 }), todayCompletedCount: 2 }), "Last feed completed · 4.9 g estimated", "2"],
    ["completed without estimate", status({ execution: execution({ status: "completed" }) }), "Last feed completed · — g estimated", "—"],
    ["running", status({ execution: execution(), todayCompletedCount: 0 }), "", "0"],
  ])("%s", (_name, input, completed, today) => {
    expect(completedFeedText(input)).toBe(completed);
    expect(todayActivityText(input)).toBe(today);
  });

  it.each<[string, Partial<FeedExecution>, string]>([
    ["estimate", { estimatedGrams: 4.9, requestedGrams: 5 }, "4.9 g estimated"],
    ["request only", { estimatedGrams: null, requestedGrams: 5 }, "5 g requested"],
    ["step test", { estimatedGrams: undefined, requestedGrams: null }, ""],
    ["not a number", { estimatedGrams: Number.NaN, requestedGrams: null }, ""],
  ])("history grams: %s", (_name, amounts, text) => {
    expect(historyGramsText(execution(amounts))).toBe(text);
  });

  it("hides the last status while its request fails", () => {
    expect(visibleStatus(view({ statusError: "down" }))).toBeNull();
    expect(visibleStatus(view())).not.toBeNull();
  });
});

describe("amount default", () => {
  it.each<[string, string, string, PulseFeederStatus, string, string]>([
    // name, amount, last default, status, amount after, default after
    ["first answer fills the field", "", "", status(), "10", "10"],
    ["a changed default follows the untouched field", "10", "10", status({ configuration: { revision: 3, calibrationGrams: 1, calibrationPulses: 1, defaultGrams: 12 } }), "12", "12"],
    ["a typed amount stays", "8", "10", status({ configuration: { revision: 3, calibrationGrams: 1, calibrationPulses: 1, defaultGrams: 12 } }), "8", "12"],
    ["a cleared field is filled again", "", "10", status(), "10", "10"],
    ["a pending feed's grams come first", "10", "10", status({ pendingRequest: { grams: 7.5, revision: 3 } }), "7.5", "7.5"],
    ["no default", "10", "10", status({ configuration: null }), "", ""],
  ])("%s", (_name, amount, lastDefault, input, amountAfter, defaultAfter) => {
    expect(applyAmountDefault(amount, lastDefault, input)).toEqual({ amountText: amountAfter, lastDefault: defaultAfter });
  });
});

describe("Feed Now on the Feeder screen", () => {
  const preview = feedPreview();
  it.each<[string, FeederPanelView, string, FeedPreview | null, boolean]>([
    ["ready", view(), "5", preview, true],
    ["feeding", view({ feeding: true }), "5", preview, false],
    ["stopping", view({ stopping: true }), "5", preview, false],
    ["status error", view({ statusError: "down" }), "5", preview, false],
    ["no preview", view(), "5", null, false],
    ["amount changed", view(), "5.5", preview, false],
    ["active execution", view({ status: status({ execution: execution() }) }), "5", preview, false],
    ["no configuration", view({ status: status({ configuration: null }) }), "5", preview, false],
    ["unavailable", view({ status: status({ available: false }) }), "5", preview, false],
    ["pending, outcome unknown", view({ status: status({ pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true } }) }), "5", preview, false],
  ])("%s", (_name, input, amount, current, enabled) => {
    expect(feederScreenCanFeed(input, amount, current)).toBe(enabled);
  });
});
