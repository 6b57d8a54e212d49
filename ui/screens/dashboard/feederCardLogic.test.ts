import { describe, expect, it } from "vitest";
import { feedExecution, feedPreview, feederStatus } from "../feeder/testFixtures";
import {
  FEEDER_CARD_OUTCOME_UNKNOWN,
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
    ["outcome unknown", card({ status: UNKNOWN }), "FEED NOW", false, true, FEEDER_CARD_OUTCOME_UNKNOWN, ""],
    ["status error", card({ statusError: "Controller unreachable" }), "FEED NOW", false, false, "Controller unreachable", ""],
    ["failed preview", card({ preview: null, previewError: "Preview failed" }), "FEED NOW", false, false, "Preview failed", ""],
    // A failed feed alone does not disable the button: the operator may try again.
    ["action error", card({ actionError: "Refused" }), "FEED NOW", true, false, "Refused", ""],
    ["action error comes first", card({ actionError: "Refused", statusError: "down", status: UNKNOWN }), "FEED NOW", false, true, "Refused", ""],
    ["amount of blanks", card({ amountText: "  " }), "FEED NOW", false, false, "", ""],
    ["preview of another amount", card({ amountText: "6" }), "FEED NOW", false, false, "", ""],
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
