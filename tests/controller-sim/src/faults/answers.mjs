// Answers of a controller that misbehaves within the transport's limits:
// lists and texts far larger than any installation has, and lists that come
// in the wrong shape. Every body stays under the 16 MiB a console reads of
// one answer, so the console must cope with it rather than refuse it.
//
// A fault is chosen by name through the server's `inject`, for one route or
// for all ("*"): `inject("*", { answer: "large-lists" })`. Routes a fault does
// not name answer as usual, so pairing and sign-in keep working under it.
import { stableUuid } from "../data.mjs";

/** The most the console's transport reads of one answer. */
export const ANSWER_LIMIT_BYTES = 16 * 1024 * 1024;
/** What a generated body may use of that, leaving room for the real items in front. */
const BODY_BUDGET_BYTES = ANSWER_LIMIT_BYTES - 256 * 1024;
/** The length of each long text: several of them fit in no screen. */
export const LONG_TEXT_CHARS = 10_000_000;
/** Sensor ids this long break the contract's 80-character limit. */
export const LONG_SENSOR_ID_CHARS = 200;

const ROUTES = {
  readings: "GET /api/v1/sensors/current",
  system: "GET /api/v1/system/state",
  rules: "GET /api/v1/automation/rules",
  presets: "GET /api/v1/presets",
  actuators: "GET /api/v1/actuators",
  alerts: "GET /api/v1/alerts/active",
  feeder: "GET /api/v1/feeder/status",
  camera: "GET /api/v1/camera/session",
};

// Generated bodies are the same on every request: built once, they cost the
// simulator nothing per answer, so a benchmark measures the console alone.
// They are built in slices between which the server goes on serving, so a
// connection waiting meanwhile is not dropped for an event loop held for
// seconds.
const cache = new Map();
const SLICE_ITEMS = 5_000;
const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

async function built(key, build) {
  if (!cache.has(key)) cache.set(key, build());
  return cache.get(key);
}

/** `count` items as the JSON text of their members (no brackets), checked against the budget. */
function itemsText(name, count, itemAt) {
  return built(name, async () => {
    const parts = [];
    let bytes = 0;
    for (let index = 0; index < count; index += 1) {
      if (index % SLICE_ITEMS === 0) await nextTurn();
      const text = JSON.stringify(itemAt(index));
      bytes += text.length + 1;
      parts.push(text);
    }
    if (bytes > BODY_BUDGET_BYTES) throw new Error(`The ${name} fault's body (${bytes} bytes) passes the answer limit.`);
    return parts.join(",");
  });
}

const FAR_PAST = "2026-01-01T00:00:00Z";
// Only the members a reading cannot do without, so that 200,000 fit.
const fillerReading = (index) => ({ sensorId: `s${index}`, timestamp: FAR_PAST, rawValue: index % 100 });
// No priority: with it, 100,000 rules would not fit.
const fillerRule = (index) => ({
  ruleId: `r${index}`,
  name: `Rule ${index}`,
  enabled: index % 2 === 0,
  condition: { type: "THRESHOLD", sensorId: "ph", operator: ">", value: 8 },
  actions: [{ command: "FEED" }],
});
const fillerPreset = (index) => ({ presetId: `p${index}`, name: `Preset ${index}`, fishName: "Fish", plantName: "Plant", imageRef: null });
const fillerActuator = (index) => ({ actuatorId: `a${index}`, name: `Actuator ${index}`, controllerId: 1 + (index % 5), kind: "RELAY", state: "OFF" });
const fillerAlert = (index) => ({
  alertId: stableUuid(`fault-alert-${index}`),
  category: "SYSTEM",
  severity: index % 10 === 0 ? "CRITICAL" : "WARNING",
  state: "new",
  source: `fault/${index}`,
  message: `Alert ${index}`,
  raisedAt: FAR_PAST,
  acknowledgedAt: null,
  resolvedAt: null,
  acknowledgedBy: null,
  linkedReasonId: null,
  linkedRecordingId: null,
});
const fillerReason = (index) => ({
  reasonId: stableUuid(`fault-reason-${index}`),
  code: "FAULT_REASON",
  source: `fault/${index}`,
  contribution: "WARNING",
  active: true,
  latching: false,
  summary: `Reason ${index}`,
  firstRaisedAt: FAR_PAST,
  lastObservedAt: FAR_PAST,
  clearedAt: null,
});

/** A JSON list of the real items followed by the generated ones, or the other way round. */
function listBody(realItems, generated, { realLast = false } = {}) {
  const real = (Array.isArray(realItems) ? realItems : []).map((item) => JSON.stringify(item)).join(",");
  const parts = realLast ? [generated, real] : [real, generated];
  return `[${parts.filter(Boolean).join(",")}]`;
}

function jsonReply(reply, text) {
  return { status: reply.status, body: text, headers: { ...reply.headers, "Content-Type": "application/json; charset=utf-8" } };
}

/** One unbroken text (no blank to wrap at) outside Latin-1, as the widest strings a page holds. */
function longText(label) {
  return built(`text:${label}`, async () => `${label} ` + "kestrel\u2014".repeat(Math.ceil(LONG_TEXT_CHARS / 8)).slice(0, LONG_TEXT_CHARS));
}

const LARGE_COUNTS = { readings: 200_000, rules: 100_000, presets: 100_000, actuators: 100_000, alerts: 40_000, reasons: 50_000 };

/**
 * Each fault: for a route key, how the normal reply (status below 300 only)
 * is changed. Routes a fault does not list keep their answer.
 */
export const ANSWER_FAULTS = {
  // Lists far beyond any installation, each within the answer limit. The
  // real readings, the installation's own sensors, come after the generated
  // ones, where a console that keeps only the first of a long list loses them.
  "large-lists": {
    [ROUTES.readings]: async (reply) =>
      jsonReply(reply, listBody(reply.body, await itemsText("readings", LARGE_COUNTS.readings, fillerReading), { realLast: true })),
    [ROUTES.rules]: async (reply) => jsonReply(reply, listBody(reply.body, await itemsText("rules", LARGE_COUNTS.rules, fillerRule))),
    [ROUTES.presets]: async (reply) => jsonReply(reply, listBody(reply.body, await itemsText("presets", LARGE_COUNTS.presets, fillerPreset))),
    [ROUTES.actuators]: async (reply) => jsonReply(reply, listBody(reply.body, await itemsText("actuators", LARGE_COUNTS.actuators, fillerActuator))),
    [ROUTES.alerts]: async (reply) => jsonReply(reply, listBody(reply.body, await itemsText("alerts", LARGE_COUNTS.alerts, fillerAlert))),
    [ROUTES.system]: async (reply) => {
      const { reasons, ...rest } = reply.body;
      const head = JSON.stringify(rest).slice(0, -1);
      return jsonReply(reply, `${head},"reasons":${listBody(reasons, await itemsText("reasons", LARGE_COUNTS.reasons, fillerReason))}}`);
    },
  },
  // One 10-million-character text in each answer an operator reads.
  "long-strings": {
    [ROUTES.readings]: async (reply) => ({
      ...reply,
      body: [...reply.body, { ...reply.body[0], sensorId: "long_text_sensor", calibratedUnit: await longText("unit"), operationalState: "ACTIVE" }],
    }),
    [ROUTES.rules]: async (reply) => ({ ...reply, body: [{ ...reply.body[0], ruleId: "long-text-rule", name: await longText("rule") }, ...reply.body] }),
    [ROUTES.presets]: async (reply) => ({ ...reply, body: [...reply.body, { ...reply.body[0], presetId: "long-text-preset", name: await longText("preset") }] }),
    [ROUTES.alerts]: async (reply) => ({
      ...reply,
      body: [{ ...reply.body[0], alertId: stableUuid("long-text-alert"), message: await longText("alert") }, ...reply.body],
    }),
    [ROUTES.system]: async (reply) => ({
      ...reply,
      body: { ...reply.body, reasons: [...reply.body.reasons, { ...reply.body.reasons[0], reasonId: stableUuid("long-text-reason"), summary: await longText("reason") }] },
    }),
    [ROUTES.feeder]: async (reply) => ({ ...reply, body: { ...reply.body, reason: await longText("feeder") } }),
    [ROUTES.camera]: async (reply) => ({ ...reply, body: { ...reply.body, note: await longText("camera") } }),
  },
  // Readings whose ids break the contract's limit, beside the real ones.
  "long-sensor-ids": {
    [ROUTES.readings]: (reply) => ({
      ...reply,
      body: [...reply.body, { ...reply.body[0], sensorId: "x".repeat(LONG_SENSOR_ID_CHARS) }, { ...reply.body[1], sensorId: "y".repeat(81) }],
    }),
  },
  // Lists that arrive as objects holding them.
  "lists-as-objects": Object.fromEntries(
    [ROUTES.readings, ROUTES.rules, ROUTES.presets, ROUTES.actuators, ROUTES.alerts].map((route) => [
      route,
      (reply) => ({ ...reply, body: { items: reply.body } }),
    ]),
  ),
};

export const ANSWER_FAULT_NAMES = Object.keys(ANSWER_FAULTS);

export function isAnswerFault(name) {
  return Object.hasOwn(ANSWER_FAULTS, name);
}

/**
 * Builds a fault's generated bodies (seconds for the large ones, in slices),
 * so that its first answers are as quick as the later ones.
 */
export async function prepareAnswerFault(name) {
  if (name === "large-lists") {
    await itemsText("readings", LARGE_COUNTS.readings, fillerReading);
    await itemsText("rules", LARGE_COUNTS.rules, fillerRule);
    await itemsText("presets", LARGE_COUNTS.presets, fillerPreset);
    await itemsText("actuators", LARGE_COUNTS.actuators, fillerActuator);
    await itemsText("alerts", LARGE_COUNTS.alerts, fillerAlert);
    await itemsText("reasons", LARGE_COUNTS.reasons, fillerReason);
  } else if (name === "long-strings") {
    for (const label of ["unit", "rule", "preset", "alert", "reason", "feeder", "camera"]) await longText(label);
  }
}

/** The reply as the named fault changes it for this route; failures and untouched routes stay. */
export async function applyAnswerFault(name, routeKey, reply) {
  const change = ANSWER_FAULTS[name]?.[routeKey];
  if (!change || reply.status >= 300 || reply.stream) return reply;
  return change(reply);
}
