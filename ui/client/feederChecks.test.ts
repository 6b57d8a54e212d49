import { describe, expect, it } from "vitest";
import {
  FEEDER_UPDATE_REQUIRED_MESSAGE,
  INVALID_FEED_EXECUTION_MESSAGE,
  INVALID_FEED_PREVIEW_MESSAGE,
  isActiveFeedExecution,
  isActiveFeedReceipt,
  validateFeedExecution,
  validateFeedPreview,
  validateFeederStatus,
} from "./feederChecks";
import { completedFeedReceipt, feedPreview, feedReceipt, feederStatus } from "./testSupport/samples";

describe("answer checks", () => {
  it.each([
    ["a running receipt", feedReceipt(), true],
    ["a completed receipt with equal pulses and a confirmed stop", completedFeedReceipt(), true],
    ["a step test receipt without grams", feedReceipt({ source: "STEPPER_TEST", requestedGrams: null }), true],
    ["a receipt without the optional members", { ...feedReceipt(), progressPercent: undefined, estimatedGrams: undefined }, true],
    ["completed 500 of 500 without a confirmed stop", completedFeedReceipt({ stopConfirmed: false }), false],
    ["completed with fewer pulses than required", completedFeedReceipt({ emittedPulses: 499 }), false],
    ["completed without a completion time", completedFeedReceipt({ completedAt: null }), false],
    ["more pulses emitted than required", feedReceipt({ emittedPulses: 501 }), false],
    ["100,001 required pulses", feedReceipt({ requiredPulses: 100_001 }), false],
    ["null grams outside a step test", feedReceipt({ requestedGrams: null }), false],
    ["zero grams", feedReceipt({ requestedGrams: 0 }), false],
    ["a measured amount", feedReceipt({ measuredGrams: 12.4 }), false],
    ["a 35-character execution id", feedReceipt({ executionId: "5d0e7a3c-1b2f-4c8d-9e0a-11223344556" }), false],
    ["an unknown status", feedReceipt({ status: "done" }), false],
    ["a start time that is no date", feedReceipt({ startedAt: "yesterday" }), false],
    ["no completedAt member", { ...feedReceipt(), completedAt: undefined }, false],
    ["progress above 100", feedReceipt({ progressPercent: 100.5 }), false],
    ["an estimate of 0 grams", feedReceipt({ estimatedGrams: 0 }), false],
    ["a list", [feedReceipt()], false],
  ])("feed receipt: %s -> %s", (_name, receipt, valid) => {
    const check = () => validateFeedExecution(JSON.parse(JSON.stringify(receipt)));
    if (valid) expect(check).not.toThrow();
    else expect(check).toThrow(INVALID_FEED_EXECUTION_MESSAGE);
  });

  it.each([
    ["a plain preview", {}, true],
    ["30,000 ms of motion", { estimatedMotionMs: 30_000 }, true],
    ["30,001 ms of motion", { estimatedMotionMs: 30_001 }, false],
    ["another rounding", { rounding: "NEAREST" }, false],
    ["revision 0", { revision: 0 }, false],
    ["a measured amount", { measuredGrams: 12 }, false],
    ["0 pulses", { requiredPulses: 0 }, false],
    ["no pulse rate", { pulsesPerGram: undefined }, false],
  ])("feed preview: %s -> %s", (_name, overrides, valid) => {
    const check = () => validateFeedPreview(feedPreview(overrides));
    if (valid) expect(check).not.toThrow();
    else expect(check).toThrow(INVALID_FEED_PREVIEW_MESSAGE);
  });

  it.each([
    ["version 3", feederStatus({ version: 3 }), FEEDER_UPDATE_REQUIRED_MESSAGE],
    ["no execution member", { ...feederStatus(), execution: undefined }, FEEDER_UPDATE_REQUIRED_MESSAGE],
    ["measured accuracy claimed", feederStatus({ measuredAccuracyVerified: true }), FEEDER_UPDATE_REQUIRED_MESSAGE],
    ["0 calibration pulses", feederStatus({ configuration: { revision: 1, calibrationGrams: 10, calibrationPulses: 0 } }), FEEDER_UPDATE_REQUIRED_MESSAGE],
    ["a broken execution", feederStatus({ execution: feedReceipt({ emittedPulses: 900 }) }), INVALID_FEED_EXECUTION_MESSAGE],
  ])("feeder status: %s is refused", (_name, status, message) => {
    expect(() => validateFeederStatus(JSON.parse(JSON.stringify(status)))).toThrow(message);
  });

  it("accepts a status without configuration or execution and counts only the moving states as active", () => {
    expect(() => validateFeederStatus(feederStatus({ configuration: null }))).not.toThrow();
    const active = ["requested", "running", "stopping"];
    for (const status of ["requested", "running", "stopping", "completed", "failed", "cancelled", "interrupted", "skipped"]) {
      expect(isActiveFeedReceipt({ status })).toBe(active.includes(status));
    }
    expect(isActiveFeedReceipt(null)).toBe(false);
    expect(isActiveFeedExecution).toBe(isActiveFeedReceipt);
  });
});
