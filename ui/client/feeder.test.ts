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
import { toBase64 } from "./testSupport/fakeHost";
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
    const key = storedRecord()!.key;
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
    const key = storedRecord()!.key;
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

  it("an unknown key says once Stop Motor can clear the record, as the clock passes its hold", async () => {
    vi.useFakeTimers({ toFake: ["Date", "performance"] });
    vi.setSystemTime(Date.parse("2026-12-13T08:00:30.000Z"));
    const record = storeRecord({ requestedAt: "2026-12-13T08:00:00.000Z", transport: "native", answered: false });
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    api.on("GET", `/api/v1/feeder/requests/${record.key}`, () => json({ code: "NOT_FOUND", detail: "No such request." }, 404));
    expect((await client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
    vi.advanceTimersByTime(30_001);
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

  // The three kinds of record: one that does not say how its request left (as
  // every record stored before records said it), one sent through the
  // engine's fetch and one sent over the native transport; and a request the
  // controller answered. What a stop answered 404 does: "cleared" the record,
  // or keeps it and says the time (ISO) from which a stop can clear it. A
  // stored time ahead of the clock, or none, holds the record no longer than
  // its hold counted from when this page first found it so.
  it.each<[string, Partial<PendingFeedRecord>, "cleared" | string]>([
    ["not saying, 20 min 1 s ago", { requestedAt: "2026-12-13T08:09:59.000Z" }, "cleared"],
    ["not saying, 20 min 1 s ago, written with an offset", { requestedAt: "2026-12-13T10:09:59.000+02:00" }, "cleared"],
    ["not saying, a day ago", { requestedAt: "2026-12-12T08:30:00.000Z" }, "cleared"],
    ["not saying, exactly 20 min ago", { requestedAt: "2026-12-13T08:10:00.000Z" }, "2026-12-13T08:30:01.000Z"],
    // Given up on by the page, a request through the engine's own fetch may
    // still be retransmitted by the engine's socket, and arrive, for many minutes.
    ["not saying, 61 s ago", { requestedAt: "2026-12-13T08:28:59.000Z" }, "2026-12-13T08:49:00.000Z"],
    ["not saying, a moment ago", { requestedAt: "2026-12-13T08:29:59.500Z" }, "2026-12-13T08:50:00.000Z"],
    ["through the fetch, 20 min 1 s ago", { requestedAt: "2026-12-13T08:09:59.000Z", transport: "fetch" }, "cleared"],
    ["through the fetch, 16 min ago", { requestedAt: "2026-12-13T08:14:00.000Z", transport: "fetch" }, "2026-12-13T08:34:01.000Z"],
    ["through the fetch, 61 s ago", { requestedAt: "2026-12-13T08:28:59.000Z", transport: "fetch" }, "2026-12-13T08:49:00.000Z"],
    ["by a way this page does not know, 61 s ago", { requestedAt: "2026-12-13T08:28:59.000Z", transport: "pigeon" as "fetch" }, "2026-12-13T08:49:00.000Z"],
    // The native transport resets what it gives up on, 30 s after the sending at most.
    ["natively, 61 s ago", { requestedAt: "2026-12-13T08:28:59.000Z", transport: "native" }, "cleared"],
    ["natively, a day ago", { requestedAt: "2026-12-12T08:30:00.000Z", transport: "native" }, "cleared"],
    ["natively, exactly 60 s ago", { requestedAt: "2026-12-13T08:29:00.000Z", transport: "native" }, "2026-12-13T08:30:01.000Z"],
    ["natively, 31 s ago", { requestedAt: "2026-12-13T08:29:29.000Z", transport: "native" }, "2026-12-13T08:30:30.000Z"],
    ["natively, a moment ago", { requestedAt: "2026-12-13T08:29:59.250Z", transport: "native" }, "2026-12-13T08:31:00.000Z"],
    // Answered, the request came whole and can arrive no more.
    ["natively, answered a moment ago", { requestedAt: "2026-12-13T08:29:59.000Z", transport: "native", answered: true }, "cleared"],
    ["through the fetch, answered a moment ago", { requestedAt: "2026-12-13T08:29:59.000Z", transport: "fetch", answered: true }, "cleared"],
    ["not saying, answered a moment ago", { requestedAt: "2026-12-13T08:29:59.000Z", answered: true }, "cleared"],
    ["natively, not answered, 31 s ago", { requestedAt: "2026-12-13T08:29:29.000Z", transport: "native", answered: false }, "2026-12-13T08:30:30.000Z"],
    ["natively, answered, ahead of the clock, which was set back since", { requestedAt: "2026-12-13T08:35:00.000Z", transport: "native", answered: true }, "2026-12-13T08:30:01.000Z"],
    ["not saying, ahead of the clock, which was set back since", { requestedAt: "2026-12-13T08:35:00.000Z" }, "2026-12-13T08:50:01.000Z"],
    // Written while the clock was a year ahead (or on a dual-boot machine hours off until it syncs).
    ["not saying, a year ahead", { requestedAt: "2027-12-13T08:00:00.000Z" }, "2026-12-13T08:50:01.000Z"],
    ["natively, a year ahead", { requestedAt: "2027-12-13T08:00:00.000Z", transport: "native" }, "2026-12-13T08:31:01.000Z"],
    ["natively, at a time that is no timestamp", { requestedAt: "yesterday", transport: "native" }, "2026-12-13T08:31:01.000Z"],
    ["not saying, at a date without a time", { requestedAt: "2026-12-12" }, "2026-12-13T08:50:01.000Z"],
    ["answered, at a day no calendar has", { requestedAt: "2026-02-30T08:00:00.000Z", answered: true }, "2026-12-13T08:30:01.000Z"],
    ["not saying, at no time at all", { requestedAt: undefined }, "2026-12-13T08:50:01.000Z"],
  ])("a 404 for a request stored %s: %s", async (_name, overrides, outcome) => {
    const record = storeRecord(overrides);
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
    // Never more than two minutes for a request sent over the native transport,
    // from its stored time or from when the page found that time untellable.
    const storedAt = Date.parse(record.requestedAt);
    const heldFrom = Number.isNaN(storedAt) ? NOW : Math.min(storedAt, NOW);
    if (record.transport === "native") expect(clearableAt - heldFrom).toBeLessThanOrEqual(120_000);

    // Until that time the same stop keeps it; from then on, it clears it.
    vi.advanceTimersByTime(clearableAt - 1000 - Date.now());
    expect(await failureOf(client.feederApi.cancel())).toBeInstanceOf(FeedRequestHeldError);
    vi.advanceTimersByTime(1000);
    expect(await failureOf(client.feederApi.cancel())).toBeInstanceOf(FeedRequestClearedError);
    expect(storedRecord()).toBeNull();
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
  // stored, on a clock that does not jump; one of an earlier page by its
  // stored time as this page first found it, and from then on by the time
  // that passes.
  it.each<[string, () => Promise<PendingFeedRecord>, number]>([
    ["this page's feed, the clock put forward 21 min", feedGivenUp, 21 * 60_000],
    ["this page's feed, the clock put forward a year", feedGivenUp, 365 * 24 * 3_600_000],
    ["this page's feed, the clock set back an hour", feedGivenUp, -3_600_000],
    ["an earlier page's feed stored 61 s ago, the clock put forward 21 min", async () => {
      const record = storeRecord({ requestedAt: "2026-12-13T08:28:59.000Z", transport: "fetch" });
      api.on("GET", `/api/v1/feeder/requests/${record.key}`, notFound);
      expect((await client.feederApi.status()).pendingRequest).toEqual({ grams: 12.5, revision: 7, outcomeUnknown: true });
      return record;
    }, 21 * 60_000],
  ])("%s: a stop clears the record only once its hold has passed", async (_name, stored, jump) => {
    api.on("GET", "/api/v1/feeder/status", feederStatus());
    const record = await stored();
    const heldSince = performance.now() - (record.requestedAt === "2026-12-13T08:28:59.000Z" ? 61_000 : REQUEST_TIMEOUT_MS);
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
    const record = storedRecord()!;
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
    const old = storeRecord({ requestedAt: "2026-12-12T08:00:00.000Z" });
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
      const fresh = storedRecord()!;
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
    const firstKey = storedRecord()!.key;
    await vi.waitFor(() => expect(first.held()).toBe(true));

    // A second client cancels that feed through the record and starts its own.
    const other = new ControllerClient(BASE);
    other.setAccessToken("session-token");
    api.on("POST", `/api/v1/feeder/requests/${firstKey}/cancel`, feedReceipt({ status: "cancelled", stopConfirmed: true }));
    await other.feederApi.cancel();
    const second = heldOnce(() => json(feedReceipt()));
    api.on("POST", "/api/v1/feeder/feed-now", second.handler);
    const secondStart = failureOf(other.feederApi.start(12.5, 7));
    const secondRecord = storedRecord()!;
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
