// The realtime channel: keeps the page attached to the controller's event
// stream. Each attempt takes a fresh single-use ticket, opens the socket the
// ticket names, subscribes, waits for the snapshot and then accepts events
// strictly one sequence number after another. Every failure leads to a new
// attempt after a fixed delay; a refused session stops the channel for good.
//
// Every callback captures the attempt it belongs to and does nothing once the
// attempt counter has moved on, so a torn-down socket, a late ticket or a
// superseded liveness check can never act on the current attempt.
import type { ServerMessage, SnapshotMessage, EventMessage } from "../contracts/types";
import { callHandler } from "./callerHandlers";
import { TransportError } from "./errors";
import { nativeWebSocket, type BridgedSocket } from "./nativeBridge";
import { isValidTicketLifetime, parseDate, serverNow } from "./serverClock";
import { SUBSCRIBE_MESSAGE_TEXT, checkServerMessage, loadServerMessageValidator, serverMessageValidatorLoaded } from "./serverMessages";
import { WHOLE_PARSE_BYTES, parseJsonText } from "./slicedWork";
import { isRecord, isStrictUuid } from "./strictChecks";

export const REALTIME_OPEN_TIMEOUT_MS = 10_000;
export const REALTIME_SNAPSHOT_TIMEOUT_MS = 10_000;
export const REALTIME_LIVENESS_MS = 20_000;
export const REALTIME_RECONNECT_DELAY_MS = 2_000;
/** Age of a current reading (server time minus its timestamp) that counts as fresh. */
export const REALTIME_FRESH_READING_MIN_AGE_MS = -5_000;
export const REALTIME_FRESH_READING_MAX_AGE_MS = 10_000;
export const REALTIME_SESSION_CLOSE_CODE = 4401;
/**
 * The most memory, in bytes, that text may take while it waits, unchecked,
 * behind a message whose long lists are being checked; a controller that
 * sends more meanwhile fails the attempt.
 */
export const REALTIME_BACKLOG_LIMIT_BYTES = 32 * 1024 * 1024;

/** The most memory a text takes in the page, whatever its characters: two bytes a UTF-16 unit. */
const textBytes = (text: string) => 2 * text.length;

export const REALTIME_TICKET_PATH = "/api/v1/realtime/tickets";
export const REALTIME_SOCKET_PATH = "/ws/v1/events";
export const INVALID_REALTIME_TICKET_MESSAGE = "The controller returned an invalid realtime ticket.";
export const INVALID_REALTIME_URL_MESSAGE = "The controller returned an invalid realtime endpoint.";

export type RealtimeStatus = "IDLE" | "CONNECTING" | "LIVE" | "RECONNECTING" | "UNAVAILABLE";

export interface RealtimeHandlers {
  onStatus(status: RealtimeStatus): void;
  /** Each accepted snapshot and each in-order event, exactly as validated. */
  onMessage(message: SnapshotMessage | EventMessage): void;
  /** Once, when the channel stops because the session is refused. */
  onSessionExpired(): void;
  /** At the second consecutive failed attempt, at most once between two accepted snapshots. */
  onTransportDegraded?(failure?: unknown): void;
}

export interface Subscription {
  close(): void;
}

/** A single-use ticket for one realtime socket. */
export interface RealtimeTicket {
  ticketId: string;
  ticket: string;
  websocketUrl: string;
  issuedAt: string;
  expiresAt: string;
  ttlSeconds: number;
  singleUse: true;
  streamEpoch: string;
  resumeAfterSequence: string | null;
  [member: string]: unknown;
}

/** What the channel needs of the controller client. */
export interface RealtimeClient {
  readonly controllerUrl: string;
  request<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  getCurrentReadings(): Promise<unknown>;
  updateServerClockOffset(dateText: string | null | undefined): void;
  getServerClockOffsetMs(): number;
}

const POSITIVE_DECIMAL = /^[1-9][0-9]*$/;

/** The ticket checks; members beyond these are ignored. */
export function validateRealtimeTicket(value: unknown): value is RealtimeTicket {
  return (
    isRecord(value) &&
    isStrictUuid(value.ticketId) &&
    typeof value.ticket === "string" &&
    value.ticket.length >= 32 &&
    typeof value.websocketUrl === "string" &&
    isValidTicketLifetime(value.issuedAt, value.expiresAt, value.ttlSeconds) &&
    value.singleUse === true &&
    isStrictUuid(value.streamEpoch) &&
    Object.hasOwn(value, "resumeAfterSequence") &&
    (value.resumeAfterSequence === null ||
      (typeof value.resumeAfterSequence === "string" && POSITIVE_DECIMAL.test(value.resumeAfterSequence)))
  );
}

/**
 * Checks the socket address a ticket names against the controller's own
 * address and answers it in normalised form. The socket must go to the same
 * host and port, over TLS exactly when the controller is reached over TLS, to
 * the events path, carrying this ticket and nothing else.
 */
export function realtimeSocketUrl(websocketUrl: string, controllerUrl: string, ticket: string): string {
  const fail = (): never => {
    throw new TransportError(0, "INVALID_REALTIME_URL", INVALID_REALTIME_URL_MESSAGE);
  };
  let url: URL;
  let controller: URL;
  try {
    url = new URL(websocketUrl);
    controller = new URL(controllerUrl);
  } catch {
    return fail();
  }
  const expectedScheme = controller.protocol === "https:" ? "wss:" : "ws:";
  if (
    url.protocol !== expectedScheme ||
    url.hostname !== controller.hostname ||
    url.port !== controller.port ||
    url.pathname !== REALTIME_SOCKET_PATH ||
    // An empty fragment ("#") leaves no trace in the parsed hash.
    websocketUrl.includes("#") ||
    url.username !== "" ||
    url.password !== "" ||
    ticketParameter(url.search) !== ticket
  ) {
    fail();
  }
  return url.href;
}

/**
 * The percent-decoded value of a query that holds exactly one parameter,
 * named ticket; null for any other query. Decoded by hand: form decoding
 * (URLSearchParams) reads "+" as a space, and Base64 tickets hold "+".
 */
function ticketParameter(search: string): string | null {
  const query = search.startsWith("?") ? search.slice(1) : search;
  if (query.includes("&")) return null;
  const equals = query.indexOf("=");
  if (equals < 0) return null;
  try {
    if (decodeURIComponent(query.slice(0, equals)) !== "ticket") return null;
    return decodeURIComponent(query.slice(equals + 1));
  } catch {
    return null;
  }
}

function isSessionRefusal(error: unknown): boolean {
  return error instanceof TransportError && (error.status === 401 || error.status === 403);
}

function isFreshReading(reading: unknown, now: number): boolean {
  const timestamp = isRecord(reading) ? reading.timestamp : undefined;
  const age = now - parseDate(timestamp);
  return age >= REALTIME_FRESH_READING_MIN_AGE_MS && age <= REALTIME_FRESH_READING_MAX_AGE_MS;
}

type Timer = ReturnType<typeof setTimeout>;
type Socket = BridgedSocket | WebSocket;

/** Opens the realtime channel; the first status, "CONNECTING", is reported before this returns. */
export function subscribeRealtime(client: RealtimeClient, handlers: RealtimeHandlers): Subscription {
  let stopped = false;
  let attempt = 0;
  let socket: Socket | null = null;
  let reconnectTimer: Timer | undefined;
  let openTimer: Timer | undefined;
  let snapshotTimer: Timer | undefined;
  let livenessTimer: Timer | undefined;
  let livenessGeneration = 0;
  let failures = 0;
  let degradedReported = false;

  // Callers' handlers never interrupt the channel's own steps (see callHandler).
  const report = (status: RealtimeStatus) => callHandler(() => handlers.onStatus(status));

  function clearAttemptTimers(): void {
    clearTimeout(openTimer);
    clearTimeout(snapshotTimer);
    clearTimeout(livenessTimer);
    openTimer = snapshotTimer = livenessTimer = undefined;
    livenessGeneration += 1;
  }

  function tearDown(): void {
    attempt += 1;
    clearAttemptTimers();
    const current = socket;
    socket = null;
    if (current) {
      try {
        current.close();
      } catch {
        // Closing a socket that never opened may throw; it is gone either way.
      }
    }
  }

  /** After any failure of the current attempt; `ticketFailure` when the ticket step failed. */
  function reconnect(ticketFailure?: unknown): void {
    if (stopped) return;
    tearDown();
    failures += 1;
    report("RECONNECTING");
    if (!degradedReported && failures >= 2 && !stopped) {
      degradedReported = true;
      if (ticketFailure === undefined) callHandler(() => handlers.onTransportDegraded?.());
      else callHandler(() => handlers.onTransportDegraded?.(ticketFailure));
    }
    if (stopped) return;
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(() => {
      reconnectTimer = undefined;
      startAttempt();
    }, REALTIME_RECONNECT_DELAY_MS);
  }

  /** Stops the channel for good; false when it had already stopped. */
  function stop(): boolean {
    if (stopped) return false;
    stopped = true;
    clearTimeout(reconnectTimer);
    reconnectTimer = undefined;
    tearDown();
    report("IDLE");
    return true;
  }

  function stopSession(): void {
    if (stop()) callHandler(() => handlers.onSessionExpired());
  }

  function armLiveness(owner: number): void {
    clearTimeout(livenessTimer);
    livenessGeneration += 1;
    const generation = livenessGeneration;
    livenessTimer = setTimeout(() => {
      void checkLiveness(owner, generation);
    }, REALTIME_LIVENESS_MS);
  }

  /**
   * Silence on the socket while the controller's current readings are fresh
   * means data never reached us: the stream is stuck and is opened anew.
   */
  async function checkLiveness(owner: number, generation: number): Promise<void> {
    const current = () => owner === attempt && generation === livenessGeneration;
    if (!current()) return;
    report("CONNECTING");
    let readings: unknown;
    try {
      readings = await client.getCurrentReadings();
    } catch (error) {
      if (!current()) return;
      if (isSessionRefusal(error)) stopSession();
      else reconnect();
      return;
    }
    if (!current()) return;
    if (!Array.isArray(readings) || readings.some((reading) => reading === null || reading === undefined)) {
      reconnect();
      return;
    }
    const now = serverNow(client.getServerClockOffsetMs());
    if (readings.some((reading) => isFreshReading(reading, now))) {
      reconnect();
      return;
    }
    report("LIVE");
    armLiveness(owner);
  }

  function startAttempt(): void {
    if (stopped) return;
    attempt += 1;
    const owner = attempt;
    report("CONNECTING");
    // The message validator is fetched beside the ticket, so it is there
    // before the socket opens; once fetched, later attempts use it at once.
    const validatorReady = loadServerMessageValidator();
    validatorReady.catch(() => undefined); // reported through the attempt below
    client
      .request<unknown>("POST", REALTIME_TICKET_PATH, { streamEpoch: null, resumeAfterSequence: null })
      .then((answer) => {
        if (owner !== attempt) return undefined;
        if (!validateRealtimeTicket(answer)) {
          throw new TransportError(0, "INVALID_REALTIME_TICKET", INVALID_REALTIME_TICKET_MESSAGE);
        }
        client.updateServerClockOffset(answer.issuedAt);
        const url = realtimeSocketUrl(answer.websocketUrl, client.controllerUrl, answer.ticket);
        if (serverMessageValidatorLoaded()) return openSocket(owner, url, answer.streamEpoch);
        return validatorReady.then(() => {
          if (owner === attempt && !stopped) openSocket(owner, url, answer.streamEpoch);
        });
      })
      .catch((error: unknown) => {
        if (owner !== attempt || stopped) return;
        if (isSessionRefusal(error)) {
          stopSession();
          return;
        }
        report("UNAVAILABLE");
        reconnect(error);
      });
  }

  function openSocket(owner: number, url: string, ticketEpoch: string): void {
    const opened = nativeWebSocket(url);
    socket = opened;
    let isOpen = false;
    let snapshotAccepted = false;
    let expectedEpoch = ticketEpoch;
    let lastSequence = 0n;
    // While a large message is parsed or its long lists checked, later
    // messages wait here, in order.
    let checking = false;
    const backlog: string[] = [];
    let backlogBytes = 0;
    const current = () => owner === attempt;

    const onServerMessage = (message: ServerMessage) => {
      switch (message.type) {
        case "RESYNC_REQUIRED":
          if (message.reason === "SESSION_EXPIRED" || message.reason === "AUTHORIZATION_CHANGED") stopSession();
          else if (snapshotAccepted) reconnect();
          // Before the snapshot the controller names the epoch it will snapshot.
          else expectedEpoch = message.streamEpoch;
          return;
        case "ERROR":
          reconnect();
          return;
        case "SNAPSHOT":
          if (snapshotAccepted || message.streamEpoch !== expectedEpoch) {
            reconnect();
            return;
          }
          snapshotAccepted = true;
          failures = 0;
          degradedReported = false;
          lastSequence = BigInt(message.eventSequence);
          clearAttemptTimers();
          armLiveness(owner);
          callHandler(() => handlers.onMessage(message));
          if (current()) report("LIVE");
          return;
        case "EVENT": {
          // Sequence numbers reach 2^64 - 1: compared as integers of unlimited size.
          const sequence = BigInt(message.eventSequence);
          const sameStream = snapshotAccepted && message.streamEpoch === expectedEpoch;
          if (sameStream && sequence <= lastSequence) return;
          if (!sameStream || sequence !== lastSequence + 1n) {
            reconnect();
            return;
          }
          lastSequence = sequence;
          armLiveness(owner);
          callHandler(() => handlers.onMessage(message));
          if (current()) report("LIVE");
          return;
        }
      }
    };

    opened.onopen = () => {
      if (!current() || isOpen) return;
      isOpen = true;
      clearTimeout(openTimer);
      openTimer = undefined;
      snapshotTimer = setTimeout(() => {
        if (current()) reconnect();
      }, REALTIME_SNAPSHOT_TIMEOUT_MS);
      try {
        opened.send(SUBSCRIBE_MESSAGE_TEXT);
      } catch {
        if (current()) reconnect();
      }
    };
    /** Takes the messages that waited behind one being parsed or checked, in order. */
    const takeBacklog = () => {
      while (!checking && backlog.length > 0 && current()) {
        const next = backlog.shift() as string;
        backlogBytes -= textBytes(next);
        receive(next);
      }
    };
    const judge = (parsed: unknown) => {
      const verdict = checkServerMessage(parsed);
      if (verdict === true) {
        onServerMessage(parsed as ServerMessage);
        return;
      }
      if (verdict === false) {
        reconnect();
        return;
      }
      checking = true;
      void verdict.then((valid) => {
        if (!current()) return;
        checking = false;
        if (!valid) {
          reconnect();
          return;
        }
        onServerMessage(parsed as ServerMessage);
        takeBacklog();
      });
    };
    const receive = (text: string) => {
      if (text.length <= WHOLE_PARSE_BYTES) {
        let parsed: unknown;
        try {
          parsed = JSON.parse(text);
        } catch {
          reconnect();
          return;
        }
        judge(parsed);
        return;
      }
      // A message of megabytes parsed at once holds the page's thread for a
      // sixth of a second on an idle machine (16 MiB of readings), far longer
      // on a busy one: it is parsed in slices.
      checking = true;
      parseJsonText(text).then(
        (parsed) => {
          if (!current()) return;
          checking = false;
          judge(parsed);
          takeBacklog();
        },
        () => {
          if (current()) reconnect();
        },
      );
    };

    opened.onmessage = (event: { data: unknown }) => {
      if (!current()) return;
      if (!isOpen || typeof event.data !== "string") {
        reconnect();
        return;
      }
      if (checking) {
        backlog.push(event.data);
        backlogBytes += textBytes(event.data);
        if (backlogBytes > REALTIME_BACKLOG_LIMIT_BYTES) reconnect();
        return;
      }
      receive(event.data);
    };
    opened.onerror = () => {
      if (current()) reconnect();
    };
    opened.onclose = (event: { code: number }) => {
      if (!current()) return;
      if (event.code === REALTIME_SESSION_CLOSE_CODE) stopSession();
      else reconnect();
    };
    openTimer = setTimeout(() => {
      if (current()) reconnect();
    }, REALTIME_OPEN_TIMEOUT_MS);
  }

  startAttempt();

  return {
    close() {
      stop();
    },
  };
}
