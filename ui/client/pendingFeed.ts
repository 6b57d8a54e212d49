// The stored feed: the record of a feed-now request, written to local storage
// under its idempotency key before the request leaves and kept until a
// receipt for that key says the feed is over (or the controller refused it,
// or, long after, has no record of it when the operator stops the motor), so
// no feed is sent twice across reloads and crashes. The record belongs to
// the controller it was sent to; a step test of the feeder motor that is
// still unresolved holds every feed back.
import { parseDate } from "./serverClock";
import { isFiniteNumber, isNonEmptyText, isRecord, isStrictTimestamp } from "./strictChecks";

export const PENDING_FEED_STORAGE_KEY = "kestrelvane.pending-pulse-feed.v2";
export const PENDING_STEPPER_TEST_STORAGE_KEY = "kestrelvane.pending-stepper-test.v1";

export const STEPPER_TEST_PENDING_MESSAGE = "Resolve the pending Stepper Calibrator test before feeding.";
export const FEED_NEEDS_RECONCILIATION_MESSAGE = "A previous feeding request needs reconciliation on its original controller.";

/** How a feed-now request left: over the native transport, or through the engine's own fetch. */
export type FeedTransport = "native" | "fetch";

/** The stored, not yet confirmed feed; members in this order. */
export interface PendingFeedRecord {
  key: string;
  grams: number;
  revision: number;
  scope: string;
  requestedAt: string;
  eventId: string | null;
  /** How the request was sent; a record without it was sent through the engine's fetch. */
  transport?: FeedTransport;
  /** The controller answered the request (with a failure that proves no feed either way): it is no longer on its way. */
  answered?: boolean;
}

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

/** The start or status was held back by a step test of the feeder motor still unresolved. */
export class StepperTestPendingError extends FeedNotSentError {
  constructor() {
    super(STEPPER_TEST_PENDING_MESSAGE);
  }
}

function storage(): Storage {
  return globalThis.localStorage;
}

/** Reads the stored feed of this controller; fails while it cannot be reconciled here. */
export function readPendingRecord(scope: string): PendingFeedRecord | null {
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
    !Number.isInteger(record.revision)
  ) {
    throw new FeedNotSentError(FEED_NEEDS_RECONCILIATION_MESSAGE);
  }
  return record as unknown as PendingFeedRecord;
}

// How long the stored record has stood, counted on the page's monotonic
// clock, which the PC's clock being set (by hand, by a time service, or a
// dual-boot machine's clock hours off until it syncs) never moves. A record
// this page writes counts from its writing. One it finds (an earlier page's)
// counts from its stored time as the page's clock stood when it was first
// found; a stored time ahead of that clock, or none that can be read, counts
// from then. Only the current record is remembered: there is one at a time.
interface RecordAge {
  key: string;
  requestedAt: unknown;
  ageWhenFound: number;
  foundAt: number;
}
let currentAge: RecordAge | null = null;

function remembers(record: PendingFeedRecord): boolean {
  return currentAge !== null && currentAge.key === record.key && currentAge.requestedAt === record.requestedAt;
}

function remember(record: PendingFeedRecord, ageWhenFound: number): void {
  currentAge = { key: record.key, requestedAt: record.requestedAt, ageWhenFound, foundAt: performance.now() };
}

/** How long the record has stood, in milliseconds; never less than zero. */
export function pendingRecordAgeMs(record: PendingFeedRecord): number {
  if (!remembers(record)) {
    const storedAt = isStrictTimestamp(record.requestedAt) ? parseDate(record.requestedAt) : null;
    remember(record, storedAt === null ? 0 : Math.max(0, Date.now() - storedAt));
  }
  const age = currentAge!;
  return age.ageWhenFound + (performance.now() - age.foundAt);
}

export function writePendingRecord(record: PendingFeedRecord): void {
  // A record this page writes afresh has stood for no time; a rewrite of
  // the same record keeps its age.
  if (!remembers(record)) remember(record, 0);
  const ordered: PendingFeedRecord = {
    key: record.key,
    grams: record.grams,
    revision: record.revision,
    scope: record.scope,
    requestedAt: record.requestedAt,
    eventId: record.eventId,
    transport: record.transport,
    answered: record.answered,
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
export function deletePendingRecordIf(key: string): boolean {
  if (storedPendingKey() !== key) return false;
  storage().removeItem(PENDING_FEED_STORAGE_KEY);
  return true;
}

/** Rewrites the stored record only while it is still the one for its key. */
export function rewritePendingRecordIf(record: PendingFeedRecord): void {
  if (storedPendingKey() === record.key) writePendingRecord(record);
}
