// The one path by which a feed is sent, shared by the dashboard card and the
// Feeder screen. Feeding is physical and cannot be undone, so the whole
// condition is checked at the click and again after the operator confirmed,
// against the state as it is then, not as it was when the button was drawn.
import type { FeedPreview } from "../../client/feeder";
import { canFeedNow, describeFeederError, expectedFeedRevision, parseFeedAmount, type FeedNowCheck } from "./feederHelpers";

export interface FeedNowSteps {
  /** The latest state; read at the click and again after the confirmation. */
  current(): FeedNowCheck;
  confirm(text: string): boolean;
  start(grams: number, expectedRevision: number): Promise<unknown>;
  /** Reads and stores the status after an accepted feed. */
  refresh(): Promise<unknown>;
  /** Set at the moment a feed is accepted, before any wait, so a second click sees it. */
  guard: { current: boolean };
  setSending(sending: boolean): void;
  setActionError(text: string): void;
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
  try {
    await steps.start(grams, revision);
    await steps.refresh();
    return "sent";
  } catch (error) {
    steps.setActionError(describeFeederError(error));
    return "failed";
  } finally {
    steps.guard.current = false;
    steps.setSending(false);
  }
}
