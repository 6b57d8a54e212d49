import type { CSSProperties } from "react";

export type LogoPart = "water-wave" | "geometric-k" | "green-leaf" | "cyan-dot" | "wordmark";

export const STARTUP_TIMINGS = {
  hold: 6042,
  exit: 320,
  reducedHold: 5000,
  reducedExit: 160,
  /** [delay, duration] of each logo part's animation. */
  parts: {
    "water-wave": [400, 1000],
    "geometric-k": [420, 1000],
    "green-leaf": [1500, 650],
    "cyan-dot": [2300, 450],
    wordmark: [2750, 1350],
  } satisfies Record<LogoPart, readonly [number, number]>,
} as const;

/**
 * How long past its own length the overlay's fade may take to report its end
 * before the overlay is removed without it. The fade starts only with a frame
 * drawn after the leave, late on a busy machine, and a window that is hidden
 * draws none at all.
 */
export const EXIT_END_GRACE_MS = 1000;

/** How long the reference video may take to start before the logo replaces it. */
export const VIDEO_START_TIMEOUT_MS = 2500;

// Each part's delay and duration as style properties, set on the logo's box.
export const STARTUP_PART_VARIABLES: CSSProperties = Object.fromEntries(
  Object.entries(STARTUP_TIMINGS.parts).flatMap(([part, [delay, duration]]) => [
    [`--kv-${part}-delay`, `${delay}ms`],
    [`--kv-${part}-duration`, `${duration}ms`],
  ]),
) as CSSProperties;
