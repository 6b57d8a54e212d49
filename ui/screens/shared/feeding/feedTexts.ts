// The feed texts the Feeder screen and the dashboard's feeder card both show.
import type { FeedExecution, PulseFeederStatus } from "../../../client/feederChecks";

export const FEED_OUTCOME_UNKNOWN_LINE = "Feed outcome unknown. Checking the original request.";
/**
 * The line of a stored request of unknown outcome: the line itself, followed
 * by the screen's own sentence of how to clear the request (`clears`) once
 * Stop Motor can clear it; empty for any other status.
 */
export function feedOutcomeUnknownText(status: PulseFeederStatus | null | undefined, clears: string): string {
  const pending = status?.pendingRequest;
  if (pending?.outcomeUnknown !== true) return "";
  return pending.clearable === true ? `${FEED_OUTCOME_UNKNOWN_LINE} ${clears}` : FEED_OUTCOME_UNKNOWN_LINE;
}

/** "Last feed needs review." for a feed that failed or was interrupted, with its reason; else empty. */
export function feedProblemText(execution: FeedExecution | null | undefined): string {
  if (!execution || (execution.status !== "failed" && execution.status !== "interrupted")) return "";
  return execution.reason ? `Last feed needs review. ${execution.reason}` : "Last feed needs review.";
}

/**
 * "Last feed cancelled." or "Last feed skipped." for a feed that ended without
 * running its course, with its reason; else empty. Said of a feed whose own
 * answer was lost, so that the text of the loss gives way to what happened.
 */
export function feedCancelledOrSkippedText(execution: FeedExecution | null | undefined): string {
  if (!execution || (execution.status !== "cancelled" && execution.status !== "skipped")) return "";
  const head = `Last feed ${execution.status}.`;
  return execution.reason ? `${head} ${execution.reason}` : head;
}

/** A finite amount as written, else null: each text says what stands in for a missing one. */
export function gramsText(value: unknown): string | null {
  return typeof value === "number" && Number.isFinite(value) ? String(value) : null;
}

/** "Last feed completed · {estimatedGrams} g estimated" for a completed feed; else empty. */
export function feedCompletedText(execution: FeedExecution | null | undefined): string {
  if (execution?.status !== "completed") return "";
  return `Last feed completed · ${gramsText(execution.estimatedGrams) ?? "—"} g estimated`;
}

/** What became of a feed that is over: completed, needing review, cancelled or skipped; else empty. */
export function feedOutcomeText(execution: FeedExecution | null | undefined): string {
  return feedCompletedText(execution) || feedProblemText(execution) || feedCancelledOrSkippedText(execution);
}
