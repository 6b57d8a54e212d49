// What the dashboard's feeder card shows, derived from its state on every render.
// The feeder rules themselves live with the Feeder screen and are shared from there.
import type { FeedPreview, PulseFeederStatus } from "../../client/feederChecks";
import { boundText } from "../shared/displayLimits/displayLimits";
import {
  canFeedNow,
  describeFeederBlock,
  feedCancelledOrSkippedText,
  feedCompletedText,
  feedFollowUpBlocks,
  feedFollowUpOpenText,
  feedFollowUpSettled,
  feedOutcomeUnknownText,
  feedProblemText,
  hasActiveExecution,
  type FeedFollowUp,
} from "../shared/feeding";

/** Said after the unknown outcome's line once the Feeder screen's Stop Motor can clear the stored request. */
export const FEEDER_SCREEN_STOP_CLEARS_LINE = "Stop Motor on the Feeder screen clears the request.";

export interface FeederCardState {
  online: boolean;
  hasClient: boolean;
  status: PulseFeederStatus | null | undefined;
  amountText: string;
  preview: FeedPreview | null | undefined;
  statusError: string;
  previewError: string;
  actionError: string;
  sending: boolean;
  /** The last feed, while its outcome is open or until what became of it is put away. */
  followUp: FeedFollowUp | null;
}

/** FEED NOW's enabling, and the check the click and the confirmed send repeat. */
export function feederCardCanFeed(state: FeederCardState): boolean {
  return canFeedNow({
    requireOnline: true,
    online: state.online,
    hasClient: state.hasClient,
    status: state.status,
    sending: state.sending,
    statusError: state.statusError,
    amountText: state.amountText,
    preview: state.preview,
    followUpOpen: feedFollowUpBlocks(state.followUp),
  });
}

export function feederCardButtonText(state: FeederCardState): string {
  return state.sending || hasActiveExecution(state.status) ? "FEEDING…" : "FEED NOW";
}

export function feederCardAmountDisabled(state: FeederCardState): boolean {
  return !state.online || !state.hasClient || state.sending || Boolean(state.status?.pendingRequest) || hasActiveExecution(state.status);
}

export function feederCardErrorText(state: FeederCardState): string {
  if (!state.online) return "";
  const outcomeUnknown = feedOutcomeUnknownText(state.status, FEEDER_SCREEN_STOP_CLEARS_LINE);
  // A feed whose answer was lost: the open outcome, then a failure once the status tells of one.
  const followUp = feedFollowUpOpenText(state.followUp) || feedProblemText(feedFollowUpSettled(state.followUp));
  return [state.actionError, followUp, state.statusError, state.previewError, outcomeUnknown].find((text) => text !== "") ?? "";
}

export function feederCardStatusText(state: FeederCardState): string {
  if (!state.online || feederCardErrorText(state) !== "") return "";
  if (state.sending || hasActiveExecution(state.status)) return "Feed in progress.";
  // A feed whose answer was lost and that completed, or was cancelled or skipped: said in place of the error that told of the loss.
  const settled = feedFollowUpSettled(state.followUp);
  const ended = feedCompletedText(settled) || boundText(feedCancelledOrSkippedText(settled));
  if (ended !== "") return ended;
  const { status } = state;
  // The controller's reason in it is cut to a readable length.
  if (status && (!status.configuration || (!status.available && !status.pendingRequest))) return boundText(describeFeederBlock(status));
  return "";
}

/** The status the food-weight hook is given: none while offline or while the status request fails. */
export function feederCardWeightStatus<T extends PulseFeederStatus>(online: boolean, statusError: string, status: T | null | undefined): T | null {
  return online && statusError === "" ? status ?? null : null;
}
