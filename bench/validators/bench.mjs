#!/usr/bin/env node
// Validation throughput of the realtime message validators on a realistic mix
// of events: the code generated ahead of time (what the page runs) beside ajv
// compiling the same contract documents at run time. Run on demand:
//
//   node bench/validators/bench.mjs [--messages 20000] [--rounds 15]
//
// Needs `npm ci` in ui/ (ajv, ajv-formats). The generated code must not be
// slower than the run-time compiled validator.
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { randomUUID } from "node:crypto";
import { SENSORS, controllerHealth, readingAt, systemState, valveState, CONFIGURATION_REVISION, stableUuid } from "../../tests/controller-sim/src/data.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const uiRequire = createRequire(join(root, "ui/package.json"));
const { values } = parseArgs({ options: { messages: { type: "string", default: "20000" }, rounds: { type: "string", default: "15" } } });
const MESSAGE_COUNT = Number(values.messages);
const ROUNDS = Number(values.rounds);

// --- The validators -------------------------------------------------------
const generated = await import(join(root, "ui/contracts/generated/serverMessageValidators.js"));

function loadSchemas(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? loadSchemas(join(dir, entry.name)) : entry.name.endsWith(".schema.json") ? [JSON.parse(readFileSync(join(dir, entry.name), "utf8"))] : [],
  );
}
const Ajv2020 = uiRequire("ajv/dist/2020").default;
const addFormats = uiRequire("ajv-formats").default;
const compileStarted = performance.now();
const ajv = new Ajv2020({ schemas: loadSchemas(join(root, "ui/contracts/v1")), strict: true, strictTypes: false, messages: false });
addFormats(ajv, { mode: "full", formats: ["uuid", "date-time"] });
const runtime = ajv.getSchema("https://contracts.kestrelvane.invalid/v1/realtime/server-message.schema.json");
const compileMs = performance.now() - compileStarted;

// --- A realistic mix --------------------------------------------------------
// Mostly readings (12 sensors every few seconds), then health, alerts,
// actuator results, safety transitions, feeder, camera and system events, and
// now and then a snapshot of a reconnecting client.
const MIX = [
  ["SENSOR_READING", 70],
  ["CONTROLLER_HEALTH", 8],
  ["ACTUATOR_RESULT", 6],
  ["ALERT", 5],
  ["SAFETY_TRANSITION", 3],
  ["FEEDER", 3],
  ["CAMERA", 2],
  ["SYSTEM", 2],
  ["SNAPSHOT", 1],
];
const epoch = randomUUID();
const iso = (ms) => new Date(ms).toISOString();
let sequence = 1_000_000n;
let now = Date.parse("2026-12-13T08:00:00Z");

function payload(category, i) {
  switch (category) {
    case "SENSOR_READING":
      return readingAt(SENSORS[i % SENSORS.length], now);
    case "CONTROLLER_HEALTH":
      return controllerHealth((i % 5) + 1, now, i % 7 === 0 ? "DEGRADED" : "HEALTHY");
    case "ACTUATOR_RESULT":
      return {
        schemaVersion: "1.0", resultId: randomUUID(), commandId: randomUUID(), authorityEpoch: stableUuid("authority"),
        controllerBootId: stableUuid("boot-2"), configurationRevision: CONFIGURATION_REVISION, sequence: String(i + 1),
        phase: "TERMINAL", status: "SUCCEEDED", reasonCode: "OK", occurredAt: iso(now), logicalState: { state: "ON" },
      };
    case "ALERT":
      return {
        alertId: randomUUID(), category: "SENSOR", severity: "WARNING", state: "new", source: "sensor/ds18b20_1",
        message: "Tank temperature above its target band.", raisedAt: iso(now), acknowledgedAt: null, resolvedAt: null,
        acknowledgedBy: null, linkedReasonId: null, linkedRecordingId: null,
      };
    case "SAFETY_TRANSITION":
      return systemState(now, String(2000 + i));
    case "FEEDER":
      return {
        eventId: randomUUID(), requestedGrams: 12.5, preWeightGrams: 840.2, postWeightGrams: 828.1, estimatedActualGrams: 12.1,
        calibrationErrorGrams: -0.4, status: "verified", startedAt: iso(now - 20_000), completedAt: iso(now),
      };
    case "CAMERA":
      return { available: true, recordingState: "IDLE", position: { positionId: randomUUID(), name: "Feeding corner", panValue: 42.5, tiltValue: -10, createdAt: iso(now - 1e8), updatedAt: iso(now) } };
    default:
      return { kind: "STORAGE_STATUS", detailCode: "DISK_HEALTHY", summary: "Storage healthy: 61 % free." };
  }
}

function message(category, i) {
  now += 250;
  if (category === "SNAPSHOT") {
    return { type: "SNAPSHOT", streamEpoch: epoch, eventSequence: sequence.toString(), state: systemState(now), valve: valveState(), readings: SENSORS.map((s) => readingAt(s, now)), issuedAt: iso(now) };
  }
  sequence += 1n;
  return { type: "EVENT", streamEpoch: epoch, eventSequence: sequence.toString(), category, payload: payload(category, i), occurredAt: iso(now) };
}

const weights = MIX.flatMap(([category, weight]) => Array(weight).fill(category));
// Parsed from JSON text, as the channel sees them.
const messages = Array.from({ length: MESSAGE_COUNT }, (_, i) => JSON.parse(JSON.stringify(message(weights[(i * 37) % weights.length], i))));

// --- Measure ---------------------------------------------------------------
for (const m of messages) {
  if (!generated.validateServerMessage(m) || !runtime(m)) throw new Error(`A benchmark message is invalid: ${JSON.stringify(m).slice(0, 200)}`);
}

// The two validators take turns on slices of the mix, so that other work on
// the machine falls on both alike; a round's rate is its slices' total.
const SLICE = 500;
function round(index) {
  const time = { generated: 0, runtime: 0 };
  const validators = { generated: generated.validateServerMessage, runtime };
  for (let start = 0; start < messages.length; start += SLICE) {
    const slice = messages.slice(start, start + SLICE);
    const order = (start / SLICE + index) % 2 === 0 ? ["generated", "runtime"] : ["runtime", "generated"];
    for (const side of order) {
      const validate = validators[side];
      let accepted = 0;
      const started = performance.now();
      for (const m of slice) if (validate(m)) accepted += 1;
      time[side] += performance.now() - started;
      if (accepted !== slice.length) throw new Error(`${side} refused a valid message`);
    }
  }
  return { generated: (messages.length / time.generated) * 1000, runtime: (messages.length / time.runtime) * 1000 };
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const results = { generated: [], runtime: [] };
round(-1); // warm-up, not counted
for (let index = 0; index < ROUNDS; index += 1) {
  const rates = round(index);
  results.generated.push(rates.generated);
  results.runtime.push(rates.runtime);
}

const fmt = (n) => Math.round(n).toLocaleString("en-US");
const generatedRate = median(results.generated);
const runtimeRate = median(results.runtime);
console.log(`Messages: ${messages.length} (${MIX.map(([c, w]) => `${c} ${w}%`).join(", ")}), ${ROUNDS} rounds`);
console.log(`generated (ahead of time): ${fmt(generatedRate)} messages/s (median of rounds)`);
console.log(`ajv compiled at run time:  ${fmt(runtimeRate)} messages/s (compile ${compileMs.toFixed(0)} ms, not counted)`);
console.log(`ratio generated / run time: ${(generatedRate / runtimeRate).toFixed(2)}`);
process.exitCode = generatedRate >= runtimeRate * 0.95 ? 0 : 1;
