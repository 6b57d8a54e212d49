import { describe, expect, it } from "vitest";
import { TransportError } from "../../../client/errors";
import type { FeedExecution, PulseFeederStatus } from "../../../client/feederChecks";
import { FeedNotSentError } from "../../../client/pendingFeed";
import {
  createStatusReads,
  endFollowUp,
  feedFollowUpBlocks,
  feedFollowUpSettled,
  feedFollowUpState,
  feedMayHaveLeft,
  followFeed,
  followUpAfterEdit,
  noteFeedStatus,
  type FeedFollowUp,
} from "./feedFollowUp";
import { feedExecution, feederStatus } from "../testSupport/feederSamples";

const COMPLETED = feedExecution({ status: "completed", emittedPulses: 100, stopConfirmed: true, completedAt: "2026-12-13T14:00:05Z" });
const STORED = feederStatus({ execution: feedExecution(), pendingRequest: { grams: 5, revision: 3 } });
const SETTLED = feederStatus({ execution: COMPLETED, settledReceipt: COMPLETED });
const NOTHING_STORED = feederStatus();

/** A feed accepted after two reads had begun, whose answer was then lost. */
function lost(): FeedFollowUp {
  return endFollowUp(followFeed(2), "lost", null);
}

function after(followUp: FeedFollowUp, ...answers: Array<[PulseFeederStatus, number]>): FeedFollowUp | null {
  return answers.reduce<FeedFollowUp | null>((current, [status, read]) => noteFeedStatus(current, status, read), followUp);
}

describe("following a feed whose outcome was not learnt", () => {
  it.each<[string, Array<[PulseFeederStatus, number]>, string, FeedExecution | null]>([
    ["nothing read since", [], "open", null],
    // Read 2 began before the feed was stored: its empty answer proves nothing.
    ["only a read begun before the feed", [[NOTHING_STORED, 2]], "open", null],
    // Read 2 settled the stored request after the feed was accepted: only this feed's request can be stored by then.
    ["a read begun before the feed that found it over, with its receipt", [[SETTLED, 2], [NOTHING_STORED, 3]], "settled", COMPLETED],
    ["a later read finds the request stored", [[STORED, 3]], "stored", null],
    ["a later read finds it over, with its receipt", [[STORED, 3], [SETTLED, 4]], "settled", COMPLETED],
    ["a later read finds nothing stored", [[NOTHING_STORED, 3]], "settled", null],
    ["once over it stays over", [[SETTLED, 3], [STORED, 4]], "settled", COMPLETED],
  ])("%s: %s", (_name, answers, state, receipt) => {
    const followUp = after(lost(), ...answers);
    expect(feedFollowUpState(followUp)).toBe(state);
    expect(feedFollowUpBlocks(followUp)).toBe(state === "open");
    expect(feedFollowUpSettled(followUp)).toBe(receipt);
  });

  it("keeps the receipt of the read that found the feed over, also when it came while the feed was being sent", () => {
    const sending = noteFeedStatus(followFeed(0), SETTLED, 1)!;
    expect(feedFollowUpState(sending)).toBe("sending");
    expect(feedFollowUpBlocks(sending)).toBe(false);
    const ended = endFollowUp(sending, "lost", null);
    expect(feedFollowUpState(ended)).toBe("settled");
    expect(ended.settled).toBe(COMPLETED);
    expect(after(ended, [NOTHING_STORED, 2])?.settled).toBe(COMPLETED);
  });

  it("an edit of the amount puts away only what is settled", () => {
    const open = lost();
    expect(followUpAfterEdit(open)).toBe(open);
    const stored = after(open, [STORED, 3]);
    expect(followUpAfterEdit(stored)).toBe(stored);
    expect(followUpAfterEdit(after(open, [SETTLED, 3]))).toBeNull();
  });

  it.each<[string, unknown, boolean]>([
    ["a lost answer", new TransportError(0, "TIMEOUT", "KestrelVane did not respond within 10 seconds."), true],
    ["an unreachable controller", new TransportError(0, "OFFLINE", "KestrelVane is unreachable."), true],
    ["a failing gateway", new TransportError(502, "HTTP_ERROR", "Bad Gateway"), true],
    ["a receipt the client refused", new Error("Invalid pulse-feeding execution from controller."), true],
    ["a refusal of the controller", new TransportError(423, "SAFETY_LOCKED", "Feeding is locked."), false],
    ["a refusal of the client", new FeedNotSentError("Feeding request is already being sent."), false],
  ])("a start that failed with %s may have fed: %s", (_name, error, mayHave) => {
    expect(feedMayHaveLeft(error)).toBe(mayHave);
  });

  it("numbers reads as they begin, not as they answer", async () => {
    const reads = createStatusReads();
    let answerFirst!: (value: string) => void;
    const first = reads.read(() => new Promise<string>((resolve) => (answerFirst = resolve)));
    const second = reads.read(async () => "second");
    expect(reads.begun).toBe(2);
    expect(await second).toEqual({ value: "second", read: 2 });
    answerFirst("first");
    expect(await first).toEqual({ value: "first", read: 1 });
  });
});
