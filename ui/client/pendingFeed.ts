// The stored feed: the record of a feed-now request, written to local storage
// under its idempotency key before the request leaves and kept until a
// receipt for that key says the feed is over (or the controller refused it,
// or, long after, has no record of it when the operator stops the motor), so
// no feed is sent twice across reloads and crashes. The record belongs to
// the controller it was sent to; a step test of the feeder motor that is
// still unresolved holds every feed back.
import type { RequestClockReading } from "./nativeBridge";
import { isFiniteNumber, isNonEmptyText, isRecord } from "./strictChecks";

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
  /** Which boot of the PC `sinceBootMs` counts in; absent where the page had no host to ask. */
  boot?: string;
  /** The host's clock since boot as the record was written: its age, whatever the PC's clock did. */
  sinceBootMs?: number;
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

/**
 * How long the stored record has stood, in milliseconds, on the request
 * clock: time that really passed, which setting the PC's clock never moves.
 * A record stamped on this boot's clock counts from its stamp. One stamped
 * in an earlier boot is older than the time since boot: nothing of its
 * request can still arrive after the PC restarted. Any other (no stamp, a
 * stamp ahead of the clock or unreadable) counts from when this run of the
 * program first found it, so that it is held its full hold from then, also
 * across reloads. The stored wall-clock time says nothing here: the PC's
 * clock may have been set since, either way.
 */
export function pendingRecordAgeMs(record: PendingFeedRecord, clock: RequestClockReading): number {
  const stamped = typeof record.boot === "string" && Number.isSafeInteger(record.sinceBootMs) && record.sinceBootMs! >= 0;
  if (stamped && record.boot === clock.boot && record.sinceBootMs! <= clock.now) return clock.now - record.sinceBootMs!;
  if (stamped && record.boot !== "" && clock.boot !== "" && record.boot !== clock.boot) return clock.now;
  return clock.now - clock.noted;
}

/** The stamp a record written now carries: the request clock, where it tells its boot. */
export function recordStamp(clock: RequestClockReading): Pick<PendingFeedRecord, "boot" | "sinceBootMs"> {
  return clock.boot === "" ? {} : { boot: clock.boot, sinceBootMs: clock.now };
}

export function writePendingRecord(record: PendingFeedRecord): void {
  const ordered: PendingFeedRecord = {
    key: record.key,
    grams: record.grams,
    revision: record.revision,
    scope: record.scope,
    requestedAt: record.requestedAt,
    eventId: record.eventId,
    transport: record.transport,
    answered: record.answered,
    boot: record.boot,
    sinceBootMs: record.sinceBootMs,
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
