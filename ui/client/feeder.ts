// The pulse feeder's client. Its one rule: a feed is never sent twice. Before
// asking the controller to feed, the request is written to local storage under
// its idempotency key; until the controller's receipt for that key says the
// feed is over, or the controller refused the request outright, no new feed is
// sent, across reloads and crashes too. The one other way out is the
// operator's: Stop Motor on a request the controller has no record of, once
// that request can no longer be on its way. The controller's receipts are
// checked strictly, and one that does not match its request stops the client.
import { TransportError } from "./errors";
import {
  isActiveFeedReceipt,
  validateFeedExecution,
  validateFeedPreview,
  validateFeederStatus,
  type FeedExecution,
  type FeedPreview,
  type PulseFeederStatus,
} from "./feederChecks";
import {
  FeedNotSentError,
  STEPPER_TEST_PENDING_MESSAGE,
  StepperTestPendingError,
  deletePendingRecordIf,
  pendingRecordAgeMs,
  readPendingRecord,
  recordStamp,
  rewritePendingRecordIf,
  writePendingRecord,
  type PendingFeedRecord,
} from "./pendingFeed";
import type { RequestClockReading } from "./nativeBridge";
import type { FeedsPerDay } from "./records";

export const FEED_ALREADY_SENDING_MESSAGE = "Feeding request is already being sent.";
export const FEED_CHANGED_MESSAGE = "Resolve the original feeding request before changing the amount or conversion.";
export const FEED_NOT_FOUND_MESSAGE =
  "Feed outcome unknown. The original request was not found; it was not resent to avoid a duplicate feed.";
export const FEED_OUTCOME_UNKNOWN_MESSAGE =
  "Feed outcome unknown. The original request is being checked; no new feed will be sent.";
export const FEED_RECEIPT_MISMATCH_MESSAGE = "The original feed receipt does not match its saved request; no second feed was sent.";
export const FEED_RECEIPT_WRONG_GRAMS_MESSAGE = "Feeding receipt does not match the request.";
export const NO_PENDING_FEED_MESSAGE = "No pending feeding request to stop.";
export const FEED_REQUEST_CLEARED_MESSAGE =
  "The controller has no record of the earlier feeding request; it was cleared. Check the feeder before feeding again.";
export const FEED_REQUEST_STILL_SENDING_MESSAGE = "The controller has no record of this feeding request yet; it is still being sent.";

/**
 * What a Stop Motor held back by the hold says, with the clock time from which
 * it can clear the request; the time ("08:15:51 PM") is kept on one line.
 */
export function feedRequestHeldMessage(clearableFrom: string): string {
  return `The controller has no record of this feeding request yet. Stop Motor can clear it from ${clearableFrom.replace(/ /g, "\u00a0")}.`;
}

// How long a stored request must have stood before Stop Motor may give it up
// when the controller has no record of it: longer than a request given up on
// can still reach the controller, so a request still on its way is never
// given up. How long that is depends on the way the request left.

/**
 * A request sent through the engine's own fetch (remote controllers, and
 * every request outside the native shell). The fetch is aborted after 10 s,
 * but its sockets are the engine's, and the kernel goes on retransmitting
 * what they hold. Measured with the page in a web view and the server in
 * network namespaces joined through a router namespace, whose blackhole
 * routes dropped everything from just after the request's connection was
 * made until a chosen time (the latest arrival of the POST over many such
 * times): over HTTP/1.1 the engine closes the socket and the request still
 * arrived up to 104 s after it was sent (an orphaned socket retransmits for
 * about 102 s); over HTTP/2 the engine keeps the connection, and the request
 * still arrived 576 s after it was sent (an open socket retransmits for up to
 * 925 s by default, here cut short when the engine closed it). Twenty minutes
 * stays clear of even the 925 s. A record that does not say how its request
 * was sent is held this long.
 */
export const UNKNOWN_FEED_GIVE_UP_MS = 20 * 60_000;

/**
 * A request sent over the native transport (controllers on the local
 * network). Nothing of it arrives after the transport gives up: it resets
 * the connection, which drops the bytes the controller has not acknowledged.
 * It gives up after three steps of at most 10 s each: the name and the
 * connection, the TLS handshake, and the request's writing with the wait for
 * the answer's head. Measured with every step held just short of its limit
 * (the name answered after 9.95 s, the handshake finished 9.95 s after the
 * connection, the answer's head never sent), the longest life of a request,
 * from its sending to the reset, was 29.942 s
 * (`bench/native_request_life/README.md`). The hold, about twice that,
 * leaves a controller that got the request just before the reset as long
 * again to record it. While the transport still works on the request (the
 * host, which outlives every page, tells a reloaded page too), it is held
 * whatever its age.
 */
export const NATIVE_UNKNOWN_FEED_GIVE_UP_MS = 60_000;

/**
 * A record-based stop found that the controller has no request under the
 * stored key, once that request could no longer be on its way, and the
 * record was cleared: the feed may or may not have run, which the operator
 * must check.
 */
export class FeedRequestClearedError extends Error {
  constructor() {
    super(FEED_REQUEST_CLEARED_MESSAGE);
    this.name = "FeedRequestClearedError";
  }
}

/**
 * A record-based stop found that the controller has no request under the
 * stored key, but the request may still be on its way: the record stays.
 * `clearableAt` is the page-clock time (a whole second) from which a stop can
 * clear it, or null while this page still sends it.
 */
export class FeedRequestHeldError extends Error {
  readonly clearableAt: number | null;

  constructor(clearableAt: number | null) {
    super(clearableAt === null ? FEED_REQUEST_STILL_SENDING_MESSAGE : feedRequestHeldMessage(new Date(clearableAt).toISOString()));
    this.name = "FeedRequestHeldError";
    this.clearableAt = clearableAt;
  }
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
  /** Whether a request to this path travels over the native transport, as `request` would send it now. */
  sendsNatively(path: string): boolean;
  /**
   * The clock a stored request is timed by, and whether the transport still
   * works on a request sent under this idempotency key (by this page or an
   * earlier one), though its call may have given up on it: only the
   * transport's own end of it says that nothing of it can arrive any more.
   */
  requestClock(idempotencyKey: string): Promise<RequestClockReading>;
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

const FEED_NOW_PATH = "/api/v1/feeder/feed-now";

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

// The keys whose feed-now request is out from this page, by any client of it:
// a request on its way is never given up, whatever the clock says of its age.
const feedsInFlight = new Set<string>();

/**
 * Answers a gateway gives: the request may have been passed on, and may
 * still be on its way to the controller behind it.
 */
function isGatewayAnswer(status: number): boolean {
  return status === 502 || status === 504 || (status >= 520 && status <= 530);
}

/**
 * A server failure the controller itself answered: the request came whole
 * and was answered, so it can arrive no more. Nothing proves that the feed
 * did not run, so the record stays, but it need not wait for a late arrival.
 */
function isServerAnswer(error: unknown): boolean {
  return error instanceof TransportError && error.status >= 500 && error.status <= 599 && !isGatewayAnswer(error.status);
}

/** How long a record must have stood before a stop may clear it: by how its request was sent, none once it was answered. */
function unknownRequestHoldMs(record: PendingFeedRecord): number {
  if (record.answered === true) return 0;
  return record.transport === "native" ? NATIVE_UNKNOWN_FEED_GIVE_UP_MS : UNKNOWN_FEED_GIVE_UP_MS;
}

/**
 * The first whole second of the page's clock, as it stands now, at which a
 * stop may clear the record. The hold counts on a clock that goes on while
 * the PC sleeps, so the time named stays true across a sleep.
 */
function unknownRequestClearableAt(record: PendingFeedRecord, clock: RequestClockReading): number {
  const left = unknownRequestHoldMs(record) - pendingRecordAgeMs(record, clock);
  return Math.floor((Date.now() + left) / 1000) * 1000 + 1000;
}

export function createFeederClient(transport: FeederTransport): FeederClient {
  let sending = false;
  let cancelCount = 0;
  const scope = transport.controllerUrl;
  const receiptPath = (key: string) => `/api/v1/feeder/requests/${encodeURIComponent(key)}`;

  /**
   * Whether the request is still sent: this page's call, or the transport's
   * work on it after a call (of this page or an earlier one) gave up.
   */
  function isOnItsWay(record: PendingFeedRecord, clock: RequestClockReading): boolean {
    return feedsInFlight.has(record.key) || clock.running;
  }

  /**
   * Whether Stop Motor may clear a stored request the controller has no
   * record of: only one no longer on its way that has stood longer than its
   * hold.
   */
  function mayGiveUpUnknownRequest(record: PendingFeedRecord, clock: RequestClockReading): boolean {
    if (isOnItsWay(record, clock)) return false;
    return pendingRecordAgeMs(record, clock) > unknownRequestHoldMs(record);
  }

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
      const clock = await transport.requestClock(record.key);
      result.pendingRequest = { grams: record.grams, revision: record.revision, outcomeUnknown: true };
      if (mayGiveUpUnknownRequest(record, clock)) result.pendingRequest.clearable = true;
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
      const key = crypto.randomUUID();
      // The clock the record is stamped with, its key noted with the host;
      // asked before the record is read, so that nothing waits between the
      // read and the write below. A host that cannot tell leaves the record
      // unstamped: it is then held its full hold from when it is found.
      const clock = await transport.requestClock(key).catch(() => null);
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
        key,
        grams,
        revision,
        scope,
        requestedAt: new Date().toISOString(),
        eventId: null,
        // The way the request below leaves, decided as the transport decides it.
        transport: transport.sendsNatively(FEED_NOW_PATH) ? "native" : "fetch",
        answered: false,
        ...(clock === null ? {} : recordStamp(clock)),
      };
      writePendingRecord(record);

      let answer: unknown;
      feedsInFlight.add(record.key);
      try {
        answer = await transport.request<unknown>(
          "POST",
          FEED_NOW_PATH,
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
        else if (isServerAnswer(error)) rewritePendingRecordIf({ ...record, answered: true });
        throw error;
      } finally {
        feedsInFlight.delete(record.key);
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
    let answer: unknown;
    try {
      answer = await transport.request<unknown>(
        "POST",
        `${receiptPath(record.key)}/cancel`,
        { grams: record.grams, expectedRevision: record.revision },
        true,
        "json",
        crypto.randomUUID(),
      );
    } catch (error) {
      // A request the controller never received would, kept, hold the feeder
      // shut for good: its 404, once the request can no longer be on its way,
      // is the one answer that lets the record go, and the operator is told
      // to check the feeder. Before that, the operator is told from when.
      // Any other failure keeps it.
      if (!isNotFound(error)) throw error;
      const clock = await transport.requestClock(record.key);
      if (mayGiveUpUnknownRequest(record, clock)) {
        if (deletePendingRecordIf(record.key)) throw new FeedRequestClearedError();
        throw error;
      }
      throw new FeedRequestHeldError(isOnItsWay(record, clock) ? null : unknownRequestClearableAt(record, clock));
    }
    const receipt = validateFeedExecution(answer);
    if (!isActiveFeedReceipt(receipt)) deletePendingRecordIf(record.key);
    return receipt;
  }

  async function selectSchedule(selection: FeederScheduleBody): Promise<void> {
    await transport.request("POST", "/api/v1/feeder/preset-schedule", selection, true, "json", crypto.randomUUID());
  }

  return { status, preview, start, cancel, selectSchedule };
}
