import { readStoredValue } from "../storage";

export type MotionPreference = "full" | "system" | "reduced";

export const MOTION_STORAGE_KEY = "kestrelvane.startup.motion";
export const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

export function isMotionPreference(value: unknown): value is MotionPreference {
  return value === "full" || value === "system" || value === "reduced";
}

export function readMotionPreference(fallback: MotionPreference = "system"): MotionPreference {
  const stored = readStoredValue(MOTION_STORAGE_KEY);
  return isMotionPreference(stored) ? stored : fallback;
}
