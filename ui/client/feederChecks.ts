// The checks of the feeder's answers: the controller's receipt of a feed, the
// feeder status and the feed preview, each verified strictly; an answer that
// breaks a rule fails with the sentence of its check. The records they pass
// are the ones the feeder client and the feeder screens read.
import type { FoodWeight, PresetSchedule, StepperRun } from "./records";
import { parseDate } from "./serverClock";
import { hasNullable, isFiniteNumber, isRecord } from "./strictChecks";

export const INVALID_FEED_EXECUTION_MESSAGE = "Invalid pulse-feeding execution from controller.";
export const FEEDER_UPDATE_REQUIRED_MESSAGE = "Pulse-feeder backend update required.";
export const INVALID_FEED_PREVIEW_MESSAGE = "Invalid feeder preview from controller.";

export type FeedExecutionStatus =
  | "requested"
  | "running"
  | "stopping"
  | "completed"
  | "failed"
  | "cancelled"
  | "interrupted"
  | "skipped";

const EXECUTION_STATUSES: ReadonlySet<string> = new Set([
  "requested",
  "running",
  "stopping",
  "completed",
  "failed",
  "cancelled",
  "interrupted",
  "skipped",
]);
const ACTIVE_STATUSES: ReadonlySet<string> = new Set(["requested", "running", "stopping"]);
const EXECUTION_ID = /^[0-9a-fA-F-]{36}$/;
const MAX_PULSES = 100_000;
const MAX_MOTION_MS = 30_000;

/** The controller's receipt of one feed (members beyond the checked ones pass through). */
export interface FeedExecution {
  executionId: string;
  status: FeedExecutionStatus;
  measuredGrams: null;
  requestedGrams: number | null;
  reason: string;
  stopConfirmed: boolean;
  startedAt: string;
  completedAt: string | null;
  requiredPulses: number | null;
  emittedPulses: number | null;
  progressPercent?: number | null;
  estimatedGrams?: number | null;
  source?: string;
  [member: string]: unknown;
}

export interface PendingFeedRequest {
  grams: number;
  revision: number;
  outcomeUnknown?: true;
  /** Of a request of unknown outcome: it can no longer be on its way, and Stop Motor clears it. */
  clearable?: true;
}

/** The feeder's state as the controller reports it, with the stored feed the client knows of. */
export interface PulseFeederStatus {
  version: 2;
  measuredAccuracyVerified: false;
  available: boolean;
  reason: string;
  configuration: {
    revision: number;
    calibrationGrams: number;
    calibrationPulses: number;
    defaultGrams?: number;
    scheduledEnabled?: boolean;
    [member: string]: unknown;
  } | null;
  execution: FeedExecution | null;
  pendingRequest?: PendingFeedRequest;
  /**
   * The final receipt of the stored feed, on the answer that found it over
   * (its record is then gone): what became of a feed whose own answer was lost.
   */
  settledReceipt?: FeedExecution;
  pulsesPerGram?: number;
  stepperRun?: StepperRun;
  foodWeight?: FoodWeight | null;
  currentWeightGrams?: number | null;
  nextFeedAt?: string | null;
  presetSchedule?: PresetSchedule;
  todayCompletedCount?: number;
  recentExecutions?: FeedExecution[];
  [member: string]: unknown;
}

export interface FeedPreview {
  revision: number;
  requestedGrams: number;
  estimatedGrams: number;
  pulsesPerGram: number;
  requiredPulses: number;
  estimatedMotionMs: number;
  rounding: "HALF_UP_NEAREST_PULSE";
  measuredGrams: null;
  [member: string]: unknown;
}

const isInteger = (value: unknown): value is number => Number.isInteger(value);
const parsesAsDate = (value: unknown): boolean => Number.isFinite(parseDate(value));
const isPulseCount = (value: unknown): boolean => isInteger(value) && value >= 1 && value <= MAX_PULSES;

function optionalNullable(record: Record<string, unknown>, key: string, test: (value: unknown) => boolean): boolean {
  return record[key] === undefined || record[key] === null || test(record[key]);
}

/** An active receipt: the feed may still move the motor. */
export function isActiveFeedReceipt(execution: { status?: unknown } | null | undefined): boolean {
  return typeof execution?.status === "string" && ACTIVE_STATUSES.has(execution.status);
}

export { isActiveFeedReceipt as isActiveFeedExecution };

function isValidFeedExecution(value: unknown): value is FeedExecution {
  if (!isRecord(value)) return false;
  const required = value.requiredPulses;
  const emitted = value.emittedPulses;
  const valid =
    typeof value.executionId === "string" &&
    EXECUTION_ID.test(value.executionId) &&
    typeof value.status === "string" &&
    EXECUTION_STATUSES.has(value.status) &&
    value.measuredGrams === null &&
    ((isFiniteNumber(value.requestedGrams) && value.requestedGrams > 0) ||
      (value.requestedGrams === null && value.source === "STEPPER_TEST")) &&
    typeof value.reason === "string" &&
    typeof value.stopConfirmed === "boolean" &&
    parsesAsDate(value.startedAt) &&
    hasNullable(value, "completedAt", parsesAsDate) &&
    hasNullable(value, "requiredPulses", isPulseCount) &&
    hasNullable(value, "emittedPulses", (n) => isInteger(n) && n >= 0) &&
    !(isInteger(required) && isInteger(emitted) && emitted > required) &&
    optionalNullable(value, "progressPercent", (n) => isFiniteNumber(n) && n >= 0 && n <= 100) &&
    optionalNullable(value, "estimatedGrams", (n) => isFiniteNumber(n) && n > 0);
  if (!valid) return false;
  if (value.status === "completed") {
    return isInteger(required) && isInteger(emitted) && required === emitted && value.stopConfirmed === true && value.completedAt !== null;
  }
  return true;
}

/** Returns the receipt when it passes every check; otherwise fails with the receipt sentence. */
export function validateFeedExecution(value: unknown): FeedExecution {
  if (!isValidFeedExecution(value)) throw new Error(INVALID_FEED_EXECUTION_MESSAGE);
  return value;
}

/** Returns the status when it is a version-2 pulse-feeder status; fails otherwise. */
export function validateFeederStatus(value: unknown): PulseFeederStatus {
  if (
    !isRecord(value) ||
    value.version !== 2 ||
    value.measuredAccuracyVerified !== false ||
    typeof value.available !== "boolean" ||
    typeof value.reason !== "string" ||
    !hasNullable(
      value,
      "configuration",
      (c) =>
        isRecord(c) &&
        isInteger(c.revision) &&
        isFiniteNumber(c.calibrationGrams) &&
        c.calibrationGrams > 0 &&
        isInteger(c.calibrationPulses) &&
        c.calibrationPulses > 0,
    ) ||
    !Object.hasOwn(value, "execution")
  ) {
    throw new Error(FEEDER_UPDATE_REQUIRED_MESSAGE);
  }
  if (value.execution !== null) validateFeedExecution(value.execution);
  return value as PulseFeederStatus;
}

/** Returns the preview when it passes every check; fails otherwise. */
export function validateFeedPreview(value: unknown): FeedPreview {
  const positive = (n: unknown) => isFiniteNumber(n) && n > 0;
  if (
    !isRecord(value) ||
    !(isInteger(value.revision) && value.revision >= 1) ||
    !isPulseCount(value.requiredPulses) ||
    value.measuredGrams !== null ||
    value.rounding !== "HALF_UP_NEAREST_PULSE" ||
    !positive(value.requestedGrams) ||
    !positive(value.estimatedGrams) ||
    !positive(value.pulsesPerGram) ||
    !(positive(value.estimatedMotionMs) && (value.estimatedMotionMs as number) <= MAX_MOTION_MS)
  ) {
    throw new Error(INVALID_FEED_PREVIEW_MESSAGE);
  }
  return value as FeedPreview;
}
