// Feeder logic shared by the dashboard's feeder card and the Feeder screen:
// weight formats and holds, the operator texts for a blocked feeder or a
// failed request, and the one rule that decides whether a feed may be sent.
import { errorMessage } from "../../../client/errors";
import { localTimeOfDay, localTimeOfDayOrDate } from "../../../shell/localTime";
import { FeedRequestHeldError, feedRequestHeldMessage } from "../../../client/feeder";
import { isActiveFeedExecution, type FeedPreview, type PulseFeederStatus } from "../../../client/feederChecks";

/** How long a last known food weight stays on screen after the load cell stops vouching for it. */
export const LAST_KNOWN_WEIGHT_MS = 60_000;
/** A validity longer than this is not believed: the weight would outlive the next poll by far. */
export const MAX_WEIGHT_VALID_FOR_MS = 5_000;
/** A capture time this large is a real wall-clock time, not a device uptime. */
export const WALL_SYNC_MIN_MS = 1_500_000_000_000;
export const WALL_SYNC_TOLERANCE_MS = 300_000;

/** A status with the page's monotonic receipt time and the food weight's expiry on that clock. */
export type StampedFeederStatus = PulseFeederStatus & { weightReceivedAt: number; weightExpiresAt: number };

export interface LastKnownWeight {
  weight: string;
  capturedAtMs: number;
  firstObservedAtMs: number;
  wallSynced: boolean;
}

/**
 * Runs a status fetch and stamps it. The validity counts from before the
 * request left, so a slow answer shortens it rather than stretching it.
 */
export async function stampWeightReceipt(
  fetchStatus: () => Promise<PulseFeederStatus>,
  monotonicNow: () => number = () => performance.now(),
): Promise<StampedFeederStatus> {
  const sentAt = monotonicNow();
  const status = await fetchStatus();
  const receivedAt = monotonicNow();
  const validFor = status.foodWeight?.validForMs;
  const usable = typeof validFor === "number" && validFor > 0 && validFor <= MAX_WEIGHT_VALID_FOR_MS;
  return { ...status, weightReceivedAt: receivedAt, weightExpiresAt: usable ? sentAt + validFor : 0 };
}

/** One decimal, ties away from zero, never "-0.0 g"; a value that is not a number shows as a dash. */
export function formatGrams(grams: number): string {
  if (!Number.isFinite(grams)) return "—";
  const tenths = Math.sign(grams) * Math.round(Math.abs(grams) * 10);
  if (tenths === 0) return "0.0 g";
  const sign = tenths < 0 ? "-" : "";
  const abs = Math.abs(tenths);
  return `${sign}${Math.floor(abs / 10)}.${abs % 10} g`;
}

export function formatWeightCapturedTime(capturedAtMs: unknown): string {
  if (typeof capturedAtMs !== "number" || !Number.isFinite(capturedAtMs) || capturedAtMs <= 0) return "";
  return localTimeOfDay(capturedAtMs);
}

export function isWallSynced(capturedAtMs: number, wallNow: number): boolean {
  return capturedAtMs >= WALL_SYNC_MIN_MS && Math.abs(capturedAtMs - wallNow) <= WALL_SYNC_TOLERANCE_MS;
}

/** What is left of a held weight's hold; zero or less once it is over. */
export function lastKnownHoldRemainingMs(record: LastKnownWeight, monotonicNow: number, wallNow: number): number {
  const byReceipt = record.firstObservedAtMs + LAST_KNOWN_WEIGHT_MS - monotonicNow;
  if (!record.wallSynced) return byReceipt;
  return Math.min(byReceipt, record.capturedAtMs + LAST_KNOWN_WEIGHT_MS - wallNow);
}

const CONTROLLER_NOT_READY = /controller|esp32-5|authority|transport|synchron|stepper.*ready/i;
const SAFETY_BLOCK = /emergency|safety lock|safety fault/i;

/** Why feeding is not possible now, for the operator. */
export function describeFeederBlock(status: PulseFeederStatus | null | undefined): string {
  if (!status) return "Feeder status unavailable: waiting for the controller service.";
  if (!status.configuration) return "Save the feeding amounts and limits in Control Admin.";
  const run = status.stepperRun;
  if (run && run.state !== "READY") return `Controller not ready: ${run.reason || run.state}.`;
  if (!status.available && CONTROLLER_NOT_READY.test(status.reason)) return `Controller not ready: ${status.reason}`;
  if (!status.available && SAFETY_BLOCK.test(status.reason)) return `Safety is blocking feeding: ${status.reason}`;
  return status.reason;
}

const ERROR_TEXTS: ReadonlyArray<{ code: string; pattern: RegExp; text: (message: string) => string }> = [
  {
    code: "VALIDATION_FAILED",
    pattern: /at least one pulse|rounded movement/i,
    text: () => "Food amount is too small for the saved conversion to produce one STEP pulse.",
  },
  {
    code: "VALIDATION_FAILED",
    pattern: /configured pulse limit|existing motor limits|configured motor limits|motor deadline|motor runtime/i,
    text: () => "Feed amount exceeds motor limits. Reduce the amount or review the saved feeder limits.",
  },
  {
    code: "VALIDATION_FAILED",
    pattern: /configured gram limit|food budget|rolling 24 hours/i,
    text: () => "Feed amount exceeds the configured food limit. Reduce the amount or review feeder settings.",
  },
  {
    code: "SAFETY_LOCKED",
    pattern: /controller|esp32-5|authority|transport|stepper/i,
    text: (message) => `Controller not ready: ${message}`,
  },
];

/**
 * The text of a feeder failure that brings no message of its own. Never
 * empty: an empty text would read as no failure at all, so a status poll
 * answered 503 without a detail would leave FEED NOW offered on stale state.
 */
export const FEEDER_REQUEST_FAILED = "Feeder request failed.";

/** The operator text for anything a feeder request threw; never empty. */
export function describeFeederError(error: unknown): string {
  // The clock time is the operator's own, of the PC's locale and time zone,
  // with the date when it is not today.
  if (error instanceof FeedRequestHeldError && error.clearableAt !== null) {
    return feedRequestHeldMessage(localTimeOfDayOrDate(error.clearableAt));
  }
  const message = errorMessage(error, FEEDER_REQUEST_FAILED);
  const rawCode = typeof error === "object" && error !== null ? (error as { code?: unknown }).code : undefined;
  const code = rawCode === undefined || rawCode === null ? "" : String(rawCode);
  const row = ERROR_TEXTS.find((entry) => entry.code === code && entry.pattern.test(message));
  return row ? row.text(message) : message;
}

/** The typed amount as grams, or null when it is blank or not a decimal number. */
export function parseFeedAmount(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(trimmed)) return null;
  return Number(trimmed);
}

export function isValidFeedAmount(text: string): boolean {
  return previewGrams(text) !== null;
}

/**
 * The grams a preview is asked for, or null when the typed amount asks for
 * none. Previews follow this value, not the text: retyping the same amount
 * differently asks nothing again.
 */
export function previewGrams(text: string): number | null {
  const grams = parseFeedAmount(text);
  return grams !== null && Number.isFinite(grams) && grams > 0 ? grams : null;
}

/** The revision a feed of this status is sent against: the unresolved feed's, else the configuration's. */
export function expectedFeedRevision(status: PulseFeederStatus): number | null {
  return status.pendingRequest?.revision ?? status.configuration?.revision ?? null;
}

/** A preview counts only for the amount typed now and the conversion it would be sent with. */
export function previewMatches(preview: FeedPreview | null | undefined, amountText: string, status: PulseFeederStatus | null | undefined): preview is FeedPreview {
  if (!preview || !status) return false;
  const grams = parseFeedAmount(amountText);
  return grams !== null && preview.requestedGrams === grams && preview.revision === expectedFeedRevision(status);
}

/** Everything that decides whether a feed may be sent, as one record. */
export interface FeedNowCheck {
  /** Whether the path needs a live connection; the dashboard card does, the Feeder screen may not. */
  requireOnline: boolean;
  online: boolean;
  hasClient: boolean;
  status: PulseFeederStatus | null | undefined;
  /** Set from the moment a feed is accepted until its action ends. */
  sending: boolean;
  statusError: string;
  amountText: string;
  preview: FeedPreview | null | undefined;
  /** The outcome of the last feed is still being found out: no fresh feed until it is known. */
  followUpOpen: boolean;
}

/** A feed the controller reports as requested, running or stopping. */
export function hasActiveExecution(status: PulseFeederStatus | null | undefined): boolean {
  return isActiveFeedExecution(status?.execution);
}

/**
 * The whole condition under which a feed may go out. The button's enabling,
 * the click and the confirmed send all ask this one predicate, so a state that
 * changed while the confirmation was open cannot slip a feed through.
 */
export function canFeedNow(check: FeedNowCheck): boolean {
  const { status } = check;
  if (check.requireOnline && !check.online) return false;
  if (!check.hasClient || !status || !status.configuration) return false;
  if (check.sending || check.followUpOpen || check.statusError !== "") return false;
  if (hasActiveExecution(status)) return false;
  if (status.pendingRequest?.outcomeUnknown) return false;
  if (!status.available && !status.pendingRequest) return false;
  if (!isValidFeedAmount(check.amountText)) return false;
  return previewMatches(check.preview, check.amountText, status);
}

/** The amount field after a status answer, and the default it now offers. */
export function applyAmountDefault(
  amountText: string,
  lastDefault: string,
  status: PulseFeederStatus,
): { amountText: string; lastDefault: string } {
  const grams = status.pendingRequest?.grams ?? status.configuration?.defaultGrams;
  const nextDefault = typeof grams === "number" && Number.isFinite(grams) ? String(grams) : "";
  // An amount the operator typed is never replaced.
  const untouched = amountText === "" || amountText === lastDefault;
  return { amountText: untouched ? nextDefault : amountText, lastDefault: nextDefault };
}
