// The one path by which a feed is sent, shared by the dashboard card and the
// Feeder screen. Feeding is physical and cannot be undone, so the whole
// condition is checked at the click and again after the operator confirmed,
// against the state as it is then, not as it was when the button was drawn.
// A feed whose outcome the action could not learn is handed to the caller's
// follow-up, which keeps a fresh feed back until that outcome is known.
import { isActiveFeedReceipt, type FeedExecution, type FeedPreview } from "../../../client/feederChecks";
import type { FeedStartResult } from "../../../client/feeder";
import { feedMayHaveLeft } from "./feedFollowUp";
import { canFeedNow, describeFeederError, expectedFeedRevision, parseFeedAmount, type FeedNowCheck } from "./feederHelpers";
import { FEED_OUTCOME_UNKNOWN_LINE, feedOutcomeText } from "./feedTexts";

/** The feed went out, but the read after it failed: the screen still shows the state from before it. */
export const FEED_SENT_STATE_UNREAD = "The feed was sent, but its state could not be read.";
/** The client answered from the request stored before this press and fed nothing. */
export const EARLIER_FEED_FOLLOWED_UP = "No new feed was sent; the earlier feeding request is being followed up.";
/** As above, but that request was already over: its record went with the answer, nothing is followed up. */
export const EARLIER_FEED_ENDED = "No new feed was sent; the earlier feeding request had already ended.";

/** What a press that was answered from the earlier request says, by that request's receipt. */
function earlierFeedText(receipt: FeedExecution): string {
  if (isActiveFeedReceipt(receipt)) return EARLIER_FEED_FOLLOWED_UP;
  const outcome = feedOutcomeText(receipt);
  return outcome === "" ? EARLIER_FEED_ENDED : `${EARLIER_FEED_ENDED} ${outcome}`;
}

export interface FeedNowSteps {
  /** The latest state; read at the click and again after the confirmation. */
  current(): FeedNowCheck;
  confirm(text: string): boolean;
  start(grams: number, expectedRevision: number): Promise<FeedStartResult>;
  /** Reads and stores the status after an accepted feed. */
  refresh(): Promise<unknown>;
  /** Set at the moment a feed is accepted, before any wait, so a second click sees it. */
  guard: { current: boolean };
  setSending(sending: boolean): void;
  setActionError(text: string): void;
  /** Follows the accepted feed's stored request until its outcome is known. */
  followUp: {
    /** Called as the feed is accepted, just before it is sent. */
    begin(): void;
    /** The action ended: with what to say while its outcome is open, or with nothing left to follow. */
    end(open: { text: string; settled: FeedExecution | null } | null): void;
  };
}

export type FeedNowOutcome = "refused" | "declined" | "sent" | "failed";

export function feedConfirmationText(preview: FeedPreview): string {
  return `Feed an estimated ${preview.estimatedGrams} g using ${preview.requiredPulses} STEP pulses?`;
}

function allowed(check: FeedNowCheck, guard: { current: boolean }): boolean {
  return !guard.current && canFeedNow(check);
}

export async function runFeedNow(steps: FeedNowSteps): Promise<FeedNowOutcome> {
  const atClick = steps.current();
  if (!allowed(atClick, steps.guard) || !atClick.preview) return "refused";
  const confirmed = atClick.preview;
  if (!steps.confirm(feedConfirmationText(confirmed))) return "declined";

  const atConfirm = steps.current();
  // The operator agreed to this preview's estimate; anything else is not what was confirmed.
  if (!allowed(atConfirm, steps.guard) || atConfirm.preview !== confirmed || !atConfirm.status) return "refused";
  const grams = parseFeedAmount(atConfirm.amountText);
  const revision = expectedFeedRevision(atConfirm.status);
  if (grams === null || revision === null) return "refused";

  steps.guard.current = true;
  steps.setSending(true);
  steps.setActionError("");
  steps.followUp.begin();
  try {
    let started: FeedStartResult;
    try {
      started = await steps.start(grams, revision);
    } catch (error) {
      const text = describeFeederError(error);
      if (feedMayHaveLeft(error)) {
        // The answer was lost, not refused: the feed may be running.
        steps.followUp.end({ text: `${text} ${FEED_OUTCOME_UNKNOWN_LINE}`, settled: null });
      } else {
        steps.followUp.end(null);
        steps.setActionError(text);
      }
      return "failed";
    }
    const { receipt, fromEarlierRequest: earlier } = started;
    const active = isActiveFeedReceipt(receipt);
    try {
      await steps.refresh();
    } catch {
      if (earlier && !active) {
        // Nothing left to follow: the receipt already tells what became of it.
        steps.followUp.end(null);
        steps.setActionError(earlierFeedText(receipt));
        return "failed";
      }
      // Not the read's error: it would read as though the feed had failed.
      steps.followUp.end({ text: earlier ? EARLIER_FEED_FOLLOWED_UP : FEED_SENT_STATE_UNREAD, settled: active ? null : receipt });
      return "failed";
    }
    steps.followUp.end(null);
    if (earlier) steps.setActionError(earlierFeedText(receipt));
    return "sent";
  } finally {
    steps.guard.current = false;
    steps.setSending(false);
  }
}
