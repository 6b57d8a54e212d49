import { describe, expect, it } from "vitest";
import type { PulseFeederStatus } from "../../../client/feederChecks";
import type { StampedFeederStatus } from "./feederHelpers";
import { evaluateFoodWeight, type FoodWeightMemory } from "./foodWeight";

const WALL = 1_800_000_000_000;
const FRESH: FoodWeightMemory = { record: null, seenValid: false };

function weighed(
  state: string,
  grams: number | null,
  { capturedAtMs = WALL - 1_000, receivedAt = 1_000, expiresAt = 3_000 }: { capturedAtMs?: number; receivedAt?: number; expiresAt?: number } = {},
): StampedFeederStatus {
  const status: PulseFeederStatus = {
    version: 2,
    measuredAccuracyVerified: false,
    available: true,
    reason: "",
    configuration: null,
    execution: null,
    foodWeight: { status: state, capturedAtMs, validForMs: 2_000 },
    currentWeightGrams: grams,
  };
  return { ...status, weightReceivedAt: receivedAt, weightExpiresAt: expiresAt };
}

describe("one evaluation", () => {
  it.each<[string, StampedFeederStatus | null, FoodWeightMemory, number, string | null, string]>([
    ["a valid weight", weighed("READY", 12.25), FRESH, 1_000, "12.3 g", "Ready"],
    ["a valid tiny weight", weighed("READY", 0.04), FRESH, 1_000, "0.0 g", "Ready"],
    ["expired before it is read", weighed("READY", 12), FRESH, 3_000, null, "Stale"],
    ["no usable validity", weighed("READY", 12, { expiresAt: 0 }), FRESH, 1_000, null, "Stale"],
    ["capture time not an integer", weighed("READY", 12, { capturedAtMs: 1.5 }), FRESH, 1_000, null, "Stale"],
    ["negative weight", weighed("READY", -0.5), FRESH, 1_000, null, "Unavailable"],
    ["weight not a number", weighed("READY", Number.NaN), FRESH, 1_000, null, "Stale"],
    ["disconnected", weighed("DISCONNECTED", 12), FRESH, 1_000, null, "Load cell disconnected"],
    ["calibrating", weighed("CALIBRATING", 12), FRESH, 1_000, null, "Calibrating"],
    ["calibration required", weighed("CALIBRATION_REQUIRED", 12), FRESH, 1_000, null, "Calibration required"],
    ["unavailable", weighed("UNAVAILABLE", 12), FRESH, 1_000, null, "Unavailable"],
    ["unstable", weighed("UNSTABLE", 12), FRESH, 1_000, null, "Waiting for a stable weight"],
    ["unknown state, never valid", weighed("WHATEVER", 12), FRESH, 1_000, null, "Unavailable"],
    ["no status, never valid", null, FRESH, 1_000, null, "Unavailable"],
    ["no status after a valid weight", null, { record: null, seenValid: true }, 1_000, null, "Stale"],
  ])("%s", (_name, status, memory, now, weight, label) => {
    const { display } = evaluateFoodWeight(status, memory, now, WALL);
    expect(display.weight).toBe(weight);
    expect(display.label).toBe(label);
    expect(display.isLastKnown).toBe(false);
    expect(display.weight ?? "").not.toContain("NaN");
  });
});

// Drives one hook instance's memory through a series of answers.
function run(steps: Array<{ status: StampedFeederStatus | null; now: number; wall?: number }>) {
  let memory = FRESH;
  return steps.map(({ status, now, wall = WALL }) => {
    const result = evaluateFoodWeight(status, memory, now, wall);
    memory = result.memory;
    return result;
  });
}

describe("last known weight", () => {
  it("holds a weight for a minute after its first receipt, then clears without a new status", () => {
    const capturedAtMs = 1_000_000; // device uptime: not comparable with the PC's clock
    const [live, held, over] = run([
      { status: weighed("READY", 12.25, { capturedAtMs }), now: 1_000 },
      { status: weighed("STALE", 12.25, { capturedAtMs, receivedAt: 5_000, expiresAt: 0 }), now: 5_000 },
      { status: weighed("STALE", 12.25, { capturedAtMs, receivedAt: 5_000, expiresAt: 0 }), now: 61_000 },
    ]);
    expect(live.display).toEqual({ weight: "12.3 g", label: "Ready", isLastKnown: false });
    expect(live.wakeAt).toBe(3_000);
    expect(held.display.weight).toBe("12.3 g");
    expect(held.display.isLastKnown).toBe(true);
    expect(held.display.label).toMatch(/^Last known/);
    expect(held.wakeAt).toBe(61_000);
    expect(over.display).toEqual({ weight: null, label: "Stale", isLastKnown: false });
    expect(over.wakeAt).toBeNull();
  });

  it("ends the hold sooner when the capture time on the PC's clock says so", () => {
    const capturedAtMs = WALL - 50_000;
    const [, held] = run([
      { status: weighed("READY", 3, { capturedAtMs }), now: 1_000 },
      { status: weighed("STALE", 3, { capturedAtMs, expiresAt: 0 }), now: 2_000 },
    ]);
    expect(held.display.isLastKnown).toBe(true);
    expect(held.wakeAt).toBe(2_000 + 10_000);
  });

  it("forgets the held weight at once when the load cell is disconnected", () => {
    const [, gone, back] = run([
      { status: weighed("READY", 3), now: 1_000 },
      { status: weighed("DISCONNECTED", null, { expiresAt: 0 }), now: 2_000 },
      { status: weighed("STALE", 3, { expiresAt: 0 }), now: 3_000 },
    ]);
    expect(gone.display.weight).toBeNull();
    expect(back.display).toEqual({ weight: null, label: "Stale", isLastKnown: false });
  });

  it("records a long-valid capture afresh from its latest receipt once the hold has run out", () => {
    const capturedAtMs = 7; // the same capture, answered again and again
    const results = run([
      { status: weighed("READY", 3, { capturedAtMs, receivedAt: 1_000, expiresAt: 3_000 }), now: 1_000 },
      // The hold of the first receipt has run out: this evaluation drops the record...
      { status: weighed("READY", 3, { capturedAtMs, receivedAt: 62_000, expiresAt: 64_000 }), now: 62_000 },
      // ...and the next valid one records the capture again from its receipt.
      { status: weighed("READY", 3, { capturedAtMs, receivedAt: 63_000, expiresAt: 65_000 }), now: 63_000 },
      { status: weighed("STALE", 3, { capturedAtMs, receivedAt: 70_000, expiresAt: 0 }), now: 70_000 },
    ]);
    expect(results[1].display.label).toBe("Ready");
    expect(results[1].memory.record).toBeNull();
    expect(results[3].display.isLastKnown).toBe(true);
    expect(results[3].wakeAt).toBe(63_000 + 60_000);
  });
});
