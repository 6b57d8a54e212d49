import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient, REQUEST_TIMEOUT_MS } from "./controllerClient";
import { TransportError } from "./errors";
import { INVALID_FEED_EXECUTION_MESSAGE, type PulseFeederStatus } from "./feederChecks";
import {
  FEED_ALREADY_SENDING_MESSAGE,
  FEED_CHANGED_MESSAGE,
  FEED_NOT_FOUND_MESSAGE,
  FEED_OUTCOME_UNKNOWN_MESSAGE,
  FEED_RECEIPT_MISMATCH_MESSAGE,
  FEED_RECEIPT_WRONG_GRAMS_MESSAGE,
  FEED_REQUEST_CLEARED_MESSAGE,
  FEED_REQUEST_STILL_SENDING_MESSAGE,
  FeedRequestClearedError,
  FeedRequestHeldError,
  NO_PENDING_FEED_MESSAGE,
  UNKNOWN_FEED_GIVE_UP_MS,
  feedRequestHeldMessage,
  type FeederScheduleSelection,
} from "./feeder";
import {
  FEED_NEEDS_RECONCILIATION_MESSAGE,
  PENDING_FEED_STORAGE_KEY,
  PENDING_STEPPER_TEST_STORAGE_KEY,
  STEPPER_TEST_PENDING_MESSAGE,
  FeedNotSentError,
  type PendingFeedRecord,
} from "./pendingFeed";
import { answer, fakeHostForEachTest } from "./testSupport/bridgeFixtures";
import { installFakeFetch, json, type FakeFetch, type RecordedRequest } from "./testSupport/fakeFetch";
import { routeNativeRequestsToFetch, toBase64, useFakeRequestClock, type FakeRequestClock } from "./testSupport/fakeHost";
import { completedFeedReceipt, feedPreview, feedReceipt, feederStatus } from "./testSupport/samples";

const BASE = "https://10.42.0.1:8443";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let api: FakeFetch;
let client: ControllerClient;

beforeEach(() => {
  localStorage.clear();
  api = installFakeFetch();
  client = new ControllerClient(BASE);
  client.setAccessToken("session-token");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  localStorage.clear();
});

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error,
  );
}

function storedRecord(): PendingFeedRecord | null {
  const text = localStorage.getItem(PENDING_FEED_STORAGE_KEY);
  return text === null ? null : (JSON.parse(text) as PendingFeedRecord);
}

/**
 * The record a start just wrote: a start stamps it with the request clock
 * first, which takes a few turns of the page, and writes it before anything
 * is sent.
 */
async function recordWritten(): Promise<PendingFeedRecord> {
  for (let turn = 0; turn < 100; turn += 1) {
    const record = storedRecord();
    if (record !== null) return record;
    await Promise.resolve();
  }
  throw new Error("no record was written");
}

function storeRecord(overrides: Partial<PendingFeedRecord> = {}): PendingFeedRecord {
  const record: PendingFeedRecord = {
    // A fresh key, as every record has: the page remembers what it found of a record by its key.
    key: crypto.randomUUID(),
    grams: 12.5,
    revision: 7,
    scope: BASE,
    requestedAt: "2026-12-13T08:00:00.000Z",
    eventId: null,
    ...overrides,
  };
  localStorage.setItem(PENDING_FEED_STORAGE_KEY, JSON.stringify(record));
  return record;
}

const feedNowRequests = () => api.requests.filter((r) => r.path === "/api/v1/feeder/feed-now");

/** The controller never answers a feed-now: only the page's own abort ends it. */
function feedNowAnswersNever() {
  api.on("POST", "/api/v1/feeder/feed-now", (request: RecordedRequest) => {
    return new Promise((_resolve, reject) => {
      request.init.signal!.addEventListener("abort", () => reject(request.init.signal!.reason));
    });
  });
}

describe("feed now", () => {
  it("writes the record before feed-now leaves, keys the request with it and keeps the execution id", async () => {
    let recordAtSend: PendingFeedRecord | null = null;
    api.on("POST", "/api/v1/feeder/feed-now", () => {
      recordAtSend = storedRecord();
      return json(feedReceipt(), 201);
    });
    const { receipt, fromEarlierRequest } = await client.feederApi.start(12.5, 7);
    expect(receipt.status).toBe("running");
    expect(fromEarlierRequest).toBe(false);
    const [request] = feedNowRequests();
    expect(JSON.parse(request.body!)).toEqual({ grams: 12.5, expectedRevision: 7 });
    // A plain UUID, without the desktop- prefix of other calls.
    expect(request.headers["idempotency-key"]).toMatch(UUID_V4);
    expect(recordAtSend).toMatchObject({ key: request.headers["idempotency-key"], grams: 12.5, revision: 7, scope: BASE, eventId: null });
    expect(Object.keys(recordAtSend!)).toEqual(["key", "grams", "revision", "scope", "requestedAt", "eventId", "transport", "answered"]);
    // Outside the native shell every request goes through the engine's fetch.
    expect(recordAtSend).toMatchObject({ transport: "fetch", answered: false });
    expect(storedRecord()).toMatchObject({ key: request.headers["idempotency-key"], eventId: feedReceipt().executionId });
  });

  it("clears the record when the feed-now receipt is already over", async () => {
    api.on("POST", "/api/v1/feeder/feed-now", completedFeedReceipt());
    await client.feederApi.start(12.5, 7);
    expect(storedRecord()).toBeNull();
  });

  it("after a time-out asks for the receipt by key and never sends the feed again", async () => {
    vi.useFakeTimers();
    feedNowAnswersNever();
    const start = failureOf(client.feederApi.start(12.5, 7));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(await start).toMatchObject({ code: "TIMEOUT" });
    // The feed may have left: not one of the client's refusals.
    expect(await start).not.toBeInstanceOf(FeedNotSentError);
    const key = storedRecord()!.key;
    vi.useRealTimers();

    // A reload: a new client of the same controller finds the record.
    const reloaded = new ControllerClient(BASE);
    reloaded.setAccessToken("session-token");
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    api.on("GET", `/api/v1/feeder/requests/${key}`, feedReceipt({ status: "requested", emittedPulses: 0 }));
    const status = await reloaded.feederApi.status();
    expect(status.execution).toMatchObject({ status: "requested" });
    expect(status.pendingRequest).toEqual({ grams: 12.5, revision: 7 });
    expect(status.settledReceipt).toBeUndefined();
    expect(storedRecord()!.key).toBe(key);

    // Feeding again with the same amount reports the recorded feed.
    api.on("GET", `/api/v1/feeder/requests/${key}`, completedFeedReceipt());
    const { receipt, fromEarlierRequest } = await reloaded.feederApi.start(12.5, 7);
    expect(receipt.status).toBe("completed");
    // The press that got it fed nothing, which its caller can tell.
    expect(fromEarlierRequest).toBe(true);
    expect(feedNowRequests()).toHaveLength(1);
    expect(storedRecord()).toBeNull();
  });

  it("refuses another amount or revision while a record stands", async () => {
    storeRecord();
    for (const [grams, revision] of [
      [20, 7],
      [12.5, 8],
    ]) {
      const error = await failureOf(client.feederApi.start(grams, revision));
      expect(error).toMatchObject({ message: FEED_CHANGED_MESSAGE });
      expect(error).toBeInstanceOf(FeedNotSentError);
    }
    expect(api.requests).toHaveLength(0);
    expect(storedRecord()).not.toBeNull();
  });

  it.each([
    ["a receipt for other grams", () => json(feedReceipt({ requestedGrams: 20 })), FEED_RECEIPT_MISMATCH_MESSAGE],
    ["a receipt that breaks the rules", () => json(completedFeedReceipt({ stopConfirmed: false })), INVALID_FEED_EXECUTION_MESSAGE],
    ["an unknown key", () => json({ code: "NOT_FOUND", detail: "No such request." }, 404), FEED_NOT_FOUND_MESSAGE],
  ])("a repeated start answered with %s fails, sends no feed and keeps the record", async (_name, answer, message) => {
    const record = storeRecord();
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, answer);
    const error = await failureOf(client.feederApi.start(12.5, 7));
    expect(error).toMatchObject({ message });
    if (message !== INVALID_FEED_EXECUTION_MESSAGE) expect(error).toBeInstanceOf(FeedNotSentError);
    expect(feedNowRequests()).toHaveLength(0);
    expect(storedRecord()).toEqual(record);
  });

  it.each([
    ["a receipt for other grams", feedReceipt({ requestedGrams: 20 }), FEED_RECEIPT_WRONG_GRAMS_MESSAGE],
    ["a receipt that breaks the rules", feedReceipt({ requiredPulses: 100_001 }), INVALID_FEED_EXECUTION_MESSAGE],
  ])("a feed-now answered with %s fails and keeps the record", async (_name, answer, message) => {
    api.on("POST", "/api/v1/feeder/feed-now", answer);
    expect(await failureOf(client.feederApi.start(12.5, 7))).toMatchObject({ message });
    expect(storedRecord()).toMatchObject({ grams: 12.5, eventId: null });
  });

  // kept: whether the record stays; answered: whether it says the request can arrive no more.
  it.each<[string, () => Response | Promise<Response>, boolean, boolean]>([
    ["refused as locked (423)", () => json({ code: "SAFETY_LOCKED", detail: "Feeding is locked." }, 423), false, false],
    ["refused for a changed conversion (409)", () => json({ code: "FEEDER_REVISION_CHANGED", detail: "Preview again." }, 409), false, false],
    ["failing at the controller (503)", () => json({ code: "UNAVAILABLE", detail: "Hub restarting." }, 503), true, true],
    ["failing at the controller (500)", () => json({ code: "INTERNAL", detail: "Hub fault." }, 500), true, true],
    // A gateway may have passed the request on: it may still be on its way behind it.
    ["failing at a gateway (502)", () => json({ code: "UNAVAILABLE", detail: "Gateway lost." }, 502), true, false],
    ["timed out at a gateway (504)", () => json({ code: "UNAVAILABLE", detail: "Gateway time-out." }, 504), true, false],
    ["timed out at a proxy in front (524)", () => json({ code: "UNAVAILABLE", detail: "Origin time-out." }, 524), true, false],
    ["lost on the way", () => Promise.reject(new TypeError("connection reset")), true, false],
  ])("a feed-now %s fails; only a refusal, which proves nothing was fed, deletes the record", async (_name, answer, kept, answered) => {
    api.on("POST", "/api/v1/feeder/feed-now", answer);
    const error = await failureOf(client.feederApi.start(12.5, 7));
    expect(error).toBeInstanceOf(TransportError);
    if (kept) expect(storedRecord()).toMatchObject({ grams: 12.5, revision: 7, eventId: null, transport: "fetch", answered });
    else expect(storedRecord()).toBeNull();
  });

  it("sends one start at a time per client", async () => {
    let answer!: () => void;
    api.on("POST", "/api/v1/feeder/feed-now", () => new Promise<Response>((resolve) => (answer = () => resolve(json(feedReceipt())))));
    const first = client.feederApi.start(12.5, 7);
    const second = await failureOf(client.feederApi.start(12.5, 7));
    expect(second).toMatchObject({ message: FEED_ALREADY_SENDING_MESSAGE });
    expect(second).toBeInstanceOf(FeedNotSentError);
    await vi.waitFor(() => expect(answer).toBeDefined());
    answer();
    await first;
    expect(feedNowRequests()).toHaveLength(1);
  });

  it("a second client of the page finds the first one's record and sends nothing", async () => {
    let answer!: () => void;
    api.on("POST", "/api/v1/feeder/feed-now", () => new Promise<Response>((resolve) => (answer = () => resolve(json(feedReceipt())))));
    const first = client.feederApi.start(12.5, 7);
    const other = new ControllerClient(BASE);
    other.setAccessToken("session-token");
    const key = (await recordWritten()).key;
    api.on("GET", `/api/v1/feeder/requests/${key}`, feedReceipt({ status: "requested" }));
    expect((await other.feederApi.start(12.5, 7)).receipt.status).toBe("requested");
    await vi.waitFor(() => expect(answer).toBeDefined());
    answer();
    await first;
    expect(feedNowRequests()).toHaveLength(1);
  });

  it("a record-based cancel during the feed-now call takes the record over", async () => {
    let answer!: () => void;
    api.on("POST", "/api/v1/feeder/feed-now", () => new Promise<Response>((resolve) => (answer = () => resolve(json(feedReceipt())))));
    const start = client.feederApi.start(12.5, 7);
    const key = (await recordWritten()).key;
    api.on("POST", `/api/v1/feeder/requests/${key}/cancel`, feedReceipt({ status: "cancelled", stopConfirmed: true }));
    const cancelled = await client.feederApi.cancel();
    expect(cancelled.status).toBe("cancelled");
    expect(storedRecord()).toBeNull();
    await vi.waitFor(() => expect(answer).toBeDefined());
    answer();
    expect((await start).receipt.status).toBe("running");
    // The late active receipt does not bring the cancelled record back.
    expect(storedRecord()).toBeNull();
  });
});

describe("status reconciliation", () => {
  it("without a record passes the controller's status through", async () => {
    api.on("GET", "/api/v1/feeder/status", feederStatus({ todayCompletedCount: 2 }));
    const status = await client.feederApi.status();
    expect(status).toMatchObject({ available: true, todayCompletedCount: 2 });
    expect(status.pendingRequest).toBeUndefined();
    expect(api.requests).toHaveLength(1);
  });

  it("a finished receipt clears the record", async () => {
    const record = storeRecord();
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, completedFeedReceipt());
    const status = await client.feederApi.status();
    expect(status.execution).toMatchObject({ status: "completed" });
    expect(status.pendingRequest).toBeUndefined();
    // The answer that found the stored feed over says so: its own answer may never have come.
    expect(status.settledReceipt).toEqual(status.execution);
    expect(storedRecord()).toBeNull();
  });

  it("an unknown key leaves the outcome open, the feeder closed and the record in place", async () => {
    const record = storeRecord({ requestedAt: new Date().toISOString() });
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, () => json({ code: "NOT_FOUND", detail: "No such request." }, 404));
    const status = await client.feederApi.status();
    expect(status).toMatchObject({ available: false, reason: FEED_OUTCOME_UNKNOWN_MESSAGE });
    // Stored a moment ago, it may still be on its way: not yet for Stop Motor to clear.
    expect(status.pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
    expect(storedRecord()).toEqual(record);
  });

  it("an unknown key says once Stop Motor can clear the record, as its hold passes from when it was found", async () => {
    vi.useFakeTimers({ toFake: ["Date", "performance"] });
    vi.setSystemTime(Date.parse("2026-12-13T08:00:30.000Z"));
    const record = storeRecord({ requestedAt: "2026-12-13T08:00:00.000Z", transport: "native", answered: false });
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, () => json({ code: "NOT_FOUND", detail: "No such request." }, 404));
    expect((await client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
    vi.advanceTimersByTime(60_000);
    expect((await client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
    vi.advanceTimersByTime(1);
    expect((await client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true, clearable: true });
    expect(storedRecord()).toEqual(record);
  });

  it("other failures of the lookup fail the status and keep the record", async () => {
    const record = storeRecord();
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, () => json({ code: "OFFLINE", detail: "Hub busy." }, 503));
    expect(await failureOf(client.feederApi.status())).toMatchObject({ status: 503 });
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, feedReceipt({ executionId: "not-an-id" }));
    expect(await failureOf(client.feederApi.status())).toMatchObject({ message: INVALID_FEED_EXECUTION_MESSAGE });
    expect(storedRecord()).toEqual(record);
  });

  it("URI-encodes the stored key in the lookup path", async () => {
    const record = storeRecord({ key: "a/b?c" });
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    api.on("GET", "/api/v1/feeder/requests/a%2Fb%3Fc", completedFeedReceipt());
    await client.feederApi.status();
    expect(api.requests[1].path).toBe("/api/v1/feeder/requests/a%2Fb%3Fc");
    expect(record.key).toBe("a/b?c");
  });

  it.each([
    ["another controller origin", { scope: "https://192.168.100.155" }],
    ["an empty key", { key: "" }],
    ["grams that are no number", { grams: "12.5" as unknown as number }],
    ["a fractional revision", { revision: 7.5 }],
  ])("a record with %s blocks status, start and cancel", async (_name, overrides) => {
    storeRecord(overrides);
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    for (const call of [() => client.feederApi.status(), () => client.feederApi.start(12.5, 7), () => client.feederApi.cancel()]) {
      expect(await failureOf(call())).toMatchObject({ message: FEED_NEEDS_RECONCILIATION_MESSAGE });
    }
    expect(api.requests.map((r) => r.path)).toEqual(["/api/v1/feeder/status"]);
    expect(localStorage.getItem(PENDING_FEED_STORAGE_KEY)).not.toBeNull();
  });

  it("a stored text that is no JSON fails with the parser's error", async () => {
    localStorage.setItem(PENDING_FEED_STORAGE_KEY, "{not json");
    expect(await failureOf(client.feederApi.start(12.5, 7))).toBeInstanceOf(SyntaxError);
  });

  it("a pending step test closes the feeder and refuses a feed", async () => {
    localStorage.setItem(PENDING_STEPPER_TEST_STORAGE_KEY, "x");
    storeRecord({ scope: "https://elsewhere.local" });
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    expect(await client.feederApi.status()).toMatchObject({ available: false, reason: STEPPER_TEST_PENDING_MESSAGE });
    expect(await failureOf(client.feederApi.start(12.5, 7))).toMatchObject({ message: STEPPER_TEST_PENDING_MESSAGE });
    expect(feedNowRequests()).toHaveLength(0);
    // Never written or removed here.
    expect(localStorage.getItem(PENDING_STEPPER_TEST_STORAGE_KEY)).toBe("x");
  });

  it("an empty step test value does not block", async () => {
    localStorage.setItem(PENDING_STEPPER_TEST_STORAGE_KEY, "");
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    expect(await client.feederApi.status()).toMatchObject({ available: true });
  });
});

describe("cancel, preview and schedule", () => {
  it("cancels an execution by id without touching the record", async () => {
    const record = storeRecord();
    const id = feedReceipt().executionId as string;
    api.on("POST", `/api/v1/feeder/executions/${id}/cancel`, feedReceipt({ status: "stopping" }));
    expect((await client.feederApi.cancel(id)).status).toBe("stopping");
    const [request] = api.requests;
    expect(JSON.parse(request.body!)).toEqual({});
    expect(request.headers["idempotency-key"]).toMatch(UUID_V4);
    expect(storedRecord()).toEqual(record);
  });

  it("cancels the stored feed by its key and clears the record once stopped", async () => {
    const record = storeRecord();
    api.on("POST", `/api/v1/feeder/requests/${record.key}/cancel`, feedReceipt({ status: "stopping" }));
    await client.feederApi.cancel();
    expect(JSON.parse(api.requests[0].body!)).toEqual({ grams: 12.5, expectedRevision: 7 });
    expect(api.requests[0].headers["idempotency-key"]).not.toBe(record.key);
    expect(storedRecord()).toEqual(record);
    api.on("POST", `/api/v1/feeder/requests/${record.key}/cancel`, feedReceipt({ status: "cancelled" }));
    await client.feederApi.cancel();
    expect(storedRecord()).toBeNull();
  });

  it("refuses a record-based cancel without a record", async () => {
    expect(await failureOf(client.feederApi.cancel())).toMatchObject({ message: NO_PENDING_FEED_MESSAGE });
    expect(api.requests).toHaveLength(0);
  });

  it("previews with the encoded amount and sends the schedule choice unchanged", async () => {
    api.on("GET", "/api/v1/feeder/preview", feedPreview());
    await client.feederApi.preview(12.5);
    expect(api.requests[0].path).toBe("/api/v1/feeder/preview?grams=12.5");
    const selection: FeederScheduleSelection = { presetId: "tilapia-lettuce", presetRevision: 3, selectionRevision: 9, frequency: 3, enabled: true };
    api.on("POST", "/api/v1/feeder/preset-schedule", () => new Response(null, { status: 204 }));
    await expect(client.feederApi.selectSchedule(selection)).resolves.toBeUndefined();
    expect(JSON.parse(api.requests[1].body!)).toEqual(selection);
    expect(api.requests[1].headers["idempotency-key"]).toMatch(UUID_V4);
  });
});

describe("stopping a stored request the controller has no record of", () => {
  // The page's clock as the cancel's answer arrives.
  const NOW = Date.parse("2026-12-13T08:30:00.000Z");
  const notFound = () => json({ code: "FEED_REQUEST_NOT_FOUND", detail: "No feeding request with this key." }, 404);

  beforeEach(() => {
    // The page's clock and its monotonic one: time that passes moves both
    // (advanceTimersByTime), a clock set by hand moves the page's clock only.
    vi.useFakeTimers({ toFake: ["Date", "performance", "setTimeout", "clearTimeout"] });
    vi.setSystemTime(NOW);
  });

  /**
   * Stop Motor on a stored record the controller answers 404: "cleared", or
   * kept with the time (ISO) from which a stop can clear it; until that time
   * the same stop keeps it, and from then on it clears it. A request sent
   * over the native transport is never held more than two minutes from
   * `heldFrom` (its stamp, or when the record was first found).
   */
  async function expectStop(record: PendingFeedRecord, outcome: "cleared" | string, heldFrom: number): Promise<void> {
    api.on("POST", `/api/v1/feeder/requests/${record.key}/cancel`, notFound);
    const error = await failureOf(client.feederApi.cancel());
    if (outcome === "cleared") {
      expect(error).toBeInstanceOf(FeedRequestClearedError);
      expect(error).toMatchObject({ message: FEED_REQUEST_CLEARED_MESSAGE });
      expect(storedRecord()).toBeNull();
      // Nothing stands in the way of a fresh feed now.
      api.on("GET", "/api/v1/feeder/status", feederStatus());
      expect((await client.feederApi.status()).pendingRequest).toBeUndefined();
      return;
    }
    expect(storedRecord()).toEqual(JSON.parse(JSON.stringify(record)));
    expect(error).toBeInstanceOf(FeedRequestHeldError);
    const clearableAt = (error as FeedRequestHeldError).clearableAt!;
    expect(new Date(clearableAt).toISOString()).toBe(outcome);
    expect(error).toMatchObject({ message: feedRequestHeldMessage(outcome) });
    if (record.transport === "native") expect(clearableAt - heldFrom).toBeLessThanOrEqual(120_000);

    vi.advanceTimersByTime(clearableAt - 1000 - Date.now());
    expect(await failureOf(client.feederApi.cancel())).toBeInstanceOf(FeedRequestHeldError);
    vi.advanceTimersByTime(1000);
    expect(await failureOf(client.feederApi.cancel())).toBeInstanceOf(FeedRequestClearedError);
    expect(storedRecord()).toBeNull();
  }

  describe("in the native shell, on the host's clock since boot", () => {
    const host = fakeHostForEachTest();
    let clock: FakeRequestClock;
    beforeEach(() => {
      routeNativeRequestsToFetch(host);
      // An hour since boot as the test starts.
      clock = useFakeRequestClock(host);
    });

    /** A stamp `ago` ms before now on this boot's clock. */
    const stampedAgo = (ago: number) => ({ boot: "boot-1", sinceBootMs: 3_600_000 - ago });

    // The three kinds of record: one that does not say how its request left
    // (as every record stored before records said it), one sent through the
    // engine's fetch and one sent over the native transport; and a request
    // the controller answered. A record stamped on this boot's clock counts
    // from its stamp, whatever the wall-clock time it stores says (the PC's
    // clock may have been set since, either way); one stamped in an earlier
    // boot is older than the time since boot (here an hour); any other is
    // held its full hold from when it was first found (here: now).
    it.each<[string, Partial<PendingFeedRecord>, "cleared" | string]>([
      ["not saying, 20 min 1 s ago", stampedAgo(1_201_000), "cleared"],
      ["not saying, exactly 20 min ago", stampedAgo(1_200_000), "2026-12-13T08:30:01.000Z"],
      // Given up on by the page, a request through the engine's own fetch may
      // still be retransmitted by the engine's socket, and arrive, for many minutes.
      ["not saying, 61 s ago", stampedAgo(61_000), "2026-12-13T08:49:00.000Z"],
      ["through the fetch, 20 min 1 s ago", { ...stampedAgo(1_201_000), transport: "fetch" }, "cleared"],
      ["through the fetch, 16 min ago", { ...stampedAgo(960_000), transport: "fetch" }, "2026-12-13T08:34:01.000Z"],
      ["by a way this page does not know, 61 s ago", { ...stampedAgo(61_000), transport: "pigeon" as "fetch" }, "2026-12-13T08:49:00.000Z"],
      // The native transport resets what it gives up on, 30 s after the sending at most.
      ["natively, 61 s ago", { ...stampedAgo(61_000), transport: "native" }, "cleared"],
      ["natively, exactly 60 s ago", { ...stampedAgo(60_000), transport: "native" }, "2026-12-13T08:30:01.000Z"],
      ["natively, 31 s ago", { ...stampedAgo(31_000), transport: "native" }, "2026-12-13T08:30:30.000Z"],
      ["natively, a moment ago", { ...stampedAgo(750), transport: "native" }, "2026-12-13T08:31:00.000Z"],
      // Answered, the request came whole and can arrive no more.
      ["natively, answered a moment ago", { ...stampedAgo(1_000), transport: "native", answered: true }, "cleared"],
      ["through the fetch, answered a moment ago", { ...stampedAgo(1_000), transport: "fetch", answered: true }, "cleared"],
      // The wall-clock time stored beside the stamp says nothing of its age.
      ["natively, 61 s ago, at a stored time a year ahead", { ...stampedAgo(61_000), transport: "native", requestedAt: "2027-12-13T08:00:00.000Z" }, "cleared"],
      ["through the fetch, 30 s ago, at a stored time a day ago", { ...stampedAgo(30_000), transport: "fetch", requestedAt: "2026-12-12T08:30:00.000Z" }, "2026-12-13T08:49:31.000Z"],
      // Nothing of a request sent before the PC restarted can still arrive.
      ["through the fetch, in an earlier boot", { boot: "boot-0", sinceBootMs: 9_000_000, transport: "fetch" }, "cleared"],
      ["natively, in an earlier boot, early in it", { boot: "boot-0", sinceBootMs: 5_000, transport: "native" }, "cleared"],
      // A stamp no clock of this boot can have made, or none: held from now.
      ["natively, stamped ahead of this boot's clock", { boot: "boot-1", sinceBootMs: 7_200_000, transport: "native" }, "2026-12-13T08:31:01.000Z"],
      ["natively, with a stamp that is no number", { boot: "boot-1", sinceBootMs: "3599000" as unknown as number, transport: "native" }, "2026-12-13T08:31:01.000Z"],
      ["through the fetch, with no stamp, a day ago", { transport: "fetch", requestedAt: "2026-12-12T08:30:00.000Z" }, "2026-12-13T08:50:01.000Z"],
    ])("a 404 for a request stored %s: %s", async (_name, overrides, outcome) => {
      const record = storeRecord(overrides);
      const stamped = typeof overrides.sinceBootMs === "number" && overrides.sinceBootMs <= clock.now() && overrides.boot === clock.boot;
      await expectStop(record, outcome, stamped ? NOW - (clock.now() - overrides.sinceBootMs!) : NOW);
    });

    it("a feed this page sends is stamped with the host's clock", async () => {
      let stampAtSend: number | undefined;
      api.on("POST", "/api/v1/feeder/feed-now", () => {
        stampAtSend = storedRecord()?.sinceBootMs;
        return json(feedReceipt(), 201);
      });
      await client.feederApi.start(12.5, 7);
      const record = storedRecord()!;
      expect(stampAtSend).toBe(record.sinceBootMs);
      expect(Object.keys(record)).toEqual(["key", "grams", "revision", "scope", "requestedAt", "eventId", "transport", "answered", "boot", "sinceBootMs"]);
      expect(record).toMatchObject({ transport: "native", boot: "boot-1", sinceBootMs: clock.now() });
    });

    it("the time Stop Motor names stays true when the PC sleeps meanwhile", async () => {
      const record = storeRecord({ ...stampedAgo(31_000), transport: "native", requestedAt: "2026-12-13T08:29:29.000Z" });
      api.on("POST", `/api/v1/feeder/requests/${record.key}/cancel`, notFound);
      const held = (await failureOf(client.feederApi.cancel())) as FeedRequestHeldError;
      expect(new Date(held.clearableAt!).toISOString()).toBe("2026-12-13T08:30:30.000Z");
      // Asleep from 08:30:00 to 08:30:40 by the PC's clock, which goes on.
      clock.sleep(40_000);
      expect(await failureOf(client.feederApi.cancel())).toBeInstanceOf(FeedRequestClearedError);
    });
  });

  // Outside the native shell nothing outlives the page: every record it did
  // not write itself is held its full hold from when it found it, whatever
  // time it stores (a time ahead of the clock, one that is no timestamp, of
  // any kind, or none).
  it.each<[string, Partial<PendingFeedRecord>, "cleared" | string]>([
    ["not saying, 20 min 1 s ago", { requestedAt: "2026-12-13T08:09:59.000Z" }, "2026-12-13T08:50:01.000Z"],
    ["through the fetch, a year ahead", { requestedAt: "2027-12-13T08:00:00.000Z", transport: "fetch" }, "2026-12-13T08:50:01.000Z"],
    ["natively, a day ago", { requestedAt: "2026-12-12T08:30:00.000Z", transport: "native" }, "2026-12-13T08:31:01.000Z"],
    ["natively, at a time that is no timestamp", { requestedAt: "yesterday", transport: "native" }, "2026-12-13T08:31:01.000Z"],
    ["not saying, at a date without a time", { requestedAt: "2026-12-12" }, "2026-12-13T08:50:01.000Z"],
    ["natively, at a time that is an object", { requestedAt: { at: "2026-12-13T08:00:00.000Z" } as unknown as string, transport: "native" }, "2026-12-13T08:31:01.000Z"],
    ["through the fetch, at a time that is a list", { requestedAt: [] as unknown as string, transport: "fetch" }, "2026-12-13T08:50:01.000Z"],
    ["natively, at a time that is a number", { requestedAt: 1_765_600_000_000 as unknown as string, transport: "native" }, "2026-12-13T08:31:01.000Z"],
    ["not saying, at no time at all", { requestedAt: undefined }, "2026-12-13T08:50:01.000Z"],
    // Answered: no hold, so the next whole second clears it.
    ["answered, at a day no calendar has", { requestedAt: "2026-02-30T08:00:00.000Z", answered: true }, "2026-12-13T08:30:01.000Z"],
    ["natively, answered, at a time that is an object", { requestedAt: { at: "x" } as unknown as string, transport: "native", answered: true }, "2026-12-13T08:30:01.000Z"],
    ["natively, answered, at a time that is a list", { requestedAt: [] as unknown as string, transport: "native", answered: true }, "2026-12-13T08:30:01.000Z"],
  ])("outside the shell, a 404 for a request stored %s: %s", async (_name, overrides, outcome) => {
    await expectStop(storeRecord(overrides), outcome, NOW);
  });

  it("a record whose time is no timestamp, of any kind, is found once: an answered one is not held a day later", async () => {
    for (const requestedAt of [{ at: "2026-12-13T08:00:00.000Z" }, [], null]) {
      const record = storeRecord({ requestedAt: requestedAt as unknown as string, transport: "native", answered: true });
      api.on("GET", "/api/v1/feeder/status", feederStatus());
      api.on("GET", `/api/v1/feeder/requests/${record.key}`, notFound);
      expect((await client.feederApi.status()).pendingRequest).toMatchObject({ outcomeUnknown: true });
      vi.advanceTimersByTime(24 * 3_600_000);
      expect((await client.feederApi.status()).pendingRequest).toMatchObject({ clearable: true });
      await expectStop(record, "cleared", NOW);
    }
  });

  /** A feed-now through the engine's fetch that the page gives up on after its time-out. */
  async function feedGivenUp(): Promise<PendingFeedRecord> {
    feedNowAnswersNever();
    const start = failureOf(client.feederApi.start(12.5, 7));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(await start).toMatchObject({ code: "TIMEOUT" });
    return storedRecord()!;
  }

  // The PC's clock set by hand, or by a time service, while a record stands.
  // A feed this page sent is held by the time that passed since it was
  // stored, on a clock that does not jump; one of an earlier page from when
  // this page first found it, and from then on by the time that passes.
  it.each<[string, () => Promise<PendingFeedRecord>, number, number]>([
    ["this page's feed, the clock put forward 21 min", feedGivenUp, 21 * 60_000, REQUEST_TIMEOUT_MS],
    ["this page's feed, the clock put forward a year", feedGivenUp, 365 * 24 * 3_600_000, REQUEST_TIMEOUT_MS],
    ["this page's feed, the clock set back an hour", feedGivenUp, -3_600_000, REQUEST_TIMEOUT_MS],
    ["an earlier page's feed stored 61 s ago, the clock put forward 21 min", async () => {
      const record = storeRecord({ requestedAt: "2026-12-13T08:28:59.000Z", transport: "fetch" });
      api.on("GET", `/api/v1/feeder/requests/${record.key}`, notFound);
      expect((await client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
      return record;
    }, 21 * 60_000, 0],
  ])("%s: a stop clears the record only once its hold has passed", async (_name, stored, jump, heldFor) => {
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    const record = await stored();
    const heldSince = performance.now() - heldFor;
    vi.setSystemTime(Date.now() + jump);
    api.on("POST", `/api/v1/feeder/requests/${record.key}/cancel`, notFound);
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, notFound);

    const held = await failureOf(client.feederApi.cancel());
    expect(held).toBeInstanceOf(FeedRequestHeldError);
    // The time it names is on the clock as it now stands.
    const left = UNKNOWN_FEED_GIVE_UP_MS - (performance.now() - heldSince);
    expect((held as FeedRequestHeldError).clearableAt).toBe(Math.floor((Date.now() + left) / 1000) * 1000 + 1000);
    expect(storedRecord()).toEqual(record);
    expect((await client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
    // Feed Now sends no second feed while the record stands.
    expect(await failureOf(client.feederApi.start(12.5, 7))).toMatchObject({ message: FEED_NOT_FOUND_MESSAGE });
    expect(feedNowRequests().length).toBeLessThanOrEqual(1);

    vi.advanceTimersByTime(left + 1000);
    expect((await client.feederApi.status()).pendingRequest).toMatchObject({ clearable: true });
    expect(await failureOf(client.feederApi.cancel())).toBeInstanceOf(FeedRequestClearedError);
    expect(storedRecord()).toBeNull();
  });

  it.each([
    ["a refusal of another kind", () => json({ code: "FEED_REQUEST_MISMATCH", detail: "grams do not match the request." }, 409)],
    ["a server failure", () => json({ code: "UNAVAILABLE", detail: "Hub busy." }, 503)],
    ["a receipt that breaks the checks", () => json(feedReceipt({ executionId: "not-an-id" }))],
    ["no answer", () => Promise.reject(new TypeError("fetch failed"))],
  ])("%s keeps an old record", async (_name, answer) => {
    const record = storeRecord({ requestedAt: "2026-12-12T08:00:00.000Z" });
    api.on("POST", `/api/v1/feeder/requests/${record.key}/cancel`, answer);
    const error = await failureOf(client.feederApi.cancel());
    expect(error).not.toBeInstanceOf(FeedRequestClearedError);
    expect(storedRecord()).toEqual(record);
  });

  it("keeps the record of a feed still on its way from this page, however old the clock says it is", async () => {
    let answer!: () => void;
    api.on("POST", "/api/v1/feeder/feed-now", () => new Promise<Response>((resolve) => (answer = () => resolve(json(feedReceipt())))));
    const start = client.feederApi.start(12.5, 7);
    const record = (await recordWritten());
    // The PC's clock is put forward while the request is out.
    vi.setSystemTime(NOW + 30 * 60_000);
    api.on("POST", `/api/v1/feeder/requests/${record.key}/cancel`, notFound);
    const error = await failureOf(client.feederApi.cancel());
    expect(error).toBeInstanceOf(FeedRequestHeldError);
    expect(error).toMatchObject({ clearableAt: null, message: FEED_REQUEST_STILL_SENDING_MESSAGE });
    expect(storedRecord()).toEqual(record);
    await vi.waitFor(() => expect(answer).toBeDefined());
    answer();
    await start;
  });

  it("leaves a newer record that took the old one's place while the cancel was out", async () => {
    const old = storeRecord({ requestedAt: "2026-12-12T08:00:00.000Z", answered: true });
    // Found by a first stop; a moment later its hold (none: it was answered) has passed.
    api.on("POST", `/api/v1/feeder/requests/${old.key}/cancel`, notFound);
    expect(await failureOf(client.feederApi.cancel())).toBeInstanceOf(FeedRequestHeldError);
    vi.advanceTimersByTime(1_000);
    let newer: PendingFeedRecord | null = null;
    api.on("POST", `/api/v1/feeder/requests/${old.key}/cancel`, () => {
      // Another client of the page found the old feed over and fed again.
      newer = storeRecord({ key: "0b9d7e3c-2a41-4f6e-9c8d-7e6f5a4b3c2d", requestedAt: "2026-12-12T08:00:00.000Z" });
      return notFound();
    });
    expect(await failureOf(client.feederApi.cancel())).toMatchObject({ status: 404 });
    expect(storedRecord()).toEqual(newer);
  });
});

describe("a late answer about an older feed", () => {
  /** A route answer the test releases by hand; later calls get `then`. */
  function heldOnce(then: () => Response) {
    let release!: (response: Response) => void;
    let calls = 0;
    const handler = () => {
      calls += 1;
      return calls === 1 ? new Promise<Response>((resolve) => (release = resolve)) : then();
    };
    return { handler, release: (response: Response) => release(response), held: () => calls > 0 };
  }

  const statusOf = (c: ControllerClient) => c.feederApi.status();
  const startOf = (c: ControllerClient) => c.feederApi.start(12.5, 7);
  const cancelOf = (c: ControllerClient) => c.feederApi.cancel();

  it.each([
    ["a status lookup", "GET", "", statusOf, completedFeedReceipt()],
    ["a repeated start", "GET", "", startOf, completedFeedReceipt()],
    ["a record-based cancel", "POST", "/cancel", cancelOf, feedReceipt({ status: "cancelled", stopConfirmed: true })],
  ] as const)(
    "%s that ends after a new feed began leaves the new record, and a second feed stays blocked",
    async (_name, method, suffix, lateCall, lateReceipt) => {
      const old = storeRecord();
      const oldPath = `/api/v1/feeder/requests/${old.key}`;
      api.on("GET", "/api/v1/feeder/status", feederStatus());
      api.on("GET", oldPath, completedFeedReceipt());
      const late = heldOnce(() => json(completedFeedReceipt()));
      api.on(method, oldPath + suffix, late.handler);

      // Another client of the page asks about the old feed and waits.
      const other = new ControllerClient(BASE);
      other.setAccessToken("session-token");
      const lateDone = lateCall(other);
      await vi.waitFor(() => expect(late.held()).toBe(true));

      // Meanwhile this client learns the old feed is over and feeds again.
      await client.feederApi.status();
      expect(storedRecord()).toBeNull();
      const feedNow = heldOnce(() => json(feedReceipt()));
      api.on("POST", "/api/v1/feeder/feed-now", feedNow.handler);
      const newStart = failureOf(client.feederApi.start(12.5, 7));
      const fresh = (await recordWritten());
      expect(fresh.key).not.toBe(old.key);

      // The old answer arrives late: it must not remove the new record, nor
      // pass for the final receipt of the feed that record stands for.
      late.release(json(lateReceipt));
      const lateAnswer = await lateDone;
      expect(storedRecord()).toEqual(fresh);
      if (lateCall === statusOf) expect((lateAnswer as PulseFeederStatus).settledReceipt).toBeUndefined();

      // The new feed's answer is lost; the record still blocks a resend.
      await vi.waitFor(() => expect(feedNow.held()).toBe(true));
      feedNow.release(json({ code: "UNAVAILABLE", detail: "Gateway lost." }, 502));
      expect(await newStart).toBeInstanceOf(TransportError);
      api.on("GET", `/api/v1/feeder/requests/${fresh.key}`, feedReceipt({ status: "requested" }));
      expect((await client.feederApi.start(12.5, 7)).receipt.status).toBe("requested");
      expect(feedNowRequests()).toHaveLength(1);
      expect(storedRecord()).toEqual(fresh);
    },
  );

  it("a feed-now answer after its record was cancelled and replaced does not overwrite the newer record", async () => {
    const first = heldOnce(() => json(feedReceipt()));
    api.on("POST", "/api/v1/feeder/feed-now", first.handler);
    const firstStart = client.feederApi.start(12.5, 7);
    const firstKey = (await recordWritten()).key;
    await vi.waitFor(() => expect(first.held()).toBe(true));

    // A second client cancels that feed through the record and starts its own.
    const other = new ControllerClient(BASE);
    other.setAccessToken("session-token");
    api.on("POST", `/api/v1/feeder/requests/${firstKey}/cancel`, feedReceipt({ status: "cancelled", stopConfirmed: true }));
    await other.feederApi.cancel();
    const second = heldOnce(() => json(feedReceipt()));
    api.on("POST", "/api/v1/feeder/feed-now", second.handler);
    const secondStart = failureOf(other.feederApi.start(12.5, 7));
    const secondRecord = (await recordWritten());
    expect(secondRecord.key).not.toBe(firstKey);

    // The first feed's active answer arrives: the second record stays as it is.
    first.release(json(feedReceipt()));
    expect((await firstStart).receipt.status).toBe("running");
    expect(storedRecord()).toEqual(secondRecord);
    await vi.waitFor(() => expect(second.held()).toBe(true));
    second.release(json({ code: "UNAVAILABLE", detail: "Gateway lost." }, 502));
    await secondStart;
    expect(storedRecord()).toEqual(secondRecord);
  });
});

describe("a feed sent over the native transport", () => {
  const host = fakeHostForEachTest();
  beforeEach(() => {
    useFakeRequestClock(host);
  });
  const NOW = Date.parse("2026-12-13T08:30:00.000Z");
  const notFoundAnswer = () =>
    answer({ status: 404, statusText: "Not Found", headers: [["content-type", "application/json"]], bodyBase64: toBase64('{"code":"FEED_REQUEST_NOT_FOUND","detail":"No feeding request with this key."}') });
  const jsonAnswer = (body: unknown, status = 200) =>
    answer({ status, headers: [["content-type", "application/json"]], bodyBase64: toBase64(JSON.stringify(body)) });

  /** Answers the host's requests by method and path; `feedNow` answers the feed-now request. */
  function controllerAtHost(feedNow: () => unknown) {
    host.auto.set("local_https_request", (args) => {
      const req = args.req as { method: string; url: string };
      const path = new URL(req.url).pathname;
      if (path === "/api/v1/feeder/feed-now") return feedNow();
      if (path === "/api/v1/feeder/status") return jsonAnswer(feederStatus());
      if (path.startsWith("/api/v1/feeder/requests/")) return notFoundAnswer();
      throw { code: "NETWORK", message: `unexpected ${req.method} ${path}` };
    });
  }

  it("stores how the request left: natively to a controller on the local network, through the fetch to a remote one", async () => {
    controllerAtHost(() => jsonAnswer(feedReceipt(), 201));
    await client.feederApi.start(12.5, 7);
    expect(storedRecord()).toMatchObject({ scope: BASE, transport: "native", answered: false, eventId: feedReceipt().executionId });
    expect(api.requests).toHaveLength(0);

    localStorage.clear();
    const remote = new ControllerClient("https://controller.kestrelvane.example");
    remote.setAccessToken("session-token");
    api.on("POST", "/api/v1/feeder/feed-now", () => json({ code: "UNAVAILABLE", detail: "Gateway time-out." }, 504));
    await failureOf(remote.feederApi.start(12.5, 7));
    expect(storedRecord()).toMatchObject({ scope: "https://controller.kestrelvane.example", transport: "fetch", answered: false });
  });

  it("a feed answered 503 natively is cleared by the stop right after", async () => {
    controllerAtHost(() => jsonAnswer({ code: "SERVICE_UNAVAILABLE", detail: "Feeder service starting." }, 503));
    expect(await failureOf(client.feederApi.start(12.5, 7))).toMatchObject({ status: 503 });
    expect(storedRecord()).toMatchObject({ transport: "native", answered: true });
    expect(await failureOf(client.feederApi.cancel())).toBeInstanceOf(FeedRequestClearedError);
    expect(storedRecord()).toBeNull();
  });

  it("a request the transport still works on after the page gave up is kept, however old; once the transport ends it, its hold counts", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    let endFeed!: (failure: unknown) => void;
    controllerAtHost(() => new Promise((_resolve, reject) => (endFeed = reject)));
    const start = failureOf(client.feederApi.start(12.5, 7));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    // The page's own abort: the call fails, but the host still sends the request.
    expect(await start).toMatchObject({ code: "TIMEOUT" });
    const record = storedRecord()!;
    expect(record).toMatchObject({ transport: "native", answered: false });

    // The host's main thread, or the link, held the request up for long.
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    const held = await failureOf(client.feederApi.cancel());
    expect(held).toBeInstanceOf(FeedRequestHeldError);
    expect(held).toMatchObject({ clearableAt: null, message: FEED_REQUEST_STILL_SENDING_MESSAGE });
    expect((await client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
    expect(storedRecord()).toEqual(record);

    // The transport gave up and reset the connection: nothing of it can arrive now.
    endFeed({ code: "TIMEOUT", message: "The controller did not answer in time." });
    await vi.advanceTimersByTimeAsync(0);
    expect((await client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true, clearable: true });
    expect(await failureOf(client.feederApi.cancel())).toBeInstanceOf(FeedRequestClearedError);
    expect(storedRecord()).toBeNull();
  });
});

describe("across a reload, whatever the PC's clock did", () => {
  // A reload (the Reload button, the crash reload) gives a page that knows
  // nothing of the requests the old one sent, on the same local storage and
  // the same host, which goes on with a native request of the old page.
  const host = fakeHostForEachTest();
  const NOW = Date.parse("2026-12-13T08:30:00.000Z");
  const REMOTE = "https://controller.kestrelvane.example";
  const notFound = () => json({ code: "FEED_REQUEST_NOT_FOUND", detail: "No feeding request with this key." }, 404);

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date", "performance", "setTimeout", "clearTimeout"] });
    vi.setSystemTime(NOW);
    routeNativeRequestsToFetch(host);
    useFakeRequestClock(host);
  });

  /** A fresh page: the client's modules loaded anew, a client of `origin` in it. */
  async function freshPage(origin: string) {
    vi.resetModules();
    const feeder = await import("./feeder");
    const { ControllerClient: PageClient } = await import("./controllerClient");
    const pageClient = new PageClient(origin);
    pageClient.setAccessToken("session-token");
    return { client: pageClient, feeder };
  }

  /** Feed-now requests that reached the controller, by either way (the host's go on through the fetch too). */
  const feedsSent = () => feedNowRequests().length;

  // The feed's way, the jump of the PC's clock, when the page reloads after
  // sending (the feed's answer never comes; a native request is still with
  // the host), and the hold that then runs from the sending.
  it.each<[string, "fetch" | "native", number, number]>([
    ["through the fetch, the clock put forward 21 min, a reload 30 s after sending", "fetch", 21 * 60_000, 30_000],
    ["through the fetch, the clock put forward 3 h, a reload 5 min after sending", "fetch", 3 * 3_600_000, 5 * 60_000],
    ["through the fetch, the clock left alone, a reload 30 s after sending", "fetch", 0, 30_000],
    ["natively, the clock put forward 21 min, a reload 15 s after sending", "native", 21 * 60_000, 15_000],
    ["natively, the clock set back an hour, a reload 15 s after sending", "native", -3_600_000, 15_000],
    ["natively, the clock left alone, a reload 15 s after sending", "native", 0, 15_000],
  ])("a feed %s: Stop Motor keeps it and Feed Now sends no second feed", async (_name, way, jump, reloadAfter) => {
    const origin = way === "fetch" ? REMOTE : BASE;
    // The controller never answers: the page's abort ends a fetch, the host's
    // own end (`endFeed`) a native request.
    let endFeed!: (failure: unknown) => void;
    api.on("POST", "/api/v1/feeder/feed-now", (request: RecordedRequest) => {
      return new Promise((_resolve, reject) => {
        endFeed = reject;
        request.init.signal?.addEventListener("abort", () => reject(request.init.signal!.reason));
      });
    });
    const first = await freshPage(origin);
    const sending = failureOf(first.client.feederApi.start(12.5, 7));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(await sending).toMatchObject({ code: "TIMEOUT" });
    const record = storedRecord()!;
    expect(record).toMatchObject({ transport: way, boot: "boot-1" });
    await vi.advanceTimersByTimeAsync(reloadAfter - REQUEST_TIMEOUT_MS);

    vi.setSystemTime(Date.now() + jump);
    const page = await freshPage(origin);
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, notFound);
    api.on("POST", `/api/v1/feeder/requests/${record.key}/cancel`, notFound);
    expect((await page.client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
    const held = await failureOf(page.client.feederApi.cancel());
    expect(held).toBeInstanceOf(page.feeder.FeedRequestHeldError);
    if (way === "native") {
      // The host still works on the old page's request.
      expect(held).toMatchObject({ clearableAt: null, message: FEED_REQUEST_STILL_SENDING_MESSAGE });
    } else {
      // The hold runs from the sending, named on the clock as it now stands.
      const left = UNKNOWN_FEED_GIVE_UP_MS - reloadAfter;
      expect((held as FeedRequestHeldError).clearableAt).toBe(Math.floor((Date.now() + left) / 1000) * 1000 + 1000);
    }
    expect(await failureOf(page.client.feederApi.start(12.5, 7))).toMatchObject({ message: FEED_NOT_FOUND_MESSAGE });
    expect(storedRecord()).toEqual(record);
    expect(feedsSent()).toBe(1);

    // Once nothing of it can arrive any more, the same stop clears it.
    if (way === "native") {
      endFeed(new TypeError("connection reset"));
      await vi.advanceTimersByTimeAsync(0);
      vi.advanceTimersByTime(60_000 - reloadAfter + 1);
    } else {
      vi.advanceTimersByTime(UNKNOWN_FEED_GIVE_UP_MS - reloadAfter + 1_000);
    }
    expect(await failureOf(page.client.feederApi.cancel())).toBeInstanceOf(page.feeder.FeedRequestClearedError);
    expect(storedRecord()).toBeNull();
    expect(feedsSent()).toBe(1);
  });

  it("a record with no stamp is held from when this run of the program first found it, not from each reload", async () => {
    // Written with the clock a year ahead, by a page that had no host to ask.
    const record = storeRecord({ requestedAt: "2027-12-13T08:30:00.000Z", transport: "fetch", scope: REMOTE });
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, notFound);
    api.on("POST", `/api/v1/feeder/requests/${record.key}/cancel`, notFound);
    const found = Date.now();
    for (let reload = 0; reload < 2; reload += 1) {
      const page = await freshPage(REMOTE);
      expect((await page.client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
      const held = (await failureOf(page.client.feederApi.cancel())) as FeedRequestHeldError;
      expect(held.clearableAt).toBe(found + UNKNOWN_FEED_GIVE_UP_MS + 1_000);
      vi.advanceTimersByTime(15 * 60_000);
    }
    // Thirty minutes after it was first found, the third page clears it.
    const page = await freshPage(REMOTE);
    expect((await page.client.feederApi.status()).pendingRequest).toMatchObject({ clearable: true });
    expect(await failureOf(page.client.feederApi.cancel())).toBeInstanceOf(page.feeder.FeedRequestClearedError);
    expect(storedRecord()).toBeNull();
  });
});
