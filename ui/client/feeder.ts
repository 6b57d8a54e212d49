// The pulse feeder's client. Its one rule: a feed is never sent twice. Before
// asking the controller to feed, the request is written to local storage under
// its idempotency key; until the controller's receipt for that key says the
// feed is over, or the controller refused the request outright, no new feed is
// sent, across reloads and crashes too. The controller's receipts are checked
// strictly, and one that does not match its request stops the client.
import { TransportError } from "./errors";
import type { FeedsPerDay, FoodWeight, PresetSchedule, StepperRun } from "./records";
import { parseDate } from "./serverClock";
import { hasNullable, isFiniteNumber, isNonEmptyText, isRecord } from "./strictChecks";

export const PENDING_FEED_STORAGE_KEY = "kestrelvane.pending-pulse-feed.v2";
export const PENDING_STEPPER_TEST_STORAGE_KEY = "kestrelvane.pending-stepper-test.v1";

export const STEPPER_TEST_PENDING_MESSAGE = "Resolve the pending Stepper Calibrator test before feeding.";
export const FEED_NEEDS_RECONCILIATION_MESSAGE = "A previous feeding request needs reconciliation on its original controller.";
export const FEED_ALREADY_SENDING_MESSAGE = "Feeding request is already being sent.";
export const FEED_CHANGED_MESSAGE = "Resolve the original feeding request before changing the amount or conversion.";
export const FEED_NOT_FOUND_MESSAGE =
  "Feed outcome unknown. The original request was not found; it was not resent to avoid a duplicate feed.";
export const FEED_OUTCOME_UNKNOWN_MESSAGE =
  "Feed outcome unknown. The original request is being checked; no new feed will be sent.";
export const FEED_RECEIPT_MISMATCH_MESSAGE = "The original feed receipt does not match its saved request; no second feed was sent.";
export const FEED_RECEIPT_WRONG_GRAMS_MESSAGE = "Feeding receipt does not match the request.";
export const NO_PENDING_FEED_MESSAGE = "No pending feeding request to stop.";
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

/** The stored, not yet confirmed feed; members in this order. */
export interface PendingFeedRecord {
  key: string;
  grams: number;
  revision: number;
  scope: string;
  requestedAt: string;
  eventId: string | null;
}

/** The feeder screen's schedule choice, sent as it is. */
export interface FeederScheduleSelection {
  presetId: string;
  presetRevision: number;
  selectionRevision: number;
  frequency: FeedsPerDay | null;
  enabled: boolean;
}

/** The Automatic Feeding switch of a schedule kept in the feeder settings, not in a preset. */
export interface FeederSettingsScheduleSwitch {
  configurationRevision: number;
  enabled: boolean;
}

export type FeederScheduleBody = FeederScheduleSelection | FeederSettingsScheduleSwitch;

/** What the feeder client needs of its controller client. */
export interface FeederTransport {
  readonly controllerUrl: string;
  request<T = unknown>(
    method: string,
    path: string,
    body?: unknown,
    authenticated?: boolean,
    responseKind?: "json",
    idempotencyKey?: string,
  ): Promise<T>;
}

/** What a start came to: the receipt, and whether it is the earlier stored request's, no feed having been sent. */
export interface FeedStartResult {
  receipt: FeedExecution;
  fromEarlierRequest: boolean;
}

export interface FeederClient {
  status(): Promise<PulseFeederStatus>;
  preview(grams: number): Promise<FeedPreview>;
  start(grams: number, revision: number): Promise<FeedStartResult>;
  cancel(executionId?: string): Promise<FeedExecution>;
  selectSchedule(selection: FeederScheduleBody): Promise<void>;
}

// ---------------------------------------------------------------------------
// Answer checks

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

// ---------------------------------------------------------------------------
// The stored feed

/**
 * A start refused before any feed left this client, because of what is stored
 * or in flight here; a caller may take it as an answer, not as a feed in doubt.
 */
export class FeedNotSentError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "FeedNotSentError";
  }
}

class StepperTestPendingError extends FeedNotSentError {
  constructor() {
    super(STEPPER_TEST_PENDING_MESSAGE);
  }
}

function storage(): Storage {
  return globalThis.localStorage;
}

/** Reads the stored feed of this controller; fails while it cannot be reconciled here. */
function readPendingRecord(scope: string): PendingFeedRecord | null {
  const stepperTest = storage().getItem(PENDING_STEPPER_TEST_STORAGE_KEY);
  if (stepperTest !== null && stepperTest !== "") throw new StepperTestPendingError();
  const text = storage().getItem(PENDING_FEED_STORAGE_KEY);
  if (text === null) return null;
  const record: unknown = JSON.parse(text);
  if (
    !isRecord(record) ||
    record.scope !== scope ||
    !isNonEmptyText(record.key) ||
    !isFiniteNumber(record.grams) ||
    !isInteger(record.revision)
  ) {
    throw new FeedNotSentError(FEED_NEEDS_RECONCILIATION_MESSAGE);
  }
  return record as unknown as PendingFeedRecord;
}

function writePendingRecord(record: PendingFeedRecord): void {
  const ordered: PendingFeedRecord = {
    key: record.key,
    grams: record.grams,
    revision: record.revision,
    scope: record.scope,
    requestedAt: record.requestedAt,
    eventId: record.eventId,
  };
  storage().setItem(PENDING_FEED_STORAGE_KEY, JSON.stringify(ordered));
}

/** The key of the stored record, or null when there is none or it cannot be read. */
function storedPendingKey(): string | null {
  const text = storage().getItem(PENDING_FEED_STORAGE_KEY);
  if (text === null) return null;
  try {
    const record: unknown = JSON.parse(text);
    return isRecord(record) && typeof record.key === "string" ? record.key : null;
  } catch {
    return null;
  }
}

// Every change after a wait is a compare-and-set on the key: the record read
// before the wait may have been resolved meanwhile and replaced by a newer
// feed's record (by this client or another one of the page), which an answer
// about the old key must never delete or overwrite.

/** Deletes the stored record only while it is still the one for `key`; tells whether it did. */
function deletePendingRecordIf(key: string): boolean {
  if (storedPendingKey() !== key) return false;
  storage().removeItem(PENDING_FEED_STORAGE_KEY);
  return true;
}

/** Rewrites the stored record only while it is still the one for its key. */
function rewritePendingRecordIf(record: PendingFeedRecord): void {
  if (storedPendingKey() === record.key) writePendingRecord(record);
}

function isNotFound(error: unknown): boolean {
  return error instanceof TransportError && error.status === 404;
}

/**
 * A failure that is the controller's own refusal of the request (an answer
 * of status 400 to 499): the controller did not carry it out. A lost answer,
 * a transport failure or a server failure (5xx) proves nothing of the kind.
 */
export function isControllerRefusal(error: unknown): boolean {
  return error instanceof TransportError && error.status >= 400 && error.status < 500;
}

// ---------------------------------------------------------------------------
// The client

export function createFeederClient(transport: FeederTransport): FeederClient {
  let sending = false;
  let cancelCount = 0;
  const scope = transport.controllerUrl;
  const receiptPath = (key: string) => `/api/v1/feeder/requests/${encodeURIComponent(key)}`;

  async function fetchReceipt(key: string): Promise<FeedExecution> {
    return validateFeedExecution(await transport.request<unknown>("GET", receiptPath(key)));
  }

  async function status(): Promise<PulseFeederStatus> {
    const answer = validateFeederStatus(await transport.request<unknown>("GET", "/api/v1/feeder/status"));
    const result: PulseFeederStatus = { ...answer };
    let record: PendingFeedRecord | null;
    try {
      record = readPendingRecord(scope);
    } catch (error) {
      if (!(error instanceof StepperTestPendingError)) throw error;
      result.available = false;
      result.reason = STEPPER_TEST_PENDING_MESSAGE;
      return result;
    }
    if (record === null) return result;
    let receipt: FeedExecution;
    try {
      receipt = await fetchReceipt(record.key);
    } catch (error) {
      if (!isNotFound(error)) throw error;
      // The controller does not know the key: the feed may or may not have
      // left. Keep the record and keep the feeder closed until it resolves.
      result.pendingRequest = { grams: record.grams, revision: record.revision, outcomeUnknown: true };
      result.available = false;
      result.reason = FEED_OUTCOME_UNKNOWN_MESSAGE;
      return result;
    }
    result.execution = receipt;
    if (isActiveFeedReceipt(receipt)) {
      result.pendingRequest = { grams: record.grams, revision: record.revision };
    } else if (deletePendingRecordIf(record.key)) {
      // Only the answer that ended the record speaks for it: a late one about a
      // record already gone, maybe replaced by a newer feed's, says nothing of that.
      result.settledReceipt = receipt;
    }
    return result;
  }

  async function preview(grams: number): Promise<FeedPreview> {
    const answer = await transport.request<unknown>("GET", `/api/v1/feeder/preview?grams=${encodeURIComponent(String(grams))}`);
    return validateFeedPreview(answer);
  }

  async function start(grams: number, revision: number): Promise<FeedStartResult> {
    if (sending) throw new FeedNotSentError(FEED_ALREADY_SENDING_MESSAGE);
    sending = true;
    try {
      const cancelsBefore = cancelCount;
      const existing = readPendingRecord(scope);
      if (existing !== null) {
        // A feed for this key may already have run: report it, never resend.
        if (existing.grams !== grams || existing.revision !== revision) throw new FeedNotSentError(FEED_CHANGED_MESSAGE);
        let receipt: FeedExecution;
        try {
          receipt = await fetchReceipt(existing.key);
        } catch (error) {
          if (isNotFound(error)) throw new FeedNotSentError(FEED_NOT_FOUND_MESSAGE);
          throw error;
        }
        if (receipt.requestedGrams !== existing.grams) throw new FeedNotSentError(FEED_RECEIPT_MISMATCH_MESSAGE);
        if (!isActiveFeedReceipt(receipt)) deletePendingRecordIf(existing.key);
        // The press that asked for it fed nothing, which the operator must be told.
        return { receipt, fromEarlierRequest: true };
      }

      // Written before anything is sent (and with no wait between the read
      // above and this write), so a reload, a crash or a second client never
      // finds the feed unrecorded.
      const record: PendingFeedRecord = {
        key: crypto.randomUUID(),
        grams,
        revision,
        scope,
        requestedAt: new Date().toISOString(),
        eventId: null,
      };
      writePendingRecord(record);

      let answer: unknown;
      try {
        answer = await transport.request<unknown>(
          "POST",
          "/api/v1/feeder/feed-now",
          { grams, expectedRevision: revision },
          true,
          "json",
          record.key,
        );
      } catch (error) {
        // A refusal is the one failure that proves nothing reached the motor,
        // so it is the one failure that deletes the record: kept, the record of
        // a feed the controller never ran would hold the feeder shut for good.
        // Every other failure (no answer, a server failure, a receipt that
        // does not match) keeps it for the next status to reconcile.
        if (isControllerRefusal(error)) deletePendingRecordIf(record.key);
        throw error;
      }
      const receipt = validateFeedExecution(answer);
      if (receipt.requestedGrams !== grams) throw new Error(FEED_RECEIPT_WRONG_GRAMS_MESSAGE);
      // A record-based cancel that ran meanwhile owns the record now.
      if (cancelCount === cancelsBefore) {
        if (isActiveFeedReceipt(receipt)) rewritePendingRecordIf({ ...record, eventId: receipt.executionId });
        else deletePendingRecordIf(record.key);
      }
      return { receipt, fromEarlierRequest: false };
    } finally {
      sending = false;
    }
  }

  async function cancel(executionId?: string): Promise<FeedExecution> {
    if (executionId !== undefined) {
      const answer = await transport.request<unknown>(
        "POST",
        `/api/v1/feeder/executions/${encodeURIComponent(executionId)}/cancel`,
        {},
        true,
        "json",
        crypto.randomUUID(),
      );
      return validateFeedExecution(answer);
    }
    const record = readPendingRecord(scope);
    if (record === null) throw new Error(NO_PENDING_FEED_MESSAGE);
    cancelCount += 1;
    const answer = await transport.request<unknown>(
      "POST",
      `${receiptPath(record.key)}/cancel`,
      { grams: record.grams, expectedRevision: record.revision },
      true,
      "json",
      crypto.randomUUID(),
    );
    const receipt = validateFeedExecution(answer);
    if (!isActiveFeedReceipt(receipt)) deletePendingRecordIf(record.key);
    return receipt;
  }

  async function selectSchedule(selection: FeederScheduleBody): Promise<void> {
    await transport.request("POST", "/api/v1/feeder/preset-schedule", selection, true, "json", crypto.randomUUID());
  }

  return { status, preview, start, cancel, selectSchedule };
}
