// Pure rules for moving the camera's pan/tilt servos. Every function reads a
// servo observation and a clock reading and keeps no state, so the panel and
// the hold controller can evaluate them on every render and every tick.
import { TransportError, errorMessage } from "../../client/errors";
import type { ServoAxisConfig, ServoCommand, ServoObservation } from "../../client/servo";

export const SERVO_FEEDBACK_MAX_AGE_MS = 3000;
export const DEGREE_PRESETS: readonly number[] = [1, 5, 10, 15];
export const SERVO_SPEED_SCALES = { SLOW: 0.4, NORMAL: 0.7, FAST: 1 } as const;
export type ServoSpeedMode = keyof typeof SERVO_SPEED_SCALES;
export const LEGACY_STEP_DEGREES = 5;
export const DEFAULT_HOLD_RENEW_INTERVAL_MS = 250;
export const DEGREES_PER_TAP_STORAGE_KEY = "kestrelvane.servo.degrees-per-tap";

export const MOVE_FAILED_NOTICE = "The camera could not move.";
export const STOP_UNCONFIRMED_NOTICE = "Stop could not be confirmed. Try Stop again.";
export const PRESS_STOP_NOTICE = "Press Stop before moving the camera again.";
export const CONTROLS_REFRESHING_NOTICE = "Camera controls are refreshing. Try again shortly.";

export const SERVO_BUSY_NOTICE = "Previous servo movement is finishing. Wait a moment or press Stop.";
export const TRAVEL_LIMIT_NOTICE = "The camera has reached its travel limit.";
export const SAFETY_LOCKED_NOTICE = "Camera movement is locked for safety.";

export const ALREADY_AT_LIMIT_MESSAGE = "The servo is already at that commanded limit.";
export const EXCEEDS_LIMITS_MESSAGE = "This movement exceeds the saved speed/deadline limits.";

const MAX_MOTION_DEADLINE_MS = 30_000;
const MIN_MOTION_DEADLINE_MS = 5_000;
const MOTION_MARGIN_MS = 500;
const MAX_TRAVEL_SECONDS = 29.5;

export type ServoDirection = "PAN_LEFT" | "PAN_RIGHT" | "TILT_UP" | "TILT_DOWN";
export type ServoAction = ServoDirection | "HOME" | "STOP";

/** The readiness words the controller uses for its safety lock (both spellings occur). */
export function isSafetyLockedState(state: string | undefined): boolean {
  return state === "SAFETY LOCKED" || state === "SAFETY_LOCKED";
}

const isNonNegativeFinite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n) && n >= 0;

interface AgeParts {
  elapsed: number;
  before: number;
  age: number;
}

function ageParts(observation: ServoObservation, now: number): AgeParts | null {
  const elapsed = now - observation.requestStartedMs;
  const before = observation.status.beforeObservationMs ?? 0;
  const evidence = observation.status.controller.reportEvidence;
  if (!Number.isFinite(elapsed) || elapsed < 0) return null;
  if (evidence.maximumAgeMs !== SERVO_FEEDBACK_MAX_AGE_MS) return null;
  if (!Number.isInteger(before) || before < 0 || before > elapsed) return null;
  if (!isNonNegativeFinite(evidence.receivedAgeMs) || !isNonNegativeFinite(evidence.reportedAgeMs)) return null;
  return { elapsed, before, age: Math.max(evidence.receivedAgeMs, evidence.reportedAgeMs) + elapsed - before };
}

/** How old node 4's report is at `now`; null when the evidence cannot tell. */
export function servoFeedbackAgeMs(observation: ServoObservation, now: number): number | null {
  return ageParts(observation, now)?.age ?? null;
}

/** Delay before the next status request after a good answer. */
export function nextServoPollDelayMs(observation: ServoObservation, answerAt: number, pollStart: number): number {
  const elapsed = answerAt - pollStart;
  const cadence = 750 - elapsed;
  const { status } = observation;
  if (!status.controller.reportEvidence.accepted || status.readiness.state !== "READY") return Math.max(250, cadence);
  const parts = ageParts(observation, answerAt);
  if (parts === null) return Math.max(250, cadence);
  const since = answerAt - observation.requestStartedMs - parts.before;
  const latency = Math.max(450, since);
  const freshness = SERVO_FEEDBACK_MAX_AGE_MS - parts.age;
  return Math.max(100, 350 - elapsed, Math.min(cadence, freshness - latency));
}

/** What forbids every servo movement (a stop excepted), or null. */
export function servoFeedbackBlock(observation: ServoObservation | null | undefined, now: number): string | null {
  if (!observation) return "Waiting for current servo feedback.";
  const { status } = observation;
  if (!status.configuration.servo.enabled) return "Camera servos are disabled in Control Admin.";
  const report = status.controller.report;
  if (report === null || !status.controller.reportEvidence.accepted) return "Current accepted ESP32-4 feedback is unavailable.";
  const age = servoFeedbackAgeMs(observation, now);
  if (age === null || age > SERVO_FEEDBACK_MAX_AGE_MS) return "Servo feedback is stale. Waiting for a fresh report.";
  if (!report.servoEnabled || report.profileDigest !== status.controller.expectedDigest) return "Saved servo settings are not applied.";
  if (report.state === "FAULT") return "The servo driver reports a fault.";
  return null;
}

/** What forbids an absolute or home move, or null. */
export function servoMoveBlock(observation: ServoObservation | null | undefined, now: number): string | null {
  const feedback = servoFeedbackBlock(observation, now);
  if (feedback !== null || !observation) return feedback;
  const { status } = observation;
  const state = status.readiness.state;
  if (state === "READY" || (state === "TESTING" && status.controller.report?.servoMoving === true)) {
    return status.motionTicket ? null : "Current servo movement reference is unavailable.";
  }
  return status.readiness.reason !== "" ? status.readiness.reason : state;
}

/** A legacy step or home move; throws an error carrying the reason when none may be sent. */
export function buildServoMoveCommand(
  observation: ServoObservation,
  direction: ServoDirection | "HOME",
  now: number,
): ServoCommand {
  const block = servoMoveBlock(observation, now);
  if (block !== null) throw new Error(block);
  const { status } = observation;
  const { pan: panAxis, tilt: tiltAxis } = status.configuration.servo;
  const report = status.controller.report;
  const pan = typeof report?.commandedPanDeg === "number" ? report.commandedPanDeg : panAxis.homeDeg;
  const tilt = typeof report?.commandedTiltDeg === "number" ? report.commandedTiltDeg : tiltAxis.homeDeg;
  let panTarget = pan;
  let tiltTarget = tilt;
  switch (direction) {
    case "HOME":
      panTarget = panAxis.homeDeg;
      tiltTarget = tiltAxis.homeDeg;
      break;
    case "PAN_LEFT":
      panTarget = Math.max(panAxis.minDeg, pan - LEGACY_STEP_DEGREES);
      break;
    case "PAN_RIGHT":
      panTarget = Math.min(panAxis.maxDeg, pan + LEGACY_STEP_DEGREES);
      break;
    case "TILT_UP":
      tiltTarget = Math.min(tiltAxis.maxDeg, tilt + LEGACY_STEP_DEGREES);
      break;
    case "TILT_DOWN":
      tiltTarget = Math.max(tiltAxis.minDeg, tilt - LEGACY_STEP_DEGREES);
      break;
  }
  if (direction !== "HOME" && panTarget === pan && tiltTarget === tilt) throw new Error(ALREADY_AT_LIMIT_MESSAGE);
  const travel =
    Math.max(Math.abs(panTarget - pan) / panAxis.speedDegPerSecond, Math.abs(tiltTarget - tilt) / tiltAxis.speedDegPerSecond) * 1000;
  const durationMs = Math.max(MIN_MOTION_DEADLINE_MS, Math.ceil((travel + MOTION_MARGIN_MS) / 100) * 100);
  if (!Number.isFinite(durationMs) || durationMs > MAX_MOTION_DEADLINE_MS) throw new Error(EXCEEDS_LIMITS_MESSAGE);
  if (direction === "HOME") {
    return { controllerId: SERVO_CONTROLLER_ID, kind: "SERVO_HOME", mode: "LIVE", durationMs, motionTicket: status.motionTicket };
  }
  return {
    controllerId: SERVO_CONTROLLER_ID,
    kind: "SERVO_MOVE",
    mode: "LIVE",
    panDeg: panTarget,
    tiltDeg: tiltTarget,
    durationMs,
    motionTicket: status.motionTicket,
  };
}

/** The servo direction for a screen direction: the camera's pan is mirrored. */
export function mirrorPan<D extends ServoAction>(direction: D): D {
  if (direction === "PAN_LEFT") return "PAN_RIGHT" as D;
  if (direction === "PAN_RIGHT") return "PAN_LEFT" as D;
  return direction;
}

/** The largest increment one command may ask of an axis. */
export function maxDegreesPerTap(axis: ServoAxisConfig): number {
  // The small addition keeps a range that arithmetic left a hair short whole.
  return Math.floor(Math.min(axis.maxDeg - axis.minDeg + 0.000000001, axis.speedDegPerSecond * MAX_TRAVEL_SECONDS));
}

/** A typed degrees-per-tap value: a positive whole number of ASCII digits, or null. */
export function parseDegreesPerTap(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[0-9]+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isSafeInteger(value) && value > 0 ? value : null;
}

const REASON_TEXTS: Readonly<Record<string, string>> = {
  PERIPHERAL_BUSY: SERVO_BUSY_NOTICE,
  SERVO_INCREMENT_EXCEEDS_TRAVEL: "Try fewer degrees or move in the other direction.",
  SERVO_LIMIT_REACHED: TRAVEL_LIMIT_NOTICE,
  MOTION_DEADLINE_TOO_SHORT: "Try a smaller move.",
  SAFETY_LOCKED: SAFETY_LOCKED_NOTICE,
  SERVO_REFERENCE_UNKNOWN: "Servo reference is unavailable. Try Home or refresh camera controls.",
};

/** Operator text of a controller reason code; undefined leaves the caller's fallback. */
export function servoReasonText(code: string | null | undefined): string | undefined {
  return code != null && Object.hasOwn(REASON_TEXTS, code) ? REASON_TEXTS[code] : undefined;
}

// ---------------------------------------------------------------------------
// The servo node's words on the wire

/** The controller node that drives the camera's servos. */
export const SERVO_CONTROLLER_ID = 4;

export const SERVO_CANCEL_COMMAND: ServoCommand = Object.freeze({ controllerId: SERVO_CONTROLLER_ID, kind: "SERVO_CANCEL", mode: "LIVE" });

/** The controller's answers that mean the movement authorisation must be fetched again. */
export const SERVO_REFRESH_MESSAGES: readonly string[] = [
  "Servo reference changed or expired. Refresh camera controls.",
  "Refresh current camera servo controls before moving.",
];

/** The controller refused movement under its safety lock (HTTP 423). */
export function isSafetyLock(error: unknown): error is TransportError {
  return error instanceof TransportError && error.status === 423 && error.code === "SAFETY_LOCKED";
}

/** What a safety-lock refusal tells the operator: refresh the controls, or the controller's own words. */
export function safetyLockNotice(error: TransportError): string {
  if (SERVO_REFRESH_MESSAGES.includes(error.message)) return CONTROLS_REFRESHING_NOTICE;
  return errorMessage(error, SAFETY_LOCKED_NOTICE);
}
