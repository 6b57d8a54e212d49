// The faults the benchmark puts the console through, one line each: a name,
// what the operator would call it, and the simulator's fault that makes it,
// as "<module>/<name>": a module under tests/controller-sim/src/faults/ and
// the name it gives the fault. Adding a case is adding a line. The first case
// injects nothing: the same walk with a sane controller, the floor against
// which the others read on the machine as loaded at the time.
//
// A case whose fault the running simulator does not offer (its module or its
// name is not there, or the simulator refuses it) is skipped and listed so.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

/** @typedef {{ name: string, what: string, fault: string | null }} FaultCase */

/** @type {FaultCase[]} */
export const CASES = [
  { name: "no-fault", what: "the same walk with a sane controller", fault: null },
  // Answers within the 16 MiB limit.
  { name: "large-lists", what: "200,000 sensors, 100,000 rules, presets and actuators, 40,000 alerts, 50,000 reasons", fault: "answers/large-lists" },
  { name: "long-strings", what: "10,000,000-character texts in readings, rules, presets, alerts, reasons, feeder and camera", fault: "answers/long-strings" },
  { name: "long-sensor-ids", what: "readings whose sensor ids pass 80 characters", fault: "answers/long-sensor-ids" },
  { name: "lists-as-objects", what: "lists that come as objects holding them", fault: "answers/lists-as-objects" },
  // The camera stream.
  { name: "camera-flood", what: "a camera stream faster than the page can draw", fault: "streams/camera-flood" },
  { name: "camera-no-frame", what: "a camera stream of bytes without a frame", fault: "streams/camera-no-frame" },
  // The realtime channel.
  { name: "realtime-huge-snapshot", what: "a realtime snapshot of 16 MiB", fault: "streams/realtime-huge-snapshot" },
  { name: "realtime-huge-text", what: "one realtime reading of 16 MiB", fault: "streams/realtime-huge-text" },
  { name: "realtime-huge-invalid", what: "one realtime message of 16 MiB that breaks the contract", fault: "streams/realtime-huge-invalid" },
  // Answers whose HTTP framing the transport refuses.
  { name: "answer-slow-head", what: "answer heads sent a byte a second", fault: "streams/answer-slow-head" },
  { name: "answer-endless-body", what: "answer bodies that never end", fault: "streams/answer-endless-body" },
  { name: "answer-header-flood", what: "answers with a thousand headers", fault: "streams/answer-header-flood" },
  { name: "answer-invalid-chunking", what: "chunked bodies whose chunk sizes are no numbers", fault: "streams/answer-invalid-chunking" },
  { name: "answer-invalid-utf8", what: "JSON bodies that are not UTF-8", fault: "streams/answer-invalid-utf8" },
  { name: "answer-invalid-gzip", what: "bodies said to be gzip that are not", fault: "streams/answer-invalid-gzip" },
];

export const SIM_FAULTS_DIR = fileURLToPath(new URL("../../tests/controller-sim/src/faults/", import.meta.url));

// How each module of the simulator's faults turns a name into the route and
// fault its `inject` takes, or null when it has no fault of that name.
const MODULES = {
  answers: (module, name) => (module.isAnswerFault?.(name) ? { route: "*", fault: { answer: name } } : null),
  streams: (module, name) => module.STREAM_FAULTS?.[name] ?? null,
};

/**
 * The route and fault to inject for a case's fault, or the reason it cannot
 * run on the simulator in `dir`. A module that is not there is a fault not
 * offered; a module that fails to load is an error, thrown.
 * @returns {Promise<{ route: string, fault: object } | { skipped: string }>}
 */
export async function resolveFault(fault, dir = SIM_FAULTS_DIR) {
  const [moduleName, name] = fault.split("/");
  const resolve = MODULES[moduleName];
  if (!resolve || !name) throw new Error(`a case's fault must read "<module>/<name>" with a module of ${Object.keys(MODULES).join(", ")}: ${fault}`);
  const path = join(dir, `${moduleName}.mjs`);
  if (!existsSync(path)) return { skipped: `the simulator has no ${moduleName} faults` };
  const found = resolve(await import(pathToFileURL(path).href), name);
  return found ?? { skipped: `the simulator has no fault ${fault}` };
}
