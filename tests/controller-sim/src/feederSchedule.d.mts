/** The earliest of the given HH:MM times (Asia/Manila) strictly after `nowMs`, or null when none is usable. */
export function nextTimeOfDay(times: readonly string[], nowMs: number): number | null;
export function createFeederSchedule(env: unknown): unknown;
