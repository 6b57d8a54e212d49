// The food left in the feeder, as the load cell vouches for it. A weight is
// shown live while its answer is valid, then held as "last known" for a
// minute, so a brief unstable reading does not blank the display.
import { isWallSynced, formatGrams, formatWeightCapturedTime, lastKnownHoldRemainingMs, type LastKnownWeight, type StampedFeederStatus } from "./feederHelpers";
import type { PulseFeederStatus } from "../../../client/feederChecks";

export interface FoodWeightDisplay {
  weight: string | null;
  label: string;
  isLastKnown: boolean;
}

/** What one hook instance remembers between evaluations. */
export interface FoodWeightMemory {
  record: LastKnownWeight | null;
  seenValid: boolean;
}

export interface FoodWeightEvaluation {
  display: FoodWeightDisplay;
  memory: FoodWeightMemory;
  /** Monotonic time of the next change the display must follow without a new status; null when none lies ahead. */
  wakeAt: number | null;
}

type WeighedStatus = Partial<Pick<StampedFeederStatus, "weightReceivedAt" | "weightExpiresAt">> & PulseFeederStatus;

const UNAVAILABLE_LABELS: Readonly<Record<string, string>> = {
  DISCONNECTED: "Load cell disconnected",
  CALIBRATING: "Calibrating",
  CALIBRATION_REQUIRED: "Calibration required",
};

export function evaluateFoodWeight(
  status: WeighedStatus | null | undefined,
  memory: FoodWeightMemory,
  monotonicNow: number,
  wallNow: number,
): FoodWeightEvaluation {
  const expiresAt = status?.weightExpiresAt ?? 0;
  const foodWeight = status?.foodWeight ?? null;
  const state = foodWeight?.status;
  const grams = status?.currentWeightGrams;
  const capturedAtMs = foodWeight?.capturedAtMs;

  const unavailable =
    state === "DISCONNECTED" ||
    state === "CALIBRATION_REQUIRED" ||
    state === "CALIBRATING" ||
    state === "UNAVAILABLE" ||
    (state === "READY" && typeof grams === "number" && grams < 0);
  const valid =
    state === "READY" &&
    expiresAt > monotonicNow &&
    Number.isSafeInteger(capturedAtMs) &&
    typeof grams === "number" &&
    Number.isFinite(grams) &&
    grams >= 0;

  let record = memory.record;
  let seenValid = memory.seenValid;
  if (unavailable) record = null;
  if (valid) {
    const weight = formatGrams(grams as number);
    const captured = capturedAtMs as number;
    if (!record || record.capturedAtMs !== captured) {
      record = {
        weight,
        capturedAtMs: captured,
        firstObservedAtMs: status?.weightReceivedAt ?? monotonicNow,
        wallSynced: isWallSynced(captured, wallNow),
      };
    } else {
      record = { ...record, weight };
    }
    seenValid = true;
  }
  if (record && lastKnownHoldRemainingMs(record, monotonicNow, wallNow) <= 0) record = null;

  const wakes: number[] = [];
  if (expiresAt > monotonicNow) wakes.push(expiresAt);
  if (record) wakes.push(monotonicNow + lastKnownHoldRemainingMs(record, monotonicNow, wallNow));
  const wakeAt = wakes.length > 0 ? Math.min(...wakes) : null;
  const nextMemory = { record, seenValid };

  let display: FoodWeightDisplay;
  if (unavailable) {
    display = { weight: null, label: UNAVAILABLE_LABELS[state as string] ?? "Unavailable", isLastKnown: false };
  } else if (valid) {
    display = { weight: formatGrams(grams as number), label: "Ready", isLastKnown: false };
  } else if (record) {
    const time = formatWeightCapturedTime(record.capturedAtMs);
    display = { weight: record.weight, label: time ? `Last known · ${time}` : "Last known", isLastKnown: true };
  } else if (state === "UNSTABLE") {
    display = { weight: null, label: "Waiting for a stable weight", isLastKnown: false };
  } else if (state === "STALE" || state === "READY") {
    display = { weight: null, label: "Stale", isLastKnown: false };
  } else {
    display = { weight: null, label: seenValid ? "Stale" : "Unavailable", isLastKnown: false };
  }
  return { display, memory: nextMemory, wakeAt };
}
