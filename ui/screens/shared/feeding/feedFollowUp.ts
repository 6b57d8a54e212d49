// Following a feed whose outcome the console did not learn: its answer was
// lost, or the status read after it failed. A feed is physical, so until it is
// known what became of that one, the operator is told so and offered no fresh
// feed. The feeder client's stored request is the evidence: a status read that
// still finds it stored leaves the feeder's own state to speak (in progress,
// outcome unknown), and the read that finds it over carries its final receipt.
//
// A read that finds the request stored, or finds nothing stored, counts only
// when it began after the feed was accepted: the request is stored at that
// moment, so such a read that finds nothing stored proves it is over, whereas
// an older one may simply predate it. The final receipt counts from any read:
// a status carries one only when its read ended the stored request, and the
// answer is taken in the same turn as that, so one taken in after the feed was
// accepted is the receipt of the request the feed left stored.
import type { FeedExecution, PulseFeederStatus } from "../../../client/feederChecks";
import { isControllerRefusal } from "../../../client/feeder";
import { FeedNotSentError } from "../../../client/pendingFeed";

export interface FeedFollowUp {
  /** The status reads begun before the feed was accepted. */
  readsBefore: number;
  /** The action has ended; until then the sending state speaks. */
  ended: boolean;
  /** What the operator is told while nothing since tells more. */
  text: string;
  /** Whether the latest read since acceptance found the request stored; null before any. */
  stored: boolean | null;
  /** The request's final receipt, once known. */
  settled: FeedExecution | null;
}

export type FeedFollowUpState = "sending" | "open" | "stored" | "settled";

/** Follows the feed accepted now, `readsBegun` status reads after the page began reading. */
export function followFeed(readsBegun: number): FeedFollowUp {
  return { readsBefore: readsBegun, ended: false, text: "", stored: null, settled: null };
}

/** The action ended with its outcome open: `text` until a read tells more, or a receipt already final. */
export function endFollowUp(followUp: FeedFollowUp, text: string, settled: FeedExecution | null): FeedFollowUp {
  return { ...followUp, ended: true, text, settled: followUp.settled ?? settled };
}

/** Takes in a status answer of read number `read`. */
export function noteFeedStatus(followUp: FeedFollowUp | null, status: PulseFeederStatus, read: number): FeedFollowUp | null {
  if (!followUp) return followUp;
  // Once over, it stays over: no other request can be stored until the next feed, which follows itself.
  if (followUp.settled !== null || followUp.stored === false) return followUp;
  if (status.settledReceipt) return { ...followUp, stored: false, settled: status.settledReceipt };
  if (read <= followUp.readsBefore) return followUp;
  return { ...followUp, stored: Boolean(status.pendingRequest), settled: null };
}

export function feedFollowUpState(followUp: FeedFollowUp | null): FeedFollowUpState | null {
  if (!followUp) return null;
  if (!followUp.ended) return "sending";
  if (followUp.settled !== null || followUp.stored === false) return "settled";
  return followUp.stored ? "stored" : "open";
}

/** While nothing since the feed tells what became of it, no fresh feed is offered. */
export function feedFollowUpBlocks(followUp: FeedFollowUp | null): boolean {
  return feedFollowUpState(followUp) === "open";
}

/** The text to show while the outcome is open; empty in every other state. */
export function feedFollowUpOpenText(followUp: FeedFollowUp | null): string {
  return feedFollowUpBlocks(followUp) ? followUp!.text : "";
}

/** The final receipt of the followed feed once it is over, if one came. */
export function feedFollowUpSettled(followUp: FeedFollowUp | null): FeedExecution | null {
  return feedFollowUpState(followUp) === "settled" ? followUp!.settled : null;
}

/** Editing the amount puts away what became of the last feed, never an outcome still open. */
export function followUpAfterEdit(followUp: FeedFollowUp | null): FeedFollowUp | null {
  return feedFollowUpState(followUp) === "settled" ? null : followUp;
}

/**
 * Whether a failed start may still have fed. Not when the client refused before
 * anything left, nor when the controller answered with a refusal (4xx); every
 * other failure, a lost answer above all, leaves the outcome open.
 */
export function feedMayHaveLeft(error: unknown): boolean {
  return !(error instanceof FeedNotSentError || isControllerRefusal(error));
}

/** Numbers the status reads as they begin, so a follow-up can tell which came after its feed. */
export interface StatusReads {
  readonly begun: number;
  read<T>(fetch: () => Promise<T>): Promise<{ value: T; read: number }>;
}

export function createStatusReads(): StatusReads {
  let begun = 0;
  return {
    get begun() {
      return begun;
    },
    async read(fetch) {
      begun += 1;
      const read = begun;
      return { value: await fetch(), read };
    },
  };
}
