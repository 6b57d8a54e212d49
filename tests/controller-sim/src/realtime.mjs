// The simulated controller's realtime service: single-use tickets, the event
// socket "/ws/v1/events" and a publisher that tests script (snapshot, events of
// every category, gaps, repeats, epoch changes, resync requests, errors, close
// codes, pings and silence). The current readings the REST API serves live
// here too, so that every change of a reading is also published as an event.
import { randomUUID } from "node:crypto";
import { WebSocketServer } from "ws";
import {
  SENSORS,
  controllerHealth,
  currentReadings,
  initialSensorConditions,
  readingAt,
  SENSOR_SAMPLE_MS,
  randomToken,
  stableUuid,
  systemState,
  valveState,
  CONFIGURATION_REVISION,
} from "./data.mjs";
import { realtimeFaultMessages } from "./faults/streams.mjs";

export const TICKET_TTL_MS = 30_000;
export const SOCKET_PATH = "/ws/v1/events";
export const TICKET_ROUTE = "POST /api/v1/realtime/tickets";
export const UPGRADE_ROUTE = "UPGRADE /ws/v1/events";

const HOST_HEADER = /^[A-Za-z0-9.-]+(:\d+)?$|^\[[0-9A-Fa-f:.]+\](:\d+)?$/;

/**
 * @param {{
 *   serverNow: () => number,
 *   requireSession: (ctx: object) => object,
 *   sessionOfToken: (token: string) => object | undefined,
 *   log: object[],
 *   alerts: object[],
 *   origin: () => string,
 *   readingIntervalMs?: number,
 * }} deps
 */
export function createRealtime(deps) {
  const { serverNow, log } = deps;
  const iso = (ms) => new Date(ms).toISOString();
  const wss = new WebSocketServer({ noServer: true });

  const tickets = new Map();
  const clients = new Set();
  const received = [];
  const stream = { epoch: randomUUID(), sequence: 1n, stateVersion: 1842n, lastEvent: null };
  const script = { silent: false, holdSnapshot: false, beforeSnapshot: [] };
  // Per-sensor conditions (quality, kind, operational state) the tests set.
  const conditions = initialSensorConditions();
  let readings = currentReadings(serverNow(), conditions);
  let readingTimer = null;

  // -------------------------------------------------------------------------
  // Tickets

  function issueTicket(ctx) {
    const session = deps.requireSession(ctx);
    const issuedAtMs = serverNow();
    const ticket = randomToken();
    const host = HOST_HEADER.test(ctx.req.headers.host ?? "") ? ctx.req.headers.host : new URL(deps.origin()).host;
    // A realtime fault injected on the ticket route rides on the ticket to the socket it opens.
    const fault = ctx.fault?.realtime;
    tickets.set(ticket, { token: session.accessToken, expiresAtMs: issuedAtMs + TICKET_TTL_MS, used: false, fault });
    return {
      status: 201,
      headers: {},
      body: {
        ticketId: randomUUID(),
        ticket,
        websocketUrl: `wss://${host}${SOCKET_PATH}?ticket=${encodeURIComponent(ticket)}`,
        issuedAt: iso(issuedAtMs),
        expiresAt: iso(issuedAtMs + TICKET_TTL_MS),
        ttlSeconds: TICKET_TTL_MS / 1000,
        singleUse: true,
        streamEpoch: stream.epoch,
        resumeAfterSequence: null,
      },
    };
  }

  /** A ticket opens one socket: it is spent by the first upgrade that names it. */
  function redeemTicket(text) {
    const ticket = text ? tickets.get(text) : undefined;
    if (!ticket || ticket.used || ticket.expiresAtMs <= serverNow()) return null;
    ticket.used = true;
    const session = deps.sessionOfToken(ticket.token);
    return session && session.expiresAtMs > serverNow() ? { session, fault: ticket.fault } : null;
  }

  // -------------------------------------------------------------------------
  // Sessions behind the sockets: a socket lives no longer than the device
  // session whose ticket opened it. Revoking the session, or its expiry,
  // closes the socket with 4401; a refresh carries the socket over to the
  // refreshed session.

  const SESSION_CLOSE_CODE = 4401;
  const MAX_TIMER_MS = 2_147_483_647;

  function watchSession(client, session) {
    clearTimeout(client.expiryTimer);
    client.token = session.accessToken;
    client.expiresAtMs = session.expiresAtMs;
    const arm = () => {
      const left = client.expiresAtMs - serverNow();
      if (left <= 0) {
        closeForSession(client, "session expired");
        return;
      }
      client.expiryTimer = setTimeout(arm, Math.min(left, MAX_TIMER_MS));
      client.expiryTimer.unref?.();
    };
    arm();
  }

  function closeForSession(client, reason) {
    clearTimeout(client.expiryTimer);
    client.expiryTimer = null;
    if (client.ws.readyState === client.ws.OPEN || client.ws.readyState === client.ws.CONNECTING) {
      client.ws.close(SESSION_CLOSE_CODE, reason);
    }
  }

  /** The session of `token` was revoked: its sockets close with 4401 "session revoked". */
  function sessionRevoked(token) {
    for (const client of clients) if (client.token === token) closeForSession(client, "session revoked");
  }

  /** The session of `oldToken` was refreshed into `session`: its sockets follow it. */
  function sessionRefreshed(oldToken, session) {
    for (const client of clients) if (client.token === oldToken) watchSession(client, session);
  }

  /** The sessions' expiry instants may have moved (a clock skew): look again. */
  function recheckSessions() {
    for (const client of clients) if (client.token) watchSession(client, { accessToken: client.token, expiresAtMs: client.expiresAtMs });
  }

  function handleUpgrade(req, socket, head) {
    const url = new URL(req.url ?? "/", "https://controller-sim");
    const entry = {
      at: new Date().toISOString(),
      method: req.method,
      path: url.pathname,
      query: url.search,
      headers: { ...req.headers },
      body: null,
      route: UPGRADE_ROUTE,
      status: 0,
    };
    log.push(entry);
    const refuse = (status, text) => {
      entry.status = status;
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    if (url.pathname !== SOCKET_PATH) return refuse(404, "Not Found");
    const redeemed = redeemTicket(url.searchParams.get("ticket"));
    if (!redeemed) return refuse(401, "Unauthorized");
    entry.status = 101;
    wss.handleUpgrade(req, socket, head, (ws) => accept(ws, redeemed.session, redeemed.fault));
  }

  // -------------------------------------------------------------------------
  // Sockets

  function accept(ws, session, fault) {
    const client = { ws, subscribed: false, token: null, expiresAtMs: 0, expiryTimer: null };
    clients.add(client);
    const forget = () => {
      clearTimeout(client.expiryTimer);
      clients.delete(client);
    };
    ws.on("close", forget);
    ws.on("error", forget);
    if (session) watchSession(client, session);
    ws.on("message", (data, isBinary) => {
      const text = isBinary ? null : data.toString("utf8");
      received.push(text);
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        message = null;
      }
      if (message?.type !== "SUBSCRIBE" || client.subscribed) {
        sendTo(client, errorMessage("INVALID_SUBSCRIPTION", "Expected one SUBSCRIBE message."));
        ws.close(1008, "invalid subscription");
        return;
      }
      client.subscribed = true;
      for (const early of script.beforeSnapshot) sendTo(client, early);
      if (fault) {
        const messages = realtimeFaultMessages(fault, {
          snapshot: snapshot(),
          nextSequence: () => (stream.sequence += 1n).toString(),
          now: serverNow,
        });
        for (const message of messages) sendTo(client, message);
      } else if (!script.holdSnapshot) {
        sendTo(client, snapshot());
      }
    });
  }

  function sendTo(client, message) {
    if (client.ws.readyState !== client.ws.OPEN) return;
    client.ws.send(typeof message === "string" ? message : JSON.stringify(message));
  }

  function broadcast(message) {
    if (script.silent) return;
    for (const client of clients) if (client.subscribed) sendTo(client, message);
  }

  function snapshot() {
    const now = serverNow();
    return {
      type: "SNAPSHOT",
      streamEpoch: stream.epoch,
      eventSequence: stream.sequence.toString(),
      state: systemState(now, stream.stateVersion.toString()),
      valve: valveState(),
      readings: readings.map((reading) => ({ ...reading })),
      issuedAt: iso(now),
    };
  }

  function errorMessage(code, detail) {
    return { type: "ERROR", streamEpoch: stream.epoch, code, detail, correlationId: randomUUID() };
  }

  // -------------------------------------------------------------------------
  // Publisher

  /** Publishes one event under the next sequence number. */
  function publish(category, payload) {
    stream.sequence += 1n;
    const event = {
      type: "EVENT",
      streamEpoch: stream.epoch,
      eventSequence: stream.sequence.toString(),
      category,
      payload,
      occurredAt: iso(serverNow()),
    };
    stream.lastEvent = event;
    broadcast(event);
    return event;
  }

  /** A sensor that stops reporting keeps its last sample; "stale" and "offline" are the controller's word for that. */
  function isFrozen(sensorId) {
    const quality = conditions[sensorId]?.quality;
    return quality === "stale" || quality === "offline";
  }

  function sensorIndex(sensorId) {
    const index = SENSORS.findIndex((sensor) => sensor.sensorId === sensorId);
    if (index < 0) throw new Error(`No such sensor: ${sensorId}`);
    return index;
  }

  /** Takes a new reading of one sensor (or all) now, and publishes each change. Sensors that stopped reporting are left alone. */
  function updateReading(sensorId) {
    if (sensorId !== undefined) sensorIndex(sensorId);
    const now = serverNow();
    const events = [];
    readings = readings.map((reading, index) => {
      if (sensorId !== undefined && reading.sensorId !== sensorId) return reading;
      if (isFrozen(reading.sensorId)) return reading;
      const next = readingAt(SENSORS[index], now, conditions[reading.sensorId]);
      events.push(publish("SENSOR_READING", next));
      return next;
    });
    return events;
  }

  /**
   * Puts one sensor into a condition, or back to normal with null:
   * `{quality, kind, operationalState, enabled, displayReason}`. A stale or
   * offline sensor keeps the time and value of its last sample. The changed
   * reading is published at once.
   */
  function setSensorCondition(sensorId, condition) {
    const index = sensorIndex(sensorId);
    if (condition) conditions[sensorId] = { ...condition };
    else delete conditions[sensorId];
    const atMs = isFrozen(sensorId) ? Date.parse(readings[index].timestamp) : serverNow();
    const next = readingAt(SENSORS[index], atMs, conditions[sensorId]);
    readings = readings.map((reading, i) => (i === index ? next : reading));
    return publish("SENSOR_READING", next);
  }

  /** Back to the conditions the installation starts in; each sensor that changes is published. */
  function resetSensorConditions() {
    const initial = initialSensorConditions();
    const ids = new Set([...Object.keys(conditions), ...Object.keys(initial)]);
    return [...ids]
      .filter((id) => JSON.stringify(conditions[id]) !== JSON.stringify(initial[id]))
      .map((id) => setSensorCondition(id, initial[id] ?? null));
  }

  /** The current-readings answer: the records plus the members the controller adds there only. */
  function restReadings() {
    return readings.map((reading) => {
      const condition = conditions[reading.sensorId] ?? {};
      const extra = {};
      if (condition.operationalState !== undefined) extra.operationalState = condition.operationalState;
      if (condition.enabled !== undefined) extra.enabled = condition.enabled;
      return { ...reading, ...extra };
    });
  }

  function raiseAlert(overrides = {}) {
    const alert = {
      alertId: randomUUID(),
      category: "SENSOR",
      severity: "WARNING",
      state: "new",
      source: "sensor/ds18b20_1",
      message: "Tank temperature above its target band.",
      raisedAt: iso(serverNow()),
      acknowledgedAt: null,
      resolvedAt: null,
      acknowledgedBy: null,
      linkedReasonId: null,
      linkedRecordingId: null,
      ...overrides,
    };
    deps.alerts.push(alert);
    return publish("ALERT", alert);
  }

  /** A realistic event of each category. */
  const SAMPLES = {
    SAFETY_TRANSITION: () => {
      stream.stateVersion += 1n;
      return publish("SAFETY_TRANSITION", systemState(serverNow(), stream.stateVersion.toString()));
    },
    CONTROLLER_HEALTH: () => publish("CONTROLLER_HEALTH", controllerHealth(3, serverNow(), "DEGRADED")),
    SENSOR_READING: () => updateReading(SENSORS[0].sensorId)[0],
    ALERT: () => raiseAlert(),
    ACTUATOR_RESULT: () =>
      publish("ACTUATOR_RESULT", {
        schemaVersion: "1.0",
        resultId: randomUUID(),
        commandId: randomUUID(),
        authorityEpoch: stableUuid("authority-epoch-1"),
        controllerBootId: stableUuid("node-boot-2"),
        configurationRevision: CONFIGURATION_REVISION,
        sequence: (stream.sequence + 1n).toString(),
        phase: "TERMINAL",
        status: "SUCCEEDED",
        reasonCode: "OK",
        occurredAt: iso(serverNow()),
        logicalState: { actuatorId: stableUuid("actuator-heater"), state: "ON" },
      }),
    FEEDER: () =>
      publish("FEEDER", {
        eventId: randomUUID(),
        requestedGrams: 12.5,
        preWeightGrams: 840.2,
        postWeightGrams: 828.1,
        estimatedActualGrams: 12.1,
        calibrationErrorGrams: -0.4,
        status: "verified",
        startedAt: iso(serverNow() - 20_000),
        completedAt: iso(serverNow()),
      }),
    CAMERA: () =>
      publish("CAMERA", {
        available: true,
        recordingState: "IDLE",
        position: {
          positionId: stableUuid("camera-position-feeding-corner"),
          name: "Feeding corner",
          panValue: 42.5,
          tiltValue: -10,
          createdAt: iso(serverNow() - 86_400_000),
          updatedAt: iso(serverNow()),
        },
      }),
    SYSTEM: () =>
      publish("SYSTEM", { kind: "STORAGE_STATUS", detailCode: "DISK_HEALTHY", summary: "Storage healthy: 61 % free." }),
  };

  function publishSample(category) {
    const make = SAMPLES[category];
    if (!make) throw new Error(`No such category: ${category}`);
    return make();
  }

  /** Starts a new stream incarnation; `announce` tells connected clients first. */
  function changeEpoch({ announce = true } = {}) {
    const epoch = randomUUID();
    if (announce) broadcast({ type: "RESYNC_REQUIRED", streamEpoch: epoch, reason: "STREAM_EPOCH_CHANGED", expectedSequence: "1" });
    stream.epoch = epoch;
    stream.sequence = 1n;
    stream.lastEvent = null;
    return epoch;
  }

  let readingIntervalMs = 0;
  function setReadingInterval(ms) {
    readingIntervalMs = ms > 0 ? ms : 0;
    if (readingTimer) clearInterval(readingTimer);
    readingTimer = ms > 0 ? setInterval(() => updateReading(), ms) : null;
    readingTimer?.unref?.();
  }
  // Readings change by themselves at the sensors' sampling period unless told otherwise (0: never).
  setReadingInterval(deps.readingIntervalMs ?? SENSOR_SAMPLE_MS);

  const control = {
    get epoch() {
      return stream.epoch;
    },
    get sequence() {
      return stream.sequence.toString();
    },
    /** Moves the stream to a sequence number (a decimal text; may reach 2^64 - 1). */
    setSequence(text) {
      stream.sequence = BigInt(text);
    },
    get subscribers() {
      return [...clients].filter((client) => client.subscribed).length;
    },
    get connections() {
      return clients.size;
    },
    /** Texts the clients sent, in order. */
    received,
    script,
    publish,
    publishSample,
    categories: Object.keys(SAMPLES),
    updateReading,
    setSensorCondition,
    resetSensorConditions,
    get sensorConditions() {
      return structuredClone(conditions);
    },
    raiseAlert,
    changeEpoch,
    /** Skips sequence numbers without sending them: the next event leaves a gap. */
    skip(count = 1) {
      stream.sequence += BigInt(count);
    },
    /** Sends the last event again. */
    repeatLast() {
      if (stream.lastEvent) broadcast(stream.lastEvent);
    },
    resync(reason, expectedSequence = (stream.sequence + 1n).toString()) {
      broadcast({ type: "RESYNC_REQUIRED", streamEpoch: stream.epoch, reason, expectedSequence });
    },
    error(code = "STREAM_FAILED", detail = "The publisher restarted.") {
      broadcast(errorMessage(code, detail));
    },
    /** Any frame as it is (text, or a value sent as JSON), to every subscribed client. */
    sendRaw(message) {
      broadcast(message);
    },
    closeAll(code = 1000, reason = "") {
      for (const client of clients) client.ws.close(code, reason);
    },
    ping() {
      for (const client of clients) client.ws.ping();
    },
    /** While silent, events are numbered and readings change, but nothing reaches the sockets. */
    silence(on = true) {
      script.silent = on;
    },
    setReadingInterval,
    /** How often readings change by themselves (0: never). */
    get readingIntervalMs() {
      return readingIntervalMs;
    },
    waitForSubscribers(count, timeoutMs = 5_000) {
      const started = Date.now();
      return new Promise((resolve, reject) => {
        const poll = () => {
          if (control.subscribers >= count) resolve();
          else if (Date.now() - started > timeoutMs) reject(new Error(`Expected ${count} realtime subscribers`));
          else setTimeout(poll, 10);
        };
        poll();
      });
    },
    reset() {
      script.silent = false;
      script.holdSnapshot = false;
      script.beforeSnapshot = [];
      received.length = 0;
    },
  };

  /** The same publisher over HTTP, for tests in other processes: POST /__sim/realtime {action, args}. */
  function controlOverHttp(ctx) {
    const { action, args = [] } = ctx.json ?? {};
    const actions = {
      publish: () => publish(...args),
      publishSample: () => publishSample(...args),
      updateReading: () => updateReading(...args),
      setSensorCondition: () => setSensorCondition(...args),
      resetSensorConditions: () => resetSensorConditions(),
      raiseAlert: () => raiseAlert(...args),
      changeEpoch: () => changeEpoch(...args),
      setSequence: () => control.setSequence(...args),
      skip: () => control.skip(...args),
      repeatLast: () => control.repeatLast(),
      resync: () => control.resync(...args),
      error: () => control.error(...args),
      sendRaw: () => control.sendRaw(...args),
      closeAll: () => control.closeAll(...args),
      ping: () => control.ping(),
      silence: () => control.silence(...args),
      holdSnapshot: () => (script.holdSnapshot = Boolean(args[0])),
      beforeSnapshot: () => (script.beforeSnapshot = Array.isArray(args[0]) ? args[0] : []),
      setReadingInterval: () => setReadingInterval(Number(args[0]) || 0),
      reset: () => control.reset(),
      status: () => ({ epoch: stream.epoch, sequence: stream.sequence.toString(), subscribers: control.subscribers }),
    };
    if (!Object.hasOwn(actions, action)) return { status: 400, headers: {}, body: { code: "NO_SUCH_ACTION", detail: `No such action: ${action}` } };
    const result = actions[action]();
    return { status: 200, headers: {}, body: result ?? null };
  }

  return {
    routes: [["POST", "/api/v1/realtime/tickets", issueTicket]],
    controlRoutes: [["POST", "/__sim/realtime", controlOverHttp]],
    handleUpgrade,
    currentReadings: restReadings,
    control,
    sessionRevoked,
    sessionRefreshed,
    recheckSessions,
    dropClients() {
      for (const client of clients) client.ws.terminate();
    },
    close() {
      setReadingInterval(0);
      for (const client of clients) {
        clearTimeout(client.expiryTimer);
        client.ws.terminate();
      }
      wss.close();
    },
  };
}

/**
 * A client socket for tests: opens a realtime socket to a simulated
 * controller on loopback, trusting the given authority. Emits the `ws`
 * library's events ("open", "message", "close", "error", "unexpected-response").
 */
export async function openRealtimeSocket(url, { caCertPem }) {
  const { hostname } = new URL(url);
  if (!["127.0.0.1", "localhost", "[::1]"].includes(hostname)) throw new Error(`Refusing to leave loopback: ${url}`);
  const { WebSocket } = await import("ws");
  return new WebSocket(url, { ca: caCertPem });
}
