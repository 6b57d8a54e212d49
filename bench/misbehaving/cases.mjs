// The faults the benchmark puts the console through, one line each: a name,
// what the operator would call it, and the simulator fault that makes it
// (a route and a fault for its `inject`, as POST /__sim/faults takes them).
// A case whose fault is null is a slot: the simulator has no fault of that
// kind yet, and the bench names it as not measured.

/** @typedef {{ name: string, what: string, route: string, fault: object | null }} FaultCase */

/** @type {FaultCase[]} */
export const CASES = [
  { name: "large-lists", what: "200,000 sensors, 100,000 rules, presets and actuators, 40,000 alerts, 50,000 reasons", route: "*", fault: { answer: "large-lists" } },
  { name: "long-strings", what: "10,000,000-character texts in readings, rules, presets, alerts, reasons, feeder and camera", route: "*", fault: { answer: "long-strings" } },
  // Stream and realtime faults: fill in the simulator's fault once it offers one.
  { name: "camera-flood", what: "a camera stream faster than the page can draw", route: "GET /api/v1/camera/stream", fault: null },
  { name: "realtime-16mib", what: "one realtime message of 16 MiB", route: "*", fault: null },
  { name: "invalid-encodings", what: "answers in invalid encodings", route: "*", fault: null },
  { name: "slow-heads", what: "answer heads sent a byte a second", route: "*", fault: null },
  { name: "endless-bodies", what: "answer bodies that never end", route: "*", fault: null },
  { name: "header-abuse", what: "answers with thousands of headers", route: "*", fault: null },
];
