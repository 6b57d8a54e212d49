// What the Feeder screen shows, derived from its state on every render.
import type { FeedExecution, FeedPreview, PulseFeederStatus } from "../../client/feederChecks";
import { boundText } from "../shared/displayLimits/displayLimits";
import { canFeedNow, describeFeederBlock, hasActiveExecution, type FeedNowCheck } from "../shared/feeding/feederHelpers";
import { feedFollowUpBlocks, feedFollowUpOpenText, feedFollowUpSettled, type FeedFollowUp } from "../shared/feeding/feedFollowUp";
import {
  feedCancelledOrSkippedText,
  feedCompletedText,
  feedOutcomeUnknownText,
  feedProblemText,
  gramsText,
} from "../shared/feeding/feedTexts";

/** Said after the unknown outcome's line once Stop Motor can clear the stored request. */
export const STOP_MOTOR_CLEARS_LINE = "Press Stop Motor to clear the request.";

/** The panel's state that the derived texts and enablements read. */
export interface FeederPanelView {
  status: PulseFeederStatus | null | undefined;
  statusError: string;
  previewError: string;
  feeding: boolean;
  stopping: boolean;
  /** The last feed from this screen, while its outcome is being found out. */
  followUp?: FeedFollowUp | null;
}

export function needsSetup(view: FeederPanelView): boolean {
  return Boolean(view.status) && !view.status?.configuration && view.statusError === "";
}

/** A failed status request hides the last status from the next feed, schedule and weight. */
export function visibleStatus<T extends PulseFeederStatus>(view: { status: T | null | undefined; statusError: string }): T | null {
  return view.statusError !== "" ? null : view.status ?? null;
}

export function describeLastFeedProblem(status: PulseFeederStatus | null | undefined): string {
  return feedProblemText(status?.execution);
}

export function feederStatusValue(view: FeederPanelView): string {
  const { status } = view;
  if (!status || view.statusError !== "") return "Unavailable";
  if (hasActiveExecution(status)) return "Feeding";
  if (needsSetup(view)) return "Setup required";
  if (status.available) return "Ready";
  if (status.stepperRun?.state === "STOPPING") return "Preparing";
  return "Waiting for motor";
}

/** The line under the feeder's status; a controller's reason in it is cut to a readable length. */
export function feederStatusLine(view: FeederPanelView): string {
  return boundText(statusLineOf(view));
}

function statusLineOf(view: FeederPanelView): string {
  const { status } = view;
  const outcomeUnknown = feedOutcomeUnknownText(status, STOP_MOTOR_CLEARS_LINE);
  if (outcomeUnknown !== "") return outcomeUnknown;
  if (view.stopping) return "Stopping motor…";
  if (view.statusError !== "") return view.statusError;
  if (view.feeding || hasActiveExecution(status)) return "Feed in progress.";
  if (needsSetup(view)) return status?.reason ?? "";
  if (status && !status.available && !status.pendingRequest) return describeFeederBlock(status);
  if (view.previewError !== "") return view.previewError;
  // The screen's own lines tell of a last feed that completed or failed; a feed
  // from here whose answer was lost may also have been cancelled or skipped.
  return describeLastFeedProblem(status) || feedCancelledOrSkippedText(feedFollowUpSettled(view.followUp ?? null));
}

export function canStopMotor(view: FeederPanelView): boolean {
  return (view.feeding || Boolean(view.status?.pendingRequest) || hasActiveExecution(view.status)) && !view.stopping;
}

/**
 * What Stop Motor cancels: the stored request (by its key, inside the feeder
 * client) while one is being sent or pending, else the running execution.
 */
export function stopMotorTarget(view: FeederPanelView): { executionId?: string } {
  if (view.feeding || view.status?.pendingRequest) return {};
  const executionId = view.status?.execution?.executionId;
  return executionId ? { executionId } : {};
}

export function completedFeedText(status: PulseFeederStatus | null | undefined): string {
  return feedCompletedText(status?.execution);
}

/** The grams of a history entry; a step test carries neither amount and shows none. */
export function historyGramsText(execution: Pick<FeedExecution, "estimatedGrams" | "requestedGrams">): string {
  const estimated = gramsText(execution.estimatedGrams);
  if (estimated !== null) return `${estimated} g estimated`;
  const requested = gramsText(execution.requestedGrams);
  return requested !== null ? `${requested} g requested` : "";
}

export function todayActivityText(status: PulseFeederStatus | null | undefined): string {
  const count = status?.todayCompletedCount;
  return typeof count === "number" && Number.isFinite(count) ? String(count) : "—";
}

/**
 * The Feeder screen's feed check: the shared condition, with a Stop Motor in
 * flight counting as busy. The screen works from the feeder's own evidence,
 * so it does not ask for the live connection the dashboard card requires.
 */
export function feederScreenFeedCheck(view: FeederPanelView, amountText: string, preview: FeedPreview | null | undefined): FeedNowCheck {
  return {
    requireOnline: false,
    online: true,
    hasClient: true,
    status: view.status,
    sending: view.feeding || view.stopping,
    statusError: view.statusError,
    amountText,
    preview,
    followUpOpen: feedFollowUpBlocks(view.followUp ?? null),
  };
}

/**
 * The action line: the last action's error, else, while the outcome of a feed
 * whose answer was lost is still open, what the screen says of it. Once the
 * status tells what became of that feed, the screen's own lines show it.
 */
export function feederActionLine(actionError: string, followUp: FeedFollowUp | null | undefined): string {
  return actionError !== "" ? actionError : feedFollowUpOpenText(followUp ?? null);
}

export function feederScreenCanFeed(view: FeederPanelView, amountText: string, preview: FeedPreview | null | undefined): boolean {
  return canFeedNow(feederScreenFeedCheck(view, amountText, preview));
}
