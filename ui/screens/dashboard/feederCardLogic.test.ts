import { describe, expect, it } from "vitest";
import { FEED_OUTCOME_UNKNOWN_LINE, endFollowUp, followFeed, noteFeedStatus, type FeedFollowUp } from "../shared/feeding";
import { feedExecution, feedPreview, feederStatus } from "../shared/testSupport/feederSamples";
import type { FeedExecution, PulseFeederStatus } from "../../client/feederChecks";
import {
  feederCardAmountDisabled,
  feederCardButtonText,
  feederCardCanFeed,
  feederCardErrorText,
  feederCardStatusText,
  feederCardWeightStatus,
  type FeederCardState,
} from "./feederCardLogic";

const PREVIEW = feedPreview();
const status = feederStatus;


const RUNNING = status({ execution: feedExecution() });
const UNKNOWN = status({ available: false, pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true } });

// A feed whose answer was lost, and what a read since then found of it.
const LOST = "KestrelVane did not respond within 10 seconds. Feed outcome unknown. Checking the original request.";
const open = endFollowUp(followFeed(0), LOST, null);
const found = (next: PulseFeederStatus): FeedFollowUp => noteFeedStatus(open, next, 1)!;
const over = (receipt: FeedExecution) => found(status({ execution: receipt, settledReceipt: receipt }));
const COMPLETED = feedExecution({ status: "completed", emittedPulses: 100, stopConfirmed: true, completedAt: "2026-12-13T14:00:05Z", estimatedGrams: 5 });
const STORED = status({ execution: feedExecution(), pendingRequest: { grams: 5, revision: 3 } });

function card(overrides: Partial<FeederCardState> = {}): FeederCardState {
  return {
    online: true,
    hasClient: true,
    status: status(),
    amountText: "5",
    preview: PREVIEW,
    statusError: "",
    previewError: "",
    actionError: "",
    sending: false,
    followUp: null,
    ...overrides,
  };
}

// The card's visible states: button text and enabling, field, error line, status line.
describe("feeder card states", () => {
  it.each<[string, FeederCardState, string, boolean, boolean, string, string]>([
    ["ready", card(), "FEED NOW", true, false, "", ""],
    ["offline", card({ online: false, statusError: "x" }), "FEED NOW", false, true, "", ""],
    ["offline while a send still runs", card({ online: false, sending: true }), "FEEDING…", false, true, "", ""],
    ["no client", card({ hasClient: false }), "FEED NOW", false, true, "", ""],
    ["waiting for the first status", card({ status: null, preview: null }), "FEED NOW", false, false, "", ""],
    [
      "blocked: no configuration",
      card({ status: status({ configuration: null }), preview: null }),
      "FEED NOW",
      false,
      false,
      "",
      "Save the feeding amounts and limits in Control Admin.",
    ],
    [
      "blocked: controller authority",
      card({ status: status({ available: false, reason: "Waiting for authority" }) }),
      "FEED NOW",
      false,
      false,
      "",
      "Controller not ready: Waiting for authority",
    ],
    ["sending", card({ sending: true }), "FEEDING…", false, true, "", "Feed in progress."],
    ["in progress after a reload", card({ status: RUNNING }), "FEEDING…", false, true, "", "Feed in progress."],
    ["outcome unknown", card({ status: UNKNOWN }), "FEED NOW", false, true, FEED_OUTCOME_UNKNOWN_LINE, ""],
    [
      "outcome unknown, for Stop Motor to clear",
      card({ status: status({ available: false, pendingRequest: { grams: 5, revision: 3, outcomeUnknown: true, clearable: true } }) }),
      "FEED NOW",
      false,
      true,
      "Feed outcome unknown. Checking the original request. Stop Motor on the Feeder screen clears the request.",
      "",
    ],
    ["status error", card({ statusError: "Controller unreachable" }), "FEED NOW", false, false, "Controller unreachable", ""],
    ["failed preview", card({ preview: null, previewError: "Preview failed" }), "FEED NOW", false, false, "Preview failed", ""],
    // A failed feed alone does not disable the button: the operator may try again.
    ["action error", card({ actionError: "Refused" }), "FEED NOW", true, false, "Refused", ""],
    ["action error comes first", card({ actionError: "Refused", statusError: "down", status: UNKNOWN }), "FEED NOW", false, true, "Refused", ""],
    ["amount of blanks", card({ amountText: "  " }), "FEED NOW", false, false, "", ""],
    ["preview of another amount", card({ amountText: "6" }), "FEED NOW", false, false, "", ""],
    ["lost answer, nothing read since", card({ followUp: open }), "FEED NOW", false, false, LOST, ""],
    ["lost answer, the request still stored", card({ status: STORED, followUp: found(STORED) }), "FEEDING…", false, true, "", "Feed in progress."],
    ["lost answer, the feed completed", card({ followUp: over(COMPLETED) }), "FEED NOW", true, false, "", "Last feed completed · 5 g estimated"],
    [
      "lost answer, the feed failed",
      card({ followUp: over(feedExecution({ status: "failed", reason: "Motor stalled." })) }),
      "FEED NOW",
      true,
      false,
      "Last feed needs review. Motor stalled.",
      "",
    ],
    [
      "lost answer, the feed cancelled",
      card({ followUp: over(feedExecution({ status: "cancelled", stopConfirmed: true, reason: "Stopped by the operator." })) }),
      "FEED NOW",
      true,
      false,
      "",
      "Last feed cancelled. Stopped by the operator.",
    ],
    ["lost answer, the feed skipped", card({ followUp: over(feedExecution({ status: "skipped", emittedPulses: 0 })) }), "FEED NOW", true, false, "", "Last feed skipped."],
    ["lost answer, the request gone without a receipt", card({ followUp: found(status()) }), "FEED NOW", true, false, "", ""],
  ])("%s", (_name, state, button, enabled, fieldDisabled, error, line) => {
    expect(feederCardButtonText(state)).toBe(button);
    expect(feederCardCanFeed(state)).toBe(enabled);
    expect(feederCardAmountDisabled(state)).toBe(fieldDisabled);
    expect(feederCardErrorText(state)).toBe(error);
    expect(feederCardStatusText(state)).toBe(line);
  });

  it("cuts a ten-million-character reason to a readable length", () => {
    const reason = "kestrel\u2014".repeat(1_250_000);
    expect(feederCardStatusText(card({ status: status({ available: false, reason }) })).length).toBeLessThanOrEqual(301);
  });

  it("gives the weight hook no status while offline or failing", () => {
    const current = status();
    expect(feederCardWeightStatus(true, "", current)).toBe(current);
    expect(feederCardWeightStatus(false, "", current)).toBeNull();
    expect(feederCardWeightStatus(true, "down", current)).toBeNull();
  });
});
