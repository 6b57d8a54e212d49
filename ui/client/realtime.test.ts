// The realtime channel with fake timers, a scripted controller client and a
// stand-in socket: ordering, resync, liveness, reconnection and session stops.
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { TransportError } from "./errors";
import { deferred, type Deferred } from "./testSupport/deferred";
import {
  REALTIME_BACKLOG_LIMIT_BYTES,
  REALTIME_TICKET_PATH,
  realtimeSocketUrl,
  subscribeRealtime,
  validateRealtimeTicket,
  type RealtimeClient,
  type RealtimeHandlers,
  type RealtimeStatus,
} from "./realtime";
import { SUBSCRIBE_MESSAGE_TEXT, loadServerMessageValidator } from "./serverMessages";
import {
  EPOCH,
  MAX_SEQUENCE,
  OTHER_EPOCH,
  errorMessage,
  event,
  resyncRequired,
  safetyReason,
  sensorReading,
  snapshot,
  systemState,
} from "./testSupport/contractSamples";

const CONTROLLER = "https://192.168.4.1:8443";
const TICKET_TEXT = "tk_0123456789abcdefghijklmnopqrstuvwxyz";
const NOW = Date.parse("2026-12-13T08:00:00Z");

function ticket(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    ticketId: "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
    ticket: TICKET_TEXT,
    websocketUrl: `wss://192.168.4.1:8443/ws/v1/events?ticket=${TICKET_TEXT}`,
    issuedAt: "2026-12-13T08:00:00Z",
    expiresAt: "2026-12-13T08:00:30Z",
    ttlSeconds: 30,
    singleUse: true,
    streamEpoch: EPOCH,
    resumeAfterSequence: null,
    ...overrides,
  };
}

class FakeSocket {
  static all: FakeSocket[] = [];
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;
  sent: string[] = [];
  closed = false;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.onopen?.({});
  }
  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
  fail(code: number) {
    this.onerror?.({});
    this.onclose?.({ code, reason: "" });
  }
}

type Pending<T> = Omit<Deferred<T>, "promise">;

/** A controller client whose ticket and readings answers the test gives one by one. */
function scriptedClient() {
  const tickets: Array<Pending<unknown> & { body: unknown }> = [];
  const readings: Pending<unknown>[] = [];
  let offset = 0;
  const client: RealtimeClient & { tickets: typeof tickets; readings: typeof readings; clockTexts: unknown[] } = {
    controllerUrl: CONTROLLER,
    tickets,
    readings,
    clockTexts: [],
    request<T>(method: string, path: string, body?: unknown): Promise<T> {
      expect([method, path]).toEqual(["POST", REALTIME_TICKET_PATH]);
      const answer = deferred<unknown>();
      tickets.push({ ...answer, body });
      return answer.promise as Promise<T>;
    },
    getCurrentReadings() {
      const answer = deferred<unknown>();
      readings.push(answer);
      return answer.promise;
    },
    updateServerClockOffset(text) {
      client.clockTexts.push(text);
      offset = Date.parse(text as string) - Date.now();
    },
    getServerClockOffsetMs: () => offset,
  };
  return client;
}

function recordingHandlers() {
  const statuses: RealtimeStatus[] = [];
  const messages: Array<Record<string, unknown>> = [];
  const degraded: unknown[][] = [];
  const handlers: RealtimeHandlers & { expired: number } = {
    expired: 0,
    onStatus: (status) => statuses.push(status),
    onMessage: (message) => messages.push(message as unknown as Record<string, unknown>),
    onSessionExpired: () => {
      handlers.expired += 1;
    },
    onTransportDegraded: (...args: unknown[]) => degraded.push(args),
  };
  return { handlers, statuses, messages, degraded };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const lastSocket = () => FakeSocket.all.at(-1) as FakeSocket;
const sequences = (messages: Array<Record<string, unknown>>) => messages.map((m) => m.eventSequence);

let client: ReturnType<typeof scriptedClient>;
let rec: ReturnType<typeof recordingHandlers>;

// The page fetches the message validator on the first attempt; here it is
// fetched once up front, so that fake time alone drives every step.
beforeAll(async () => {
  await loadServerMessageValidator();
});

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  FakeSocket.all = [];
  vi.stubGlobal("WebSocket", FakeSocket);
  client = scriptedClient();
  rec = recordingHandlers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** Answers the pending ticket, opens the socket and delivers a snapshot at `at`. */
async function goLive(at = "41", epoch = EPOCH): Promise<FakeSocket> {
  client.tickets.at(-1)?.resolve(ticket({ streamEpoch: epoch }));
  await flush();
  const socket = lastSocket();
  socket.open();
  socket.receive(snapshot({ eventSequence: at, streamEpoch: epoch }));
  return socket;
}

describe("one attempt", () => {
  it("takes a ticket, opens its socket, subscribes, and goes live on the snapshot", async () => {
    const subscription = subscribeRealtime(client, rec.handlers);
    expect(rec.statuses).toEqual(["CONNECTING"]);
    expect(client.tickets[0].body).toEqual({ streamEpoch: null, resumeAfterSequence: null });
    expect(JSON.stringify(client.tickets[0].body)).toBe('{"streamEpoch":null,"resumeAfterSequence":null}');

    client.tickets[0].resolve(ticket());
    await flush();
    expect(client.clockTexts).toEqual(["2026-12-13T08:00:00Z"]);
    const socket = lastSocket();
    expect(socket.url).toBe(`wss://192.168.4.1:8443/ws/v1/events?ticket=${TICKET_TEXT}`);
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.sent).toEqual([SUBSCRIBE_MESSAGE_TEXT]);
    socket.receive(snapshot());
    expect(rec.messages.map((m) => m.type)).toEqual(["SNAPSHOT"]);
    expect(rec.statuses).toEqual(["CONNECTING", "LIVE"]);

    subscription.close();
    expect(socket.closed).toBe(true);
    expect(rec.statuses.at(-1)).toBe("IDLE");
    subscription.close();
    expect(rec.statuses.filter((s) => s === "IDLE")).toHaveLength(1);
    expect(rec.handlers.expired).toBe(0);
  });

  it("delivers 42, 43 and 44 after a snapshot at 41 and drops the repeated 42 and the 41 silently", async () => {
    subscribeRealtime(client, rec.handlers);
    const socket = await goLive("41");
    for (const n of ["42", "42", "43", "41", "44"]) socket.receive(event(n));
    expect(sequences(rec.messages)).toEqual(["41", "42", "43", "44"]);
    expect(rec.statuses).toEqual(["CONNECTING", "LIVE", "LIVE", "LIVE", "LIVE"]);
    expect(socket.closed).toBe(false);
  });

  it("compares sequences beyond the double range exactly", async () => {
    subscribeRealtime(client, rec.handlers);
    const socket = await goLive("18446744073709551614");
    socket.receive(event(MAX_SEQUENCE));
    socket.receive(event(MAX_SEQUENCE));
    socket.receive(event("18446744073709551000"));
    expect(sequences(rec.messages)).toEqual(["18446744073709551614", MAX_SEQUENCE]);
    expect(socket.closed).toBe(false);
  });

  it("reconnects on a gap: RECONNECTING, then after 2 s CONNECTING with a new ticket", async () => {
    subscribeRealtime(client, rec.handlers);
    const socket = await goLive("41");
    socket.receive(event("43"));
    expect(sequences(rec.messages)).toEqual(["41"]);
    expect(socket.closed).toBe(true);
    expect(rec.statuses.slice(-1)).toEqual(["RECONNECTING"]);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(client.tickets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.tickets).toHaveLength(2);
    expect(rec.statuses.slice(-2)).toEqual(["RECONNECTING", "CONNECTING"]);
    // Late frames of the old socket do nothing.
    socket.receive(event("42"));
    socket.fail(1006);
    expect(sequences(rec.messages)).toEqual(["41"]);
    expect(rec.statuses.at(-1)).toBe("CONNECTING");
  });

  it("adopts the epoch a resync names before the snapshot", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    const socket = lastSocket();
    socket.open();
    socket.receive(resyncRequired({ reason: "STREAM_EPOCH_CHANGED", streamEpoch: OTHER_EPOCH }));
    expect(rec.statuses).toEqual(["CONNECTING"]);
    socket.receive(snapshot({ streamEpoch: OTHER_EPOCH }));
    expect(rec.statuses).toEqual(["CONNECTING", "LIVE"]);
    socket.receive(event("42", { streamEpoch: OTHER_EPOCH }));
    expect(sequences(rec.messages)).toEqual(["41", "42"]);
  });
});

describe("details of an attempt", () => {
  it("a resync before the snapshot changes no timer: the snapshot is still due 10 s after open", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    lastSocket().open();
    await vi.advanceTimersByTimeAsync(9_000);
    lastSocket().receive(resyncRequired({ reason: "SEQUENCE_GAP", streamEpoch: OTHER_EPOCH }));
    await vi.advanceTimersByTimeAsync(999);
    expect(rec.statuses).toEqual(["CONNECTING"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(rec.statuses).toEqual(["CONNECTING", "RECONNECTING"]);
  });

  it("subscribes once per socket, however often open is reported", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    lastSocket().open();
    lastSocket().open();
    expect(lastSocket().sent).toEqual([SUBSCRIBE_MESSAGE_TEXT]);
  });

  it("works without an onTransportDegraded handler", async () => {
    const { onTransportDegraded: _unused, ...handlers } = rec.handlers;
    subscribeRealtime(client, handlers);
    for (let i = 0; i < 3; i += 1) {
      client.tickets[i].reject(new TransportError(0, "OFFLINE", "KestrelVane is unreachable."));
      await vi.advanceTimersByTimeAsync(2_000);
    }
    expect(rec.statuses.filter((s) => s === "UNAVAILABLE")).toHaveLength(3);
  });

  it("a failed send of the subscription reconnects", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    lastSocket().send = () => {
      throw new Error("closed");
    };
    lastSocket().open();
    expect(rec.statuses).toEqual(["CONNECTING", "RECONNECTING"]);
  });
});

describe("messages with long lists", () => {
  const readings = (count: number, broken = -1) =>
    Array.from({ length: count }, (_v, i) => sensorReading({ sensorId: i === broken ? "" : `probe_${i}` }));
  const reasons = (count: number) => Array.from({ length: count }, () => safetyReason());
  const longText = "u".repeat(4 * 1024 * 1024);

  // Without message ports the checker's turns are zero-delay timers, queued
  // behind the page's own on the fake clock, so the order of turns is the
  // same however busy the machine is.
  beforeEach(() => {
    vi.stubGlobal("MessageChannel", undefined);
  });

  async function openSocket(): Promise<FakeSocket> {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    const socket = lastSocket();
    socket.open();
    return socket;
  }

  /** Runs zero-delay tasks one at a time, as the page would, noting which were the check's and which the page's own. */
  async function runTasks(socket: FakeSocket): Promise<string[]> {
    const order: string[] = [];
    const pageWork = () => {
      order.push("page");
      if (rec.messages.length < 2 && !socket.closed) setTimeout(pageWork, 0);
    };
    setTimeout(pageWork, 0);
    for (let i = 0; i < 1000 && vi.getTimerCount() > 0; i += 1) {
      const before = rec.messages.length;
      await vi.advanceTimersByTimeAsync(1);
      if (rec.messages.length > before) order.push("messages");
      if (rec.messages.length >= 2 || socket.closed) break;
    }
    return order;
  }

  it.each<[string, Record<string, unknown>]>([
    ["a snapshot of many readings", snapshot({ readings: readings(20_000) })],
    ["a snapshot of many safety reasons", snapshot({ state: systemState({ reasons: reasons(20_000) }) })],
    ["a snapshot of one reading whose unit runs to megabytes", snapshot({ readings: [sensorReading({ calibratedUnit: `degC${longText}` })] })],
  ])("%s is parsed and checked in slices, the page working in between; what came behind it follows in order", async (_what, big) => {
    const socket = await openSocket();
    socket.receive(big);
    socket.receive(event("42"));
    expect(rec.messages).toEqual([]);
    const order = await runTasks(socket);
    expect(sequences(rec.messages)).toEqual(["41", "42"]);
    // The page got turns while the list was checked, before the snapshot was taken.
    const taken = order.indexOf("messages");
    expect(order.slice(0, taken).filter((task) => task === "page").length).toBeGreaterThan(2);
    expect(rec.statuses.at(-1)).toBe("LIVE");
    expect(socket.closed).toBe(false);
  });

  it("an event of many safety reasons is checked in slices too", async () => {
    const socket = await openSocket();
    socket.receive(snapshot());
    socket.receive(event("42", { category: "SAFETY_TRANSITION", payload: systemState({ reasons: reasons(20_000) }) }));
    expect(sequences(rec.messages)).toEqual(["41"]);
    await runTasks(socket);
    expect(sequences(rec.messages)).toEqual(["41", "42"]);
  });

  it("a controller that sends more than the backlog holds while a long list is checked fails the attempt", async () => {
    const socket = await openSocket();
    socket.receive(snapshot({ readings: readings(20_000) }));
    // A text takes two bytes a UTF-16 unit: four of these fill the backlog to its last byte.
    const filler = JSON.stringify(event("42")).padEnd(REALTIME_BACKLOG_LIMIT_BYTES / 8, " ");
    for (let i = 0; i < 4; i += 1) socket.receive(filler);
    expect(socket.closed).toBe(false);
    socket.receive(event("43"));
    expect(socket.closed).toBe(true);
    expect(rec.statuses.at(-1)).toBe("RECONNECTING");
    await runTasks(socket);
    expect(rec.messages).toEqual([]);
  });

  it.each<[string, string]>([
    ["is no JSON", `${JSON.stringify(event("42", { payload: sensorReading({ calibratedUnit: longText }) }))} x`],
    ["breaks the contract", JSON.stringify(event("42", { payload: sensorReading({ sensorId: `probe_${longText}` }) }))],
  ])("a message of megabytes that %s fails the attempt once parsed, and nothing after it is applied", async (_what, text) => {
    const socket = await openSocket();
    socket.receive(snapshot());
    socket.receive(text);
    socket.receive(event("43"));
    expect(socket.closed).toBe(false);
    await runTasks(socket);
    expect(sequences(rec.messages)).toEqual(["41"]);
    expect(socket.closed).toBe(true);
    expect(rec.statuses.at(-1)).toBe("RECONNECTING");
  });

  it("one item that breaks the contract refuses the whole message: reconnect, nothing of it or after it applied", async () => {
    const socket = await openSocket();
    socket.receive(snapshot({ readings: readings(20_000, 19_999) }));
    socket.receive(event("42"));
    await runTasks(socket);
    expect(rec.messages).toEqual([]);
    expect(socket.closed).toBe(true);
    expect(rec.statuses.at(-1)).toBe("RECONNECTING");
  });
});

describe("failures that reconnect", () => {
  type Step = (socket: FakeSocket) => void;
  const beforeSnapshot: Array<[string, Step]> = [
    ["a frame before open", (s) => s.receive(snapshot())],
    ["a snapshot of another epoch", (s) => (s.open(), s.receive(snapshot({ streamEpoch: OTHER_EPOCH })))],
    ["an event before the snapshot", (s) => (s.open(), s.receive(event("42")))],
    ["an ERROR", (s) => (s.open(), s.receive(errorMessage()))],
    ["a socket error", (s) => s.onerror?.({})],
    ["a close other than 4401", (s) => s.onclose?.({ code: 1011, reason: "" })],
  ];
  const whileLive: Array<[string, Step]> = [
    ["a second snapshot", (s) => s.receive(snapshot({ eventSequence: "50" }))],
    ["an event of another epoch", (s) => s.receive(event("42", { streamEpoch: OTHER_EPOCH }))],
    ["a repeat of another epoch", (s) => s.receive(event("41", { streamEpoch: OTHER_EPOCH }))],
    ["a resync for a gap", (s) => s.receive(resyncRequired())],
    ["a resync for a new epoch", (s) => s.receive(resyncRequired({ reason: "STREAM_EPOCH_CHANGED" }))],
    ["an ERROR", (s) => s.receive(errorMessage())],
    ["text that is not JSON", (s) => s.receive("{not json")],
    ["a message that fails validation", (s) => s.receive(event("42", { payload: sensorReading({ extra: 1 }) }))],
    ["a binary frame", (s) => s.onmessage?.({ data: new ArrayBuffer(4) })],
    ["a socket error", (s) => s.onerror?.({})],
    ["a normal close", (s) => s.onclose?.({ code: 1000, reason: "" })],
  ];

  it.each(beforeSnapshot)("before the snapshot: %s", async (_name, step) => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    step(lastSocket());
    expect(rec.statuses).toEqual(["CONNECTING", "RECONNECTING"]);
    expect(lastSocket().closed).toBe(true);
    expect(rec.messages).toEqual([]);
  });

  it.each(whileLive)("while live: %s", async (_name, step) => {
    subscribeRealtime(client, rec.handlers);
    const socket = await goLive("41");
    step(socket);
    expect(rec.statuses).toEqual(["CONNECTING", "LIVE", "RECONNECTING"]);
    expect(socket.closed).toBe(true);
    expect(sequences(rec.messages)).toEqual(["41"]);
    expect(rec.handlers.expired).toBe(0);
  });

  it("reconnects when the socket does not open within 10 s, or the snapshot is 10 s late", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(rec.statuses).toEqual(["CONNECTING"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(rec.statuses).toEqual(["CONNECTING", "RECONNECTING"]);

    await vi.advanceTimersByTimeAsync(2_000);
    client.tickets[1].resolve(ticket());
    await flush();
    lastSocket().open();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(rec.statuses.at(-1)).toBe("CONNECTING");
    await vi.advanceTimersByTimeAsync(1);
    expect(rec.statuses.at(-1)).toBe("RECONNECTING");
  });

  it("a refused upgrade gives error then close 4401: the error reconnects and the close is ignored", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    lastSocket().fail(4401);
    expect(rec.statuses).toEqual(["CONNECTING", "RECONNECTING"]);
    expect(rec.handlers.expired).toBe(0);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(client.tickets).toHaveLength(2);
    // The next ticket request decides: here the session is refused.
    client.tickets[1].reject(new TransportError(401, "UNAUTHORIZED", "A valid device session is required."));
    await flush();
    expect(rec.statuses.slice(-1)).toEqual(["IDLE"]);
    expect(rec.handlers.expired).toBe(1);
  });
});

describe("the ticket step", () => {
  it("reports UNAVAILABLE per failure and calls onTransportDegraded once, at the second, with that failure", async () => {
    subscribeRealtime(client, rec.handlers);
    const unavailable = (n: number) => new TransportError(503, "HTTP_ERROR", `Service Unavailable ${n}`);
    client.tickets[0].reject(unavailable(1));
    await flush();
    expect(rec.statuses).toEqual(["CONNECTING", "UNAVAILABLE", "RECONNECTING"]);
    expect(rec.degraded).toEqual([]);

    await vi.advanceTimersByTimeAsync(2_000);
    const second = unavailable(2);
    client.tickets[1].reject(second);
    await flush();
    expect(rec.statuses.slice(3)).toEqual(["CONNECTING", "UNAVAILABLE", "RECONNECTING"]);
    expect(rec.degraded).toEqual([[second]]);

    await vi.advanceTimersByTimeAsync(2_000);
    client.tickets[2].reject(unavailable(3));
    await flush();
    expect(rec.degraded).toHaveLength(1);

    // After an accepted snapshot the count starts over.
    await vi.advanceTimersByTimeAsync(2_000);
    const socket = await goLive("7");
    socket.fail(1006);
    expect(rec.degraded).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000);
    client.tickets.at(-1)?.reject(unavailable(4));
    await flush();
    expect(rec.degraded).toHaveLength(2);
  });

  it("passes nothing to onTransportDegraded when the socket, not the ticket, failed", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    lastSocket().fail(1006);
    await vi.advanceTimersByTimeAsync(2_000);
    client.tickets[1].resolve(ticket());
    await flush();
    lastSocket().fail(1006);
    expect(rec.degraded).toEqual([[]]);
  });

  it.each([
    ["a ticket that fails its checks", ticket({ singleUse: "true" }), "INVALID_REALTIME_TICKET", "The controller returned an invalid realtime ticket."],
    ["an address on another host", ticket({ websocketUrl: `wss://10.0.0.9:8443/ws/v1/events?ticket=${TICKET_TEXT}` }), "INVALID_REALTIME_URL", "The controller returned an invalid realtime endpoint."],
    ["an address that does not parse", ticket({ websocketUrl: "not a url" }), "INVALID_REALTIME_URL", "The controller returned an invalid realtime endpoint."],
  ])("%s is a failure of the ticket step with its own code", async (_name, answer, code, message) => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(answer);
    await flush();
    expect(FakeSocket.all).toHaveLength(0);
    expect(rec.statuses).toEqual(["CONNECTING", "UNAVAILABLE", "RECONNECTING"]);
    await vi.advanceTimersByTimeAsync(2_000);
    client.tickets[1].resolve(answer);
    await flush();
    const [[failure]] = rec.degraded as [[TransportError]];
    expect(failure).toBeInstanceOf(TransportError);
    expect([failure.status, failure.code, failure.message]).toEqual([0, code, message]);
  });

  it("applies the ticket's issue time to the server clock even when its address is refused", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket({ websocketUrl: "wss://192.168.4.1:9999/ws/v1/events?ticket=x" }));
    await flush();
    expect(client.clockTexts).toEqual(["2026-12-13T08:00:00Z"]);
  });

  it.each([401, 403])("a ticket answer %i stops the session for good", async (status) => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].reject(new TransportError(status, "UNAUTHORIZED", "No."));
    await flush();
    expect(rec.statuses).toEqual(["CONNECTING", "IDLE"]);
    expect(rec.handlers.expired).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.tickets).toHaveLength(1);
  });

  it("close while the ticket request is pending: IDLE at once, the answer ignored, no socket", async () => {
    const subscription = subscribeRealtime(client, rec.handlers);
    subscription.close();
    expect(rec.statuses).toEqual(["CONNECTING", "IDLE"]);
    client.tickets[0].resolve(ticket());
    await flush();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(FakeSocket.all).toHaveLength(0);
    expect(rec.statuses).toEqual(["CONNECTING", "IDLE"]);
  });
});

describe("session stops", () => {
  it.each([
    ["close 4401 while live", (s: FakeSocket) => s.onclose?.({ code: 4401, reason: "" })],
    ["a resync for an expired session", (s: FakeSocket) => s.receive(resyncRequired({ reason: "SESSION_EXPIRED" }))],
    ["a resync for changed authorisation", (s: FakeSocket) => s.receive(resyncRequired({ reason: "AUTHORIZATION_CHANGED" }))],
  ])("%s", async (_name, step) => {
    subscribeRealtime(client, rec.handlers);
    const socket = await goLive("41");
    step(socket);
    expect(rec.statuses).toEqual(["CONNECTING", "LIVE", "IDLE"]);
    expect(rec.handlers.expired).toBe(1);
    expect(socket.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.tickets).toHaveLength(1);
  });

  it("a resync for an expired session before the snapshot stops it too", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket());
    await flush();
    lastSocket().open();
    lastSocket().receive(resyncRequired({ reason: "SESSION_EXPIRED" }));
    expect(rec.statuses).toEqual(["CONNECTING", "IDLE"]);
    expect(rec.handlers.expired).toBe(1);
  });

  it("a handler may close the channel from inside onMessage: no LIVE after it", async () => {
    const subscription = subscribeRealtime(client, {
      ...rec.handlers,
      onMessage: (message) => {
        rec.handlers.onMessage(message);
        subscription.close();
      },
    });
    await goLive("41");
    expect(rec.statuses).toEqual(["CONNECTING", "IDLE"]);
  });
});

describe("callers' handlers", () => {
  it.each([["onStatus"], ["onMessage"], ["onTransportDegraded"]] as const)(
    "a throwing %s is reported and the channel still reconnects",
    async (member) => {
      const reported = vi.spyOn(console, "error").mockImplementation(() => undefined);
      onTestFinished(() => reported.mockRestore());
      const recorded = rec.handlers[member] as (...args: unknown[]) => void;
      rec.handlers[member] = ((...args: unknown[]) => {
        recorded(...args);
        throw new Error(`${member} fault`);
      }) as never;
      subscribeRealtime(client, rec.handlers);
      const socket = await goLive("41");
      socket.receive(event("42"));
      expect(sequences(rec.messages)).toEqual(["41", "42"]);
      // A gap, then a failed ticket: the second failure in a row.
      socket.receive(event("44"));
      await vi.advanceTimersByTimeAsync(2_000);
      client.tickets[1].reject(new TransportError(503, "UNAVAILABLE", "Busy."));
      await flush();
      await vi.advanceTimersByTimeAsync(2_000);
      expect(client.tickets).toHaveLength(3);
      expect(rec.statuses).toEqual([
        "CONNECTING",
        "LIVE",
        "LIVE",
        "RECONNECTING",
        "CONNECTING",
        "UNAVAILABLE",
        "RECONNECTING",
        "CONNECTING",
      ]);
      expect(rec.degraded).toHaveLength(1);
      expect(reported).toHaveBeenCalledWith(expect.objectContaining({ message: `${member} fault` }));
    },
  );

  it("a throwing onSessionExpired still leaves the channel stopped and quiet", async () => {
    const reported = vi.spyOn(console, "error").mockImplementation(() => undefined);
    onTestFinished(() => reported.mockRestore());
    rec.handlers.onSessionExpired = () => {
      throw new Error("expired fault");
    };
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].reject(new TransportError(401, "UNAUTHORIZED", "No session."));
    await flush();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(rec.statuses).toEqual(["CONNECTING", "IDLE"]);
    expect(client.tickets).toHaveLength(1);
    expect(reported).toHaveBeenCalledTimes(1);
  });
});

describe("liveness", () => {
  async function silentFor20s(): Promise<FakeSocket> {
    subscribeRealtime(client, rec.handlers);
    const socket = await goLive("41");
    await vi.advanceTimersByTimeAsync(19_999);
    expect(client.readings).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.readings).toHaveLength(1);
    expect(rec.statuses.at(-1)).toBe("CONNECTING");
    return socket;
  }
  const stamped = (ageMs: number) => sensorReading({ timestamp: new Date(Date.now() - ageMs).toISOString() });

  it("reconnects when a current reading is 3 s old: data never reached the socket", async () => {
    const socket = await silentFor20s();
    client.readings[0].resolve([stamped(60_000), stamped(3_000)]);
    await flush();
    expect(rec.statuses.slice(-1)).toEqual(["RECONNECTING"]);
    expect(socket.closed).toBe(true);
  });

  it("stays live when the newest reading is 11 s old, and checks again 20 s later", async () => {
    await silentFor20s();
    client.readings[0].resolve([stamped(11_000), stamped(40_000)]);
    await flush();
    expect(rec.statuses.slice(-2)).toEqual(["CONNECTING", "LIVE"]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(client.readings).toHaveLength(2);
  });

  it("judges freshness by the server clock the ticket set", async () => {
    subscribeRealtime(client, rec.handlers);
    // The controller's clock runs an hour behind ours.
    client.tickets[0].resolve(ticket({ issuedAt: "2026-12-13T07:00:00Z", expiresAt: "2026-12-13T07:00:30Z" }));
    await flush();
    lastSocket().open();
    lastSocket().receive(snapshot());
    await vi.advanceTimersByTimeAsync(20_000);
    client.readings[0].resolve([sensorReading({ timestamp: "2026-12-13T07:00:17Z" })]);
    await flush();
    expect(rec.statuses.at(-1)).toBe("RECONNECTING");
  });

  it("an event during the check is delivered and the check's answer ignored", async () => {
    const socket = await silentFor20s();
    socket.receive(event("42"));
    expect(rec.statuses.at(-1)).toBe("LIVE");
    client.readings[0].resolve([stamped(1_000)]);
    await flush();
    expect(rec.statuses.at(-1)).toBe("LIVE");
    expect(socket.closed).toBe(false);
    expect(sequences(rec.messages)).toEqual(["41", "42"]);
  });

  it.each([
    ["an answer that is not a list", { readings: [] }],
    ["a null element", [null]],
  ])("reconnects on %s", async (_name, answer) => {
    await silentFor20s();
    client.readings[0].resolve(answer);
    await flush();
    expect(rec.statuses.at(-1)).toBe("RECONNECTING");
  });

  it("reconnects on a failed readings request, and stops the session on 401", async () => {
    await silentFor20s();
    client.readings[0].reject(new TransportError(0, "OFFLINE", "KestrelVane is unreachable."));
    await flush();
    expect(rec.statuses.at(-1)).toBe("RECONNECTING");
    await vi.advanceTimersByTimeAsync(2_000);
    await goLive("9");
    await vi.advanceTimersByTimeAsync(20_000);
    client.readings[1].reject(new TransportError(401, "SESSION_EXPIRED", "The device session has expired."));
    await flush();
    expect(rec.statuses.at(-1)).toBe("IDLE");
    expect(rec.handlers.expired).toBe(1);
  });

  it("a reading whose timestamp does not parse is not fresh", async () => {
    await silentFor20s();
    client.readings[0].resolve([sensorReading({ timestamp: "yesterday" }), 42]);
    await flush();
    expect(rec.statuses.at(-1)).toBe("LIVE");
  });
});

describe("ticket and address checks", () => {
  it.each([
    ["a good ticket", ticket(), true],
    ["a lifetime of 35,000 ms", ticket({ expiresAt: "2026-12-13T08:00:35Z" }), true],
    ["a lifetime of 35,001 ms", ticket({ expiresAt: "2026-12-13T08:00:35.001Z" }), false],
    ["ttlSeconds 31", ticket({ ttlSeconds: 31 }), false],
    ["singleUse as the text true", ticket({ singleUse: "true" }), false],
    ["a ticket of 31 characters", ticket({ ticket: "t".repeat(31) }), false],
    ["a ticket id of version 0", ticket({ ticketId: "1b4e28ba-2fa1-01d2-883f-0016d3cca427" }), false],
    ["no resumeAfterSequence", (({ resumeAfterSequence: _r, ...rest }) => rest)(ticket()), false],
    ["a resume point", ticket({ resumeAfterSequence: "41" }), true],
    ["a resume point with a leading zero", ticket({ resumeAfterSequence: "041" }), false],
    ["further members", ticket({ region: "tank" }), true],
  ])("%s", (_name, value, valid) => {
    expect(validateRealtimeTicket(value)).toBe(valid);
  });

  const base = `/ws/v1/events?ticket=${TICKET_TEXT}`;
  it.each([
    ["the named address", `wss://192.168.4.1:8443${base}`, CONTROLLER, true],
    ["another port", `wss://192.168.4.1:9443${base}`, CONTROLLER, false],
    ["a slash after the path", `wss://192.168.4.1:8443/ws/v1/events/?ticket=${TICKET_TEXT}`, CONTROLLER, false],
    ["a second parameter", `wss://192.168.4.1:8443${base}&x=1`, CONTROLLER, false],
    ["the ticket encoded differently", `wss://192.168.4.1:8443/ws/v1/events?ticket=%74k_0123456789abcdefghijklmnopqrstuvwxyz`, CONTROLLER, true],
    ["another ticket", `wss://192.168.4.1:8443/ws/v1/events?ticket=other`, CONTROLLER, false],
    ["ws for an https controller", `ws://192.168.4.1:8443${base}`, CONTROLLER, false],
    ["ws for an http controller", `ws://localhost:8080${base}`, "http://localhost:8080", true],
    ["wss for an http controller", `wss://localhost:8080${base}`, "http://localhost:8080", false],
    ["default port written out", `wss://192.168.4.1:443${base}`, "https://192.168.4.1", true],
    ["a fragment", `wss://192.168.4.1:8443${base}#x`, CONTROLLER, false],
    ["an empty fragment", `wss://192.168.4.1:8443${base}#`, CONTROLLER, false],
    ["a user name", `wss://op@192.168.4.1:8443${base}`, CONTROLLER, false],
    ["no query", "wss://192.168.4.1:8443/ws/v1/events", CONTROLLER, false],
    ["the ticket under another name", `wss://192.168.4.1:8443/ws/v1/events?token=${TICKET_TEXT}`, CONTROLLER, false],
    ["the parameter name encoded", `wss://192.168.4.1:8443/ws/v1/events?%74icket=${TICKET_TEXT}`, CONTROLLER, true],
    ["a trailing separator", `wss://192.168.4.1:8443${base}&`, CONTROLLER, false],
    ["a broken escape", `wss://192.168.4.1:8443${base}%E0`, CONTROLLER, false],
  ])("socket address: %s", (_name, url, controller, valid) => {
    const check = () => realtimeSocketUrl(url, controller, TICKET_TEXT);
    if (valid) expect(check()).toMatch(/^wss?:\/\//);
    else expect(check).toThrow(TransportError);
  });

  // A Base64 ticket holds "+", "/" and "="; placed in the address as it is
  // or escaped, it is the same ticket. Form decoding would read "+" as a space.
  const BASE64_TICKET = "q+Zr/9a1Kx0+pQ7wVb3mN8cT2yLh+E4u==";
  it("opens the socket a Base64 ticket names in its address unescaped", async () => {
    subscribeRealtime(client, rec.handlers);
    client.tickets[0].resolve(ticket({ ticket: BASE64_TICKET, websocketUrl: `wss://192.168.4.1:8443/ws/v1/events?ticket=${BASE64_TICKET}` }));
    await flush();
    expect(FakeSocket.all.map((socket) => socket.url)).toEqual([`wss://192.168.4.1:8443/ws/v1/events?ticket=${BASE64_TICKET}`]);
    expect(rec.statuses).toEqual(["CONNECTING"]);
  });

  it.each([
    ["unescaped", `?ticket=${BASE64_TICKET}`, BASE64_TICKET, true],
    ["escaped", `?ticket=${encodeURIComponent(BASE64_TICKET)}`, BASE64_TICKET, true],
    ["with a space where the ticket has +", `?ticket=${BASE64_TICKET.replaceAll("+", "%20")}`, BASE64_TICKET, false],
    ["with + where the ticket has a space", "?ticket=a+b", "a b", false],
  ])("a Base64 ticket %s", (_name, query, ticketText, valid) => {
    const check = () => realtimeSocketUrl(`wss://192.168.4.1:8443/ws/v1/events${query}`, CONTROLLER, ticketText);
    if (valid) expect(check()).toBe(`wss://192.168.4.1:8443/ws/v1/events${query}`);
    else expect(check).toThrow(TransportError);
  });
});
