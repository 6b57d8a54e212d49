import { STARTUP_TIMINGS, type LogoPart } from "./timings";

// The logo's parts are animated from script rather than by style-sheet
// animations: those run on the engine's own clock, which updates and
// composites the whole window at the display's rate while they play, and on
// a machine without a GPU every such frame is composited on the processor.
// Here each part is a paused animation whose time is moved on from a timer,
// so the engine draws a frame only when a part has changed, at a bounded
// rate, and nothing before a part starts, between parts, or once all ended.

/** Each part's keyframes: from hidden to complete; the complete state is the part's own unanimated look. */
export const LOGO_KEYFRAMES: Record<LogoPart, Keyframe[]> = {
  // Revealed from left to right.
  "water-wave": [{ clipPath: "inset(0 100% 0 0)" }, { clipPath: "inset(0 0 0 0)" }],
  // Revealed from the bottom up.
  "geometric-k": [{ clipPath: "inset(100% 0 0 0)" }, { clipPath: "inset(0 0 0 0)" }],
  // Turns in about its bottom-left corner (the style sheet sets the origin).
  "green-leaf": [
    { opacity: 0, transform: "rotate(-16deg) scale(0)" },
    { opacity: 1, transform: "rotate(0deg) scale(1)" },
  ],
  "cyan-dot": [
    { opacity: 0, transform: "scale(0)" },
    { opacity: 1, transform: "scale(1)" },
  ],
  // Revealed from left to right at constant speed.
  wordmark: [{ clipPath: "inset(0 100% 0 0)" }, { clipPath: "inset(0 0 0 0)" }],
};

export const LOGO_EASING: Record<LogoPart, string> = {
  "water-wave": "cubic-bezier(0.4, 0, 0.2, 1)",
  "geometric-k": "cubic-bezier(0.4, 0, 0.2, 1)",
  "green-leaf": "cubic-bezier(0.4, 0, 0.2, 1)",
  "cyan-dot": "cubic-bezier(0.4, 0, 0.2, 1)",
  wordmark: "linear",
};

/**
 * Time between two drawn frames while a part moves: 30 frames a second.
 * The parts are wipes and scale-ins of 450 ms to 1,350 ms. At the logo's
 * full size (420 px wide) the fastest edge, the wave's at the steepest point
 * of its easing, moves about 15 px a frame at this rate and the wordmark's
 * about 8 px, which still reads as one smooth sweep; each frame costs a
 * composite of the whole window, so the rate is kept at half the display's.
 */
export const LOGO_FRAME_MS = 1000 / 30;

interface DrivenPart {
  animation: Animation;
  delay: number;
  end: number;
  done: boolean;
}

export interface LogoDriveOptions {
  /** The page asks for reduced motion: each part then jumps to complete at its delay. */
  reducedMotion?: () => boolean;
  now?: () => number;
}

/**
 * Plays the logo's parts found under `root` from now, each hidden before its
 * delay and complete from delay + duration on. Returns a stop that drops the
 * animations, leaving every part in its complete, unanimated look.
 */
export function driveLogo(root: ParentNode, options: LogoDriveOptions = {}): () => void {
  const now = options.now ?? (() => performance.now());
  const reducedMotion = options.reducedMotion ?? (() => false);
  const parts: DrivenPart[] = [];
  for (const element of root.querySelectorAll<Element>("[data-logo-part]")) {
    const name = element.getAttribute("data-logo-part") as LogoPart;
    const timing = STARTUP_TIMINGS.parts[name];
    // Without the animation interface the logo simply shows complete.
    if (!timing || typeof element.animate !== "function") continue;
    const [delay, duration] = timing;
    const animation = element.animate(LOGO_KEYFRAMES[name], {
      delay,
      duration,
      easing: LOGO_EASING[name],
      fill: "both",
    });
    animation.pause();
    animation.currentTime = 0;
    parts.push({ animation, delay, end: delay + duration, done: false });
  }

  const start = now();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const tick = () => {
    timer = undefined;
    const at = now() - start;
    const jump = reducedMotion();
    let wait = Infinity;
    for (const part of parts) {
      if (part.done) continue;
      if (at < part.delay) {
        wait = Math.min(wait, part.delay - at);
        continue;
      }
      if (jump || at >= part.end) {
        part.animation.currentTime = part.end;
        part.done = true;
        continue;
      }
      part.animation.currentTime = at;
      wait = Math.min(wait, LOGO_FRAME_MS, part.end - at);
    }
    if (wait !== Infinity) timer = setTimeout(tick, Math.max(1, Math.ceil(wait)));
  };
  tick();

  return () => {
    clearTimeout(timer);
    for (const part of parts) part.animation.cancel();
  };
}
