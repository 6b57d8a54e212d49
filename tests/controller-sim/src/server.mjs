// The simulated controller: an HTTPS server on loopback that plays the
// controller's REST API for integration and end-to-end tests, with a request
// log, a configurable clock skew and per-endpoint fault injection.
import { readFileSync } from "node:fs";
import { createServer } from "node:https";
import { isIP } from "node:net";
import { issueLeafCertificate } from "./certificates.mjs";
import { createRealtime } from "./realtime.mjs";
import {
  ACTUATORS,
  PRESETS,
  PRESET_IMAGES,
  RULES,
  SENSORS,
  historyCount,
  historyItem,
  initialAlerts,
  randomPin,
  randomToken,
  stableUuid,
  systemState,
} from "./data.mjs";
import { randomUUID } from "node:crypto";
import { createFeatures } from "./features.mjs";
import { checkStreamFault, writeWireFault } from "./faults/streams.mjs";
import { applyAnswerFault, isAnswerFault, prepareAnswerFault } from "./faults/answers.mjs";

const HISTORY_KINDS = ["sensors", "actuators", "feeding", "alerts"];
const EXPORT_KINDS = { SENSOR_HISTORY: "sensors", ACTUATOR_HISTORY: "actuators", FEEDING_HISTORY: "feeding", ALERT_HISTORY: "alerts" };
const MAX_BODY_BYTES = 1024 * 1024;
const MAX_EXPORT_ROWS = 5_000;
const CORS_ALLOWED_HEADERS = "Authorization, Content-Type, Accept, Idempotency-Key, X-Camera-Access";
const CORS_EXPOSED_HEADERS = "Date, Content-Disposition, Content-Type, Content-Length";

class HttpError extends Error {
  constructor(status, code, detail) {
    super(detail);
    this.status = status;
    this.code = code;
    this.detail = detail;
  }
}

const json = (body, status = 200, headers = {}) => ({ status, body, headers });
const noContent = () => ({ status: 204, body: null, headers: {} });

function isLoopbackHost(host) {
  return host === "localhost" || host === "::1" || (isIP(host) === 4 && host.startsWith("127."));
}

function parseInstant(text) {
  if (typeof text !== "string" || !/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/i.test(text)) return NaN;
  return Date.parse(text.toUpperCase());
}

function csvField(value) {
  const text = value === null || value === undefined ? "" : String(value);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function compileRoutes(table) {
  return table.map(([method, pattern, handler]) => {
    const names = [];
    const source = pattern.replace(/:([a-zA-Z]+)/g, (_m, name) => {
      names.push(name);
      return "([^/]+)";
    });
    return { method, pattern, key: `${method} ${pattern}`, regex: new RegExp(`^${source}$`), names, handler };
  });
}

/**
 * Starts the simulated controller.
 * @param {import("./index.d.mts").ControllerSimOptions} [options]
 * @returns {Promise<import("./index.d.mts").ControllerSim>}
 */
export async function startControllerSim(options = {}) {
  const host = options.host ?? "127.0.0.1";
  if (!isLoopbackHost(host) && !options.allowNonLoopback) {
    throw new Error(`The simulated controller listens on loopback only (asked for ${host}).`);
  }
  const caCertPem = options.caCertPem ?? readFileSync(options.caCertPath ?? "build/dev-secrets/ca.pem", "utf8");
  const caKeyPem = options.caKeyPem ?? readFileSync(options.caKeyPath ?? "build/dev-secrets/ca.key", "utf8");
  const leaf = issueLeafCertificate({ caCertPem, caKeyPem, names: options.certificateNames });

  const config = {
    sessionTtlMs: options.sessionTtlMs ?? 3_600_000,
    ownerTtlMs: options.ownerTtlMs ?? 900_000,
    challengeTtlMs: options.challengeTtlMs ?? 300_000,
    exportStepMs: options.exportStepMs ?? 500,
    owner: options.owner ?? { username: "owner", password: "kestrel-owner-dev" },
  };
  let clockSkewMs = options.clockSkewMs ?? 0;
  const serverNow = () => Date.now() + clockSkewMs;
  const iso = (ms) => new Date(ms).toISOString();
  const onPin = options.onPin ?? (() => undefined);

  const state = {
    challenge: null,
    sessions: new Map(),
    ownerSessions: new Map(),
    devices: new Map(),
    alerts: initialAlerts(serverNow()),
    activePresetId: options.activePresetId === undefined ? "tilapia-lettuce" : options.activePresetId,
    activatedAt: iso(serverNow() - 86_400_000),
    exports: [],
    replies: new Map(),
  };
  const log = [];
  const faults = new Map();

  function startPairing() {
    state.challenge = {
      challengeId: randomUUID(),
      pin: randomPin(),
      expiresAtMs: serverNow() + config.challengeTtlMs,
      attempts: 0,
    };
    onPin(state.challenge.pin, state.challenge.challengeId);
    return { challengeId: state.challenge.challengeId, pin: state.challenge.pin };
  }
  startPairing();

  function issueSession(deviceId) {
    const issuedAtMs = serverNow();
    const session = {
      sessionId: randomUUID(),
      accessToken: randomToken(),
      deviceId,
      role: "normal_user",
      issuedAtMs,
      expiresAtMs: issuedAtMs + config.sessionTtlMs,
    };
    state.sessions.set(session.accessToken, session);
    return {
      sessionId: session.sessionId,
      accessToken: session.accessToken,
      deviceId,
      role: "normal_user",
      issuedAt: iso(issuedAtMs),
      expiresAt: iso(session.expiresAtMs),
    };
  }

  function bearer(ctx) {
    const header = ctx.req.headers.authorization ?? "";
    return header.startsWith("Bearer ") ? header.slice(7) : null;
  }

  function requireSession(ctx) {
    const token = bearer(ctx);
    const session = token ? state.sessions.get(token) : undefined;
    if (!session) throw new HttpError(401, "UNAUTHORIZED", "A valid device session is required.");
    if (session.expiresAtMs <= serverNow()) throw new HttpError(401, "SESSION_EXPIRED", "The device session has expired.");
    return session;
  }

  function requireOwner(ctx) {
    const token = bearer(ctx);
    const owner = token ? state.ownerSessions.get(token) : undefined;
    if (!owner || owner.expiresAtMs <= serverNow()) {
      throw new HttpError(403, "OWNER_REQUIRED", "Owner sign-in is required for this action.");
    }
    return { token, owner };
  }

  const activePreset = () => PRESETS.find((preset) => preset.presetId === state.activePresetId) ?? null;
  const features = createFeatures({ HttpError, json, noContent, requireSession, serverNow, iso, activePreset }, options);

  // How the next export jobs will turn out, oldest first: "QUEUED" (waits in
  // the queue until released), "FAILED" (generation fails), "EXPIRED" (its
  // download window closes as it completes; the download answers 410),
  // "DOWNLOAD_GONE" (listed as downloadable, but the download answers 410),
  // "DOWNLOAD_MISSING" (the download answers 404). Without one a job runs
  // PENDING, RUNNING, COMPLETED.
  const EXPORT_OUTCOMES = ["QUEUED", "FAILED", "EXPIRED", "DOWNLOAD_GONE", "DOWNLOAD_MISSING"];
  const nextExportOutcomes = [];

  function queueExportOutcome(outcome) {
    if (!EXPORT_OUTCOMES.includes(outcome)) throw new Error(`No such export outcome: ${outcome}`);
    nextExportOutcomes.push(outcome);
  }

  /** Lets every QUEUED job go on: it runs from now. */
  function releaseQueuedExports() {
    for (const job of state.exports) {
      if (job.outcome === "QUEUED" && job.releasedAtMs === null) job.releasedAtMs = serverNow();
    }
  }

  function exportStatus(job) {
    if (job.outcome === "QUEUED" && job.releasedAtMs === null) {
      return { status: "QUEUED", completedAt: null, downloadExpiresAt: null };
    }
    const startMs = job.outcome === "QUEUED" ? job.releasedAtMs - config.exportStepMs : job.createdAtMs;
    const elapsed = serverNow() - startMs;
    if (job.outcome === "FAILED" && elapsed >= 2 * config.exportStepMs) {
      return { status: "FAILED", completedAt: null, downloadExpiresAt: null };
    }
    if (job.outcome === "EXPIRED" && elapsed >= 2 * config.exportStepMs) {
      const completedAtMs = startMs + 2 * config.exportStepMs;
      return { status: "COMPLETED", completedAt: iso(completedAtMs), downloadExpiresAt: iso(completedAtMs) };
    }
    if (elapsed < config.exportStepMs) return { status: "PENDING", completedAt: null, downloadExpiresAt: null };
    if (elapsed < 2 * config.exportStepMs) return { status: "RUNNING", completedAt: null, downloadExpiresAt: null };
    const completedAtMs = startMs + 2 * config.exportStepMs;
    return { status: "COMPLETED", completedAt: iso(completedAtMs), downloadExpiresAt: iso(completedAtMs + 86_400_000) };
  }

  function exportJob(job) {
    return {
      jobId: job.jobId,
      kind: job.kind,
      format: "CSV",
      rangeStart: job.rangeStart,
      rangeEnd: job.rangeEnd,
      status: "PENDING",
      createdAt: iso(job.createdAtMs),
      ...exportStatus(job),
    };
  }

  function pageParams(query) {
    const page = Number(query.get("page"));
    const pageSize = Number(query.get("pageSize"));
    if (!Number.isSafeInteger(page) || page < 1 || !Number.isSafeInteger(pageSize) || pageSize < 1 || pageSize > 200) {
      throw new HttpError(400, "INVALID_QUERY", "page must be 1 or more and pageSize 1 to 200.");
    }
    return { page, pageSize };
  }

  function paged(total, page, pageSize, itemAt) {
    const first = (page - 1) * pageSize;
    const items = [];
    for (let index = first; index < Math.min(total, first + pageSize); index += 1) items.push(itemAt(index));
    return { meta: { page, pageSize, totalItems: total, totalPages: Math.ceil(total / pageSize) }, items };
  }

  function exportCsv(job) {
    const kind = EXPORT_KINDS[job.kind];
    const startMs = parseInstant(job.rangeStart);
    const endMs = parseInstant(job.rangeEnd);
    const sensorIds = kind === "sensors" ? SENSORS.map((s) => s.sensorId) : [undefined];
    const rows = [];
    let columns = null;
    for (const sensorId of sensorIds) {
      const count = Math.min(historyCount(kind, startMs, endMs), MAX_EXPORT_ROWS);
      for (let index = 0; index < count && rows.length < MAX_EXPORT_ROWS; index += 1) {
        const item = historyItem(kind, startMs, index, sensorId);
        columns ??= Object.keys(item);
        rows.push(columns.map((column) => csvField(item[column])).join(","));
      }
    }
    return `${[(columns ?? ["empty"]).join(","), ...rows].join("\r\n")}\r\n`;
  }

  let origin = "";
  const realtime = createRealtime({
    serverNow,
    requireSession,
    sessionOfToken: (token) => state.sessions.get(token),
    log,
    alerts: state.alerts,
    origin: () => origin,
    readingIntervalMs: options.readingIntervalMs,
  });

  const routes = compileRoutes([
    ...realtime.routes,
    // The readiness probe with which the console tells a live controller
    // from anything else answering at one of its addresses.
    ["GET", "/ops/ready", () => json({ status: "ready" })],
    [
      "GET",
      "/api/v1/pairing/challenges/active",
      () => {
        // A kiosk that keeps pairing open shows a new PIN once the last one
        // was used, closed after wrong tries, or ran out.
        if (options.renewPairing && (!state.challenge || state.challenge.expiresAtMs <= serverNow())) startPairing();
        const challenge = state.challenge;
        if (!challenge || challenge.expiresAtMs <= serverNow()) return noContent();
        return json({ challengeId: challenge.challengeId, expiresAt: iso(challenge.expiresAtMs) });
      },
    ],
    [
      "POST",
      "/api/v1/pairing/pin",
      (ctx) => {
        const body = ctx.json ?? {};
        const challenge = state.challenge;
        if (!challenge || challenge.expiresAtMs <= serverNow() || body.challengeId?.toLowerCase?.() !== challenge.challengeId) {
          throw new HttpError(404, "PAIRING_CHALLENGE_NOT_FOUND", "No active pairing session. Start pairing on the Pi.");
        }
        if (typeof body.displayName !== "string" || body.displayName.trim() === "" || !/^[0-9a-f]{64}$/.test(body.deviceBindingKey ?? "")) {
          throw new HttpError(400, "INVALID_PAIRING_REQUEST", "displayName and a 64-character deviceBindingKey are required.");
        }
        if (body.pin !== challenge.pin) {
          challenge.attempts += 1;
          if (challenge.attempts >= 5) state.challenge = null;
          throw new HttpError(401, "PAIRING_PIN_INVALID", "The PIN is not correct.");
        }
        state.challenge = null;
        let deviceId = state.devices.get(body.deviceBindingKey);
        if (!deviceId) {
          deviceId = randomUUID();
          state.devices.set(body.deviceBindingKey, deviceId);
        }
        return json(issueSession(deviceId), 201);
      },
    ],
    [
      "POST",
      "/api/v1/auth/session/refresh",
      (ctx) => {
        const session = requireSession(ctx);
        state.sessions.delete(session.accessToken);
        const refreshed = issueSession(session.deviceId);
        realtime.sessionRefreshed(session.accessToken, state.sessions.get(refreshed.accessToken));
        return json(refreshed);
      },
    ],
    [
      "DELETE",
      "/api/v1/auth/session",
      (ctx) => {
        const session = requireSession(ctx);
        state.sessions.delete(session.accessToken);
        realtime.sessionRevoked(session.accessToken);
        return noContent();
      },
    ],
    [
      "POST",
      "/api/v1/auth/admin/login",
      (ctx) => {
        const session = requireSession(ctx);
        const body = ctx.json ?? {};
        if (body.username !== config.owner.username || body.password !== config.owner.password) {
          throw new HttpError(401, "INVALID_CREDENTIALS", "Wrong user name or password.");
        }
        const issuedAtMs = serverNow();
        const accessToken = randomToken();
        state.ownerSessions.set(accessToken, { deviceId: session.deviceId, expiresAtMs: issuedAtMs + config.ownerTtlMs });
        return json({
          role: "admin",
          accessToken,
          deviceId: session.deviceId,
          issuedAt: iso(issuedAtMs),
          expiresAt: iso(issuedAtMs + config.ownerTtlMs),
        });
      },
    ],
    [
      "POST",
      "/api/v1/auth/admin/logout",
      (ctx) => {
        state.ownerSessions.delete(requireOwner(ctx).token);
        return noContent();
      },
    ],
    ["GET", "/api/v1/system/state", (ctx) => (requireSession(ctx), json(systemState(serverNow())))],
    ["GET", "/api/v1/sensors/current", (ctx) => (requireSession(ctx), json(realtime.currentReadings()))],
    ["GET", "/api/v1/automation/rules", (ctx) => (requireSession(ctx), json(RULES))],
    ["GET", "/api/v1/actuators", (ctx) => (requireSession(ctx), json(ACTUATORS))],
    ["GET", "/api/v1/presets", (ctx) => (requireSession(ctx), json(PRESETS))],
    [
      "GET",
      "/api/v1/presets/active",
      (ctx) => {
        requireSession(ctx);
        if (state.activePresetId === null) return noContent();
        return json({ activePresetId: state.activePresetId, activatedAt: state.activatedAt });
      },
    ],
    [
      "POST",
      "/api/v1/presets/:presetId/activate",
      (ctx) => {
        requireOwner(ctx);
        const preset = PRESETS.find((p) => p.presetId === ctx.params.presetId);
        if (!preset) throw new HttpError(404, "PRESET_NOT_FOUND", "No such preset.");
        state.activePresetId = preset.presetId;
        state.activatedAt = iso(serverNow());
        return json({ activePresetId: preset.presetId, activatedAt: state.activatedAt });
      },
    ],
    [
      "GET",
      "/api/v1/preset-images/:imageRef",
      (ctx) => {
        requireSession(ctx);
        const image = PRESET_IMAGES[ctx.params.imageRef];
        if (!image) throw new HttpError(404, "PRESET_IMAGE_NOT_FOUND", "No such preset image.");
        return { status: 200, body: image.bytes, headers: { "Content-Type": image.type, "Cache-Control": "no-store" } };
      },
    ],
    [
      "GET",
      "/api/v1/alerts/active",
      (ctx) => (requireSession(ctx), json(state.alerts.filter((alert) => alert.state !== "resolved"))),
    ],
    [
      "POST",
      "/api/v1/alerts/:alertId/acknowledge",
      (ctx) => {
        const session = requireSession(ctx);
        const alert = state.alerts.find((a) => a.alertId === ctx.params.alertId);
        if (!alert) throw new HttpError(404, "ALERT_NOT_FOUND", "No such alert.");
        if (alert.state === "new") {
          alert.state = "acknowledged";
          alert.acknowledgedAt = iso(serverNow());
          alert.acknowledgedBy = session.deviceId;
        }
        return json(alert);
      },
    ],
    [
      "GET",
      "/api/v1/notifications/alerts/:alertId/delivery",
      (ctx) => {
        requireSession(ctx);
        const alert = state.alerts.find((a) => a.alertId === ctx.params.alertId);
        if (!alert) throw new HttpError(404, "ALERT_NOT_FOUND", "No such alert.");
        const channels = alert.severity === "CRITICAL" || alert.severity === "EMERGENCY" ? ["IN_APP", "PUSH", "DESKTOP", "SOUND"] : ["IN_APP", "DESKTOP"];
        return json({ alertId: alert.alertId, channels });
      },
    ],
    [
      "GET",
      "/api/v1/history/:kind",
      (ctx) => {
        requireSession(ctx);
        const kind = ctx.params.kind;
        if (!HISTORY_KINDS.includes(kind)) throw new HttpError(404, "NOT_FOUND", "No such history.");
        const startMs = parseInstant(ctx.query.get("rangeStart"));
        const endMs = parseInstant(ctx.query.get("rangeEnd"));
        if (!(startMs <= endMs)) throw new HttpError(400, "INVALID_QUERY", "rangeStart and rangeEnd must be RFC 3339 times in order.");
        const { page, pageSize } = pageParams(ctx.query);
        const sensorId = ctx.query.get("sensorId");
        if (kind === "sensors" && !sensorId) throw new HttpError(400, "INVALID_QUERY", "sensorId is required.");
        return json(paged(historyCount(kind, startMs, endMs), page, pageSize, (index) => historyItem(kind, startMs, index, sensorId)));
      },
    ],
    [
      "POST",
      "/api/v1/exports",
      (ctx) => {
        requireSession(ctx);
        const body = ctx.json ?? {};
        const startMs = parseInstant(body.rangeStart);
        const endMs = parseInstant(body.rangeEnd);
        if (!Object.hasOwn(EXPORT_KINDS, body.kind) || !(startMs <= endMs)) {
          throw new HttpError(400, "INVALID_EXPORT_REQUEST", "kind and an ordered RFC 3339 range are required.");
        }
        const job = {
          jobId: randomUUID(),
          kind: body.kind,
          rangeStart: body.rangeStart,
          rangeEnd: body.rangeEnd,
          createdAtMs: serverNow(),
          outcome: nextExportOutcomes.shift() ?? null,
          releasedAtMs: null,
        };
        state.exports.unshift(job);
        return json(exportJob(job), 201);
      },
    ],
    [
      "GET",
      "/api/v1/exports",
      (ctx) => {
        requireSession(ctx);
        const { page, pageSize } = pageParams(ctx.query);
        return json(paged(state.exports.length, page, pageSize, (index) => exportJob(state.exports[index])));
      },
    ],
    [
      "GET",
      "/api/v1/exports/:jobId",
      (ctx) => {
        requireSession(ctx);
        const job = state.exports.find((j) => j.jobId === ctx.params.jobId);
        if (!job) throw new HttpError(404, "EXPORT_NOT_FOUND", "No such export.");
        return json(exportJob(job));
      },
    ],
    [
      "GET",
      "/api/v1/exports/:jobId/download",
      (ctx) => {
        requireSession(ctx);
        const job = state.exports.find((j) => j.jobId === ctx.params.jobId);
        if (!job) throw new HttpError(404, "EXPORT_NOT_FOUND", "No such export.");
        const { status, downloadExpiresAt } = exportStatus(job);
        if (status === "FAILED") throw new HttpError(409, "EXPORT_FAILED", "The export failed; there is no file.");
        if (status !== "COMPLETED") throw new HttpError(409, "EXPORT_NOT_READY", "The export is not finished yet.");
        if (job.outcome === "DOWNLOAD_MISSING") throw new HttpError(404, "EXPORT_NOT_FOUND", "No such export.");
        if (job.outcome === "DOWNLOAD_GONE" || Date.parse(downloadExpiresAt) <= serverNow()) {
          throw new HttpError(410, "EXPORT_EXPIRED", "The export's download has expired.");
        }
        const name = `kestrelvane-${EXPORT_KINDS[job.kind]}-${job.rangeStart.slice(0, 10)}.csv`;
        return {
          status: 200,
          body: exportCsv(job),
          headers: {
            "Content-Type": "text/csv; charset=utf-8",
            "Content-Disposition": `attachment; filename="${name}"; filename*=UTF-8''${encodeURIComponent(name)}`,
          },
        };
      },
    ],
    ...features.routes,
  ]);

  // Test control, for tests in other processes (end-to-end runs).
  const controlRoutes = compileRoutes([
    ...realtime.controlRoutes,
    ["GET", "/__sim/log", () => json(log)],
    [
      "POST",
      "/__sim/faults",
      async (ctx) => {
        await inject(ctx.json?.route, ctx.json?.fault ?? {});
        return noContent();
      },
    ],
    ["DELETE", "/__sim/faults", () => (faults.clear(), noContent())],
    ["POST", "/__sim/clock", (ctx) => ((clockSkewMs = Number(ctx.json?.skewMs) || 0), realtime.recheckSessions(), noContent())],
    ["POST", "/__sim/pairing", () => json(startPairing(), 201)],
    [
      "POST",
      "/__sim/exports",
      (ctx) => {
        const { action, args = [] } = ctx.json ?? {};
        if (action === "queueOutcome") queueExportOutcome(args[0]);
        else if (action === "releaseQueued") releaseQueuedExports();
        else throw new HttpError(400, "NO_SUCH_ACTION", `No such action: ${action}`);
        return noContent();
      },
    ],
    [
      "POST",
      "/__sim/sessions",
      (ctx) => {
        const { action } = ctx.json ?? {};
        if (action !== "expireAll") throw new HttpError(400, "NO_SUCH_ACTION", `No such action: ${action}`);
        expireSessions();
        return noContent();
      },
    ],
  ]);

  /** Every device session runs out now; their realtime sockets close with 4401. */
  function expireSessions() {
    const now = serverNow();
    for (const session of state.sessions.values()) {
      if (session.expiresAtMs > now) session.expiresAtMs = now;
      realtime.sessionRefreshed(session.accessToken, session);
    }
  }

  function inject(route, fault) {
    if (route !== "*" && !routes.some((r) => r.key === route)) throw new Error(`No such route: ${route}`);
    checkStreamFault(fault);
    if (fault.answer !== undefined && !isAnswerFault(fault.answer)) throw new Error(`No such answer fault: ${fault.answer}`);
    faults.set(route, { ...fault, remaining: fault.times ?? Infinity });
    // Settles once the fault's answers are ready to go out at full speed.
    return fault.answer !== undefined ? prepareAnswerFault(fault.answer) : Promise.resolve();
  }

  function takeFault(routeKey) {
    for (const key of [routeKey, "*"]) {
      const fault = faults.get(key);
      if (fault && fault.remaining > 0) {
        fault.remaining -= 1;
        return fault;
      }
    }
    return null;
  }

  function send(req, res, reply) {
    const headers = { ...reply.headers };
    // A streamed answer writes its own body.
    if (reply.stream) {
      res.writeHead(reply.status, headers);
      reply.stream(req, res);
      return;
    }
    let payload = reply.body;
    if (payload !== null && payload !== undefined && !Buffer.isBuffer(payload) && typeof payload !== "string") {
      payload = JSON.stringify(payload);
      headers["Content-Type"] ??= "application/json; charset=utf-8";
    }
    res.writeHead(reply.status, headers);
    res.end(payload ?? undefined);
  }

  function readBody(req) {
    return new Promise((resolve, reject) => {
      const chunks = [];
      let size = 0;
      req.on("data", (chunk) => {
        size += chunk.length;
        if (size > MAX_BODY_BYTES) {
          reject(new HttpError(413, "BODY_TOO_LARGE", "The request body is too large."));
          req.destroy();
          return;
        }
        chunks.push(chunk);
      });
      req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
      req.on("error", reject);
    });
  }

  async function handle(req, res) {
    const url = new URL(req.url ?? "/", "https://controller-sim");
    res.setHeader("Date", new Date(serverNow()).toUTCString());
    if (req.headers.origin) {
      res.setHeader("Access-Control-Allow-Origin", req.headers.origin);
      res.setHeader("Vary", "Origin");
      res.setHeader("Access-Control-Expose-Headers", CORS_EXPOSED_HEADERS);
    }
    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        "Access-Control-Allow-Methods": "GET, POST, DELETE, OPTIONS",
        "Access-Control-Allow-Headers": CORS_ALLOWED_HEADERS,
        "Access-Control-Max-Age": "600",
      });
      res.end();
      return;
    }
    const text = await readBody(req);
    const entry = {
      at: new Date().toISOString(),
      method: req.method,
      path: url.pathname,
      query: url.search,
      headers: { ...req.headers },
      body: text === "" ? null : text,
      route: null,
      status: 0,
    };
    log.push(entry);
    const table = url.pathname.startsWith("/__sim/") ? controlRoutes : routes;
    const candidates = table.filter((route) => route.regex.test(url.pathname));
    const route = candidates.find((r) => r.method === req.method);
    if (!route) {
      const reply = candidates.length > 0 ? json({ code: "METHOD_NOT_ALLOWED", detail: "Method not allowed." }, 405) : json({ code: "NOT_FOUND", detail: "No such endpoint." }, 404);
      entry.status = reply.status;
      send(req, res, reply);
      return;
    }
    entry.route = route.key;
    const params = Object.fromEntries(route.names.map((name, i) => [name, decodeURIComponent(route.regex.exec(url.pathname)[i + 1])]));
    const fault = table === routes ? takeFault(route.key) : null;
    if (fault?.delayMs) await new Promise((resolve) => setTimeout(resolve, fault.delayMs));
    if (fault?.wire) {
      // The answer's framing is the fault: written on the connection as it stands.
      entry.status = 200;
      writeWireFault(fault.wire, res);
      return;
    }

    let reply;
    if (fault?.redirect) {
      reply = { status: fault.redirect.status ?? 302, body: null, headers: { Location: fault.redirect.location ?? "/" } };
    } else if (fault?.status) {
      reply = json({ code: fault.code ?? "SIMULATED_FAULT", detail: fault.detail ?? "Simulated fault." }, fault.status);
    } else {
      let parsed;
      try {
        parsed = text === "" ? undefined : JSON.parse(text);
      } catch {
        parsed = undefined;
      }
      const idempotencyKey = req.headers["idempotency-key"];
      try {
        if (req.method !== "GET" && table === routes && !idempotencyKey) {
          throw new HttpError(400, "IDEMPOTENCY_KEY_REQUIRED", "Idempotency-Key is required.");
        }
        const replayKey = `${route.key} ${idempotencyKey} ${req.headers.authorization ?? ""}`;
        const replay = req.method !== "GET" ? state.replies.get(replayKey) : undefined;
        reply = replay ?? (await route.handler({ req, params, query: url.searchParams, json: parsed, text, fault }));
        // A fresh answer reports the current state on every repeat of its key.
        if (req.method !== "GET" && table === routes && reply.status < 300 && !reply.fresh) state.replies.set(replayKey, reply);
      } catch (error) {
        if (!(error instanceof HttpError)) throw error;
        reply = json({ code: error.code, detail: error.detail }, error.status);
      }
    }
    if (fault?.answer) reply = await applyAnswerFault(fault.answer, route.key, reply);
    if (fault?.contentType) reply = { ...reply, headers: { ...reply.headers, "Content-Type": fault.contentType } };
    if (fault?.body !== undefined) reply = { ...reply, body: String(fault.body) };
    entry.status = reply.status;
    send(req, res, reply);
  }

  // Every connection, also one still in its TLS handshake or streaming a
  // camera: closing the simulator ends them all, so a test never waits on one.
  const sockets = new Set();
  function createListener() {
    const server = createServer({ cert: leaf.certPem, key: leaf.keyPem }, (req, res) => {
      handle(req, res).catch((error) => {
        if (!res.headersSent) send(req, res, json({ code: "SIM_ERROR", detail: String(error?.message ?? error) }, 500));
        else res.destroy();
      });
    });
    server.on("upgrade", realtime.handleUpgrade);
    server.on("connection", (socket) => {
      sockets.add(socket);
      socket.once("close", () => sockets.delete(socket));
    });
    return server;
  }

  // One listener per port, all serving the same controller. The first port
  // names the origin; port 0 picks a free one.
  const wantedPorts = options.ports ?? [options.port ?? 0];
  if (wantedPorts.length === 0) throw new Error("The simulated controller needs at least one port.");
  let listeners = [];
  let ports = [];

  function listenOn(port) {
    const server = createListener();
    return new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(port, host, () => {
        server.off("error", reject);
        resolve(server);
      });
    });
  }

  async function listenAll(portList) {
    const started = [];
    try {
      for (const port of portList) started.push(await listenOn(port));
    } catch (error) {
      await Promise.all(started.map((server) => new Promise((resolve) => server.close(() => resolve()))));
      throw error;
    }
    listeners = started;
    ports = started.map((server) => server.address().port);
  }

  // Stops listening and drops every connection, realtime sockets included.
  function stopListening() {
    const closing = listeners.map((server) => new Promise((resolve) => server.close(() => resolve())));
    listeners = [];
    for (const socket of sockets) socket.destroy();
    return Promise.all(closing).then(() => undefined);
  }

  await listenAll(wantedPorts);
  const port = ports[0];
  const urlHost = host.includes(":") ? `[${host}]` : host;
  origin = `https://${urlHost}:${port}`;

  return {
    origin,
    port,
    ports: [...ports],
    log,
    state,
    config,
    get pin() {
      return state.challenge?.pin ?? null;
    },
    get challengeId() {
      return state.challenge?.challengeId ?? null;
    },
    setClockSkew(ms) {
      clockSkewMs = ms;
      realtime.recheckSessions();
    },
    exports: { queueOutcome: queueExportOutcome, releaseQueued: releaseQueuedExports },
    expireSessions,
    serverNow,
    startPairing,
    inject,
    clearFaults: () => faults.clear(),
    routes: routes.map((r) => r.key),
    sessionDeviceId: (token) => state.sessions.get(token)?.deviceId ?? null,
    stableUuid,
    realtime: realtime.control,
    ...features.controls,
    get listening() {
      return listeners.length > 0;
    },
    // A controller that goes away and comes back at the same addresses, as
    // after a power cut: sessions, pairing and data are kept, connections
    // (realtime sockets included) are dropped.
    async suspend() {
      realtime.dropClients();
      await stopListening();
    },
    async resume() {
      if (listeners.length === 0) await listenAll(ports);
    },
    close: async () => {
      realtime.close();
      await stopListening();
    },
  };
}
