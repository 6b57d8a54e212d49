// The servo status loop: one poll at a time, paced by the freshness of the
// controller's report, with early polls on request. Free of React so its
// timing can be driven with fake timers.
import { errorMessage } from "../../client/errors";
import type { ServoClient, ServoObservation } from "../../client/servo";
import { nextServoPollDelayMs } from "./servoRules";

export const SERVO_STATUS_UNAVAILABLE = "Servo status unavailable.";
export const SERVO_POLL_RETRY_MS = 1000;
export const SERVO_POLL_SPACING_MS = 350;
export const SERVO_TICK_MS = 250;

type Timer = ReturnType<typeof setTimeout>;

export interface PollerTimers {
  setTimeout(callback: () => void, ms: number): Timer;
  clearTimeout(timer: Timer): void;
  setInterval(callback: () => void, ms: number): Timer;
  clearInterval(timer: Timer): void;
}

export interface ServoPollerOptions {
  client: Pick<ServoClient, "status">;
  onAnswer(observation: ServoObservation, answerAt: number): void;
  onFailure(message: string, at: number): void;
  /** Every 250 ms, so the owner can notice feedback turning stale. */
  onTick(at: number): void;
  now?: () => number;
  timers?: PollerTimers;
}

export interface ServoPoller {
  requestPoll(immediate: boolean): void;
  stop(): void;
}

const defaultTimers: PollerTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (timer) => clearTimeout(timer),
  setInterval: (callback, ms) => setInterval(callback, ms),
  clearInterval: (timer) => clearInterval(timer),
};

// The text of a failed poll is what blocks movement until the next good
// answer, so it is never empty: an HTTP error without detail or reason phrase
// gets the fixed text too.
const failureText = (error: unknown) => errorMessage(error, SERVO_STATUS_UNAVAILABLE);

const errorCode = (error: unknown) => (typeof error === "object" && error !== null ? (error as { code?: unknown }).code : undefined);

export function startServoPoller(options: ServoPollerOptions): ServoPoller {
  const { client } = options;
  const now = options.now ?? (() => performance.now());
  const timers = options.timers ?? defaultTimers;
  let stopped = false;
  let lastStart = -Infinity;
  let running = false;
  let asked: "none" | "early" | "immediate" = "none";
  let fastRetryAvailable = true;
  let scheduled: Timer | null = null;

  const spacingLeft = () => Math.max(0, SERVO_POLL_SPACING_MS - (now() - lastStart));

  function schedule(delay: number) {
    if (stopped) return;
    if (scheduled !== null) timers.clearTimeout(scheduled);
    scheduled = null;
    if (delay <= 0) {
      void poll();
      return;
    }
    scheduled = timers.setTimeout(() => {
      scheduled = null;
      void poll();
    }, delay);
  }

  async function poll() {
    if (stopped) return;
    running = true;
    const pollStart = now();
    lastStart = pollStart;
    let delay = SERVO_POLL_RETRY_MS;
    try {
      const observation = await client.status();
      if (stopped) return;
      const answerAt = now();
      delay = nextServoPollDelayMs(observation, answerAt, pollStart);
      fastRetryAvailable = true;
      options.onAnswer(observation, answerAt);
    } catch (error) {
      if (stopped) return;
      const code = errorCode(error);
      if (fastRetryAvailable && (code === "OFFLINE" || code === "TIMEOUT")) {
        // One quick retry after a lost connection; a lasting outage falls back to the slow retry.
        fastRetryAvailable = false;
        delay = Math.max(100, spacingLeft());
      }
      options.onFailure(failureText(error), now());
    } finally {
      running = false;
    }
    if (asked !== "none") delay = asked === "immediate" ? 0 : Math.min(delay, spacingLeft());
    asked = "none";
    schedule(delay);
  }

  const tick = timers.setInterval(() => {
    if (!stopped) options.onTick(now());
  }, SERVO_TICK_MS);

  void poll();

  return {
    requestPoll(immediate) {
      if (stopped) return;
      if (running) {
        if (immediate) asked = "immediate";
        else if (asked === "none") asked = "early";
        return;
      }
      schedule(immediate ? 0 : spacingLeft());
    },
    stop() {
      if (stopped) return;
      stopped = true;
      if (scheduled !== null) timers.clearTimeout(scheduled);
      scheduled = null;
      timers.clearInterval(tick);
    },
  };
}
