// What the servo control derives at every render from its state: which
// buttons work, the one notice to show, and how a followed command ended.
// Pure, so the panel's gating can be checked with tables.
import { parseDate } from "../../client/serverClock";
import type { RelativeJogStatus, ServoObservation } from "../../client/servo";
import {
  DEGREE_PRESETS,
  MOVE_FAILED_NOTICE,
  PRESS_STOP_NOTICE,
  STOP_UNCONFIRMED_NOTICE,
  type ServoDirection,
  isSafetyLockedState,
  maxDegreesPerTap,
  parseDegreesPerTap,
  servoFeedbackBlock,
  servoMoveBlock,
  servoReasonText,
} from "./servoRules";

export const CONNECT_TO_CONTROL_NOTICE = "Connect and unlock the camera to use its controls.";
export const CONTROLS_UNAVAILABLE_NOTICE = "Camera controls are temporarily unavailable.";
export const LOCKED_FOR_SAFETY_NOTICE = "Camera movement is locked for safety.";
/** Shown while a stop holds the directions back until the controller reports the camera at rest. */
export const STOP_AWAITED_NOTICE = "Waiting for the controller to confirm the stop.";
export const DEGREES_INVALID_ERROR = "Enter a positive whole number of degrees.";
export const DEGREES_TOO_MANY_ERROR = "Enter fewer degrees per tap.";
export const DEFAULT_DEGREES_TEXT = "30";
const HOME_INSTRUCTION_PREFIX = "No attached commanded reference.";

export type ControlMode = "HOLD" | "DEGREE";

export interface ServoView {
  observation: ServoObservation | null;
  error: string;
  now: number;
}

export interface TrackedCommand {
  id: string;
  stop: boolean;
  timeoutMs: number;
}

export interface StopConfirmation {
  at: string;
  stop: true;
}

export interface ServoControlInputs {
  enabled: boolean;
  hasApi: boolean;
  view: ServoView;
  explicitNotice: string;
  degreesText: string | null;
  stopPending: boolean;
  stopRequired: boolean;
  stopConfirmation: StopConfirmation | null;
  relativeJogSeen: boolean;
  selectedControlMode: ControlMode;
  activeDirection: ServoDirection | null;
  /** A hold start is on its way or a hold id is held. */
  holdRunning: boolean;
  /** An accepted stop whose outcome the controller has not reported yet. */
  stopAwaited: boolean;
}

export interface JogLimits {
  pan: number;
  tilt: number;
}

export interface ServoControlDerived {
  controlBlocked: boolean;
  relativeMode: boolean;
  legacyBlocked: boolean;
  relativeBlocked: boolean;
  busy: boolean;
  movable: boolean;
  continuousHold: boolean;
  controlMode: ControlMode;
  degreeIncrements: boolean;
  jogLimits: JogLimits | null;
  parsedDegrees: number | null;
  canJog(direction: ServoDirection): boolean;
  canHome: boolean;
  canStop: boolean;
  degreePresets: number[];
  degreesError: string | undefined;
  showHomeInstruction: boolean;
  notice: string;
}

const axisOf = (direction: ServoDirection): "pan" | "tilt" => (direction.startsWith("PAN") ? "pan" : "tilt");

/**
 * Whether a relative jog refuses movement now: as the controller reports it,
 * and whenever the servo feedback does not allow movement, exactly as for a
 * legacy step. The controller's jog state alone says nothing of how old the
 * report behind it is.
 */
export function relativeJogBlocked(controlBlocked: boolean, observation: ServoObservation | null, now: number): boolean {
  const jog = observation?.status.relativeJog;
  return (
    controlBlocked ||
    servoFeedbackBlock(observation, now) !== null ||
    jog === undefined ||
    (jog.reason ?? "") !== "" ||
    !["READY", "PENDING", "MOVING"].includes(jog.state) ||
    jog.connected !== true ||
    !jog.ticket
  );
}

/** A stop is on its way or awaited, one is required, or the jog is stopping or unknown: nothing may move. */
export function servoBusy(stopPending: boolean, stopConfirmation: StopConfirmation | null, stopRequired: boolean, jog: RelativeJogStatus | undefined): boolean {
  return stopPending || stopConfirmation !== null || stopRequired || jog?.state === "STOPPING" || jog?.state === "UNKNOWN";
}

/** Whether a move is blocked at `now`: a relative jog by its own rule, a legacy move or home by the servo feedback. */
export function moveBlocked(controlBlocked: boolean, observation: ServoObservation | null, now: number, relativeJog: boolean): boolean {
  return relativeJog ? relativeJogBlocked(controlBlocked, observation, now) : controlBlocked || servoMoveBlock(observation, now) !== null;
}

export function deriveServoControl(s: ServoControlInputs): ServoControlDerived {
  const status = s.view.observation?.status;
  const jog = status?.relativeJog;
  const controlBlocked = !s.enabled || !s.hasApi || s.view.error !== "";
  const relativeMode = s.relativeJogSeen || jog !== undefined;
  const feedbackFresh = servoFeedbackBlock(s.view.observation, s.view.now) === null;
  const legacyBlocked = moveBlocked(controlBlocked, s.view.observation, s.view.now, false);
  const relativeBlocked = moveBlocked(controlBlocked, s.view.observation, s.view.now, true);
  const busy = servoBusy(s.stopPending, s.stopConfirmation, s.stopRequired, jog);
  const movable = !busy && !(relativeMode ? relativeBlocked : legacyBlocked);
  const continuousHold = jog?.continuousHoldVersion === 1;
  const controlMode: ControlMode = continuousHold ? s.selectedControlMode : "DEGREE";
  const degreeIncrements = jog?.degreeIncrementVersion === 2;
  const servo = status?.configuration.servo;
  const jogLimits = degreeIncrements && servo ? { pan: maxDegreesPerTap(servo.pan), tilt: maxDegreesPerTap(servo.tilt) } : null;
  const parsedDegrees = parseDegreesPerTap(s.degreesText ?? "");
  const largest = jogLimits ? Math.max(jogLimits.pan, jogLimits.tilt) : Infinity;

  const canJog = (direction: ServoDirection): boolean => {
    if (controlMode === "HOLD") {
      if (s.activeDirection === direction && s.holdRunning) {
        // The held button stays enabled while its own hold runs, as long as the feedback stays fresh.
        return s.enabled && s.hasApi && !busy && feedbackFresh && jog?.connected !== false && (jog?.reason ?? "") === "";
      }
      // A new hold would replace the stop's command on the controller before its
      // outcome is reported, and the stop would then count as unconfirmed.
      return movable && !s.stopAwaited;
    }
    if (!movable) return false;
    if (jogLimits === null) return true;
    return parsedDegrees !== null && parsedDegrees <= jogLimits[axisOf(direction)];
  };

  let degreesError: string | undefined;
  if (jogLimits !== null && s.degreesText !== null) {
    if (parsedDegrees === null) degreesError = DEGREES_INVALID_ERROR;
    else if (parsedDegrees > largest) degreesError = DEGREES_TOO_MANY_ERROR;
  }

  // A stop on its way, or one whose outcome is not reported yet, keeps the
  // directions back for up to the stop's whole time-out; say what for. A
  // block that outlasts the stop (stale feedback, say) is told first.
  const waitingForStop = s.stopPending || s.stopConfirmation !== null || (s.stopAwaited && controlMode === "HOLD");

  let notice = "";
  if (s.explicitNotice !== "") notice = s.explicitNotice;
  else if (s.stopRequired || jog?.state === "UNKNOWN") notice = PRESS_STOP_NOTICE;
  else if (!s.enabled) notice = CONNECT_TO_CONTROL_NOTICE;
  else if (!busy && legacyBlocked && (!relativeMode || relativeBlocked)) {
    notice = isSafetyLockedState(status?.readiness.state) ? LOCKED_FOR_SAFETY_NOTICE : CONTROLS_UNAVAILABLE_NOTICE;
  } else if (waitingForStop) notice = STOP_AWAITED_NOTICE;

  return {
    controlBlocked,
    relativeMode,
    legacyBlocked,
    relativeBlocked,
    busy,
    movable,
    continuousHold,
    controlMode,
    degreeIncrements,
    jogLimits,
    parsedDegrees,
    canJog,
    canHome: !busy && !legacyBlocked,
    canStop: s.enabled && s.hasApi && !s.stopPending,
    degreePresets: DEGREE_PRESETS.filter((p) => p <= largest),
    degreesError,
    showHomeInstruction:
      !controlBlocked &&
      jog?.connected === true &&
      jog.state === "UNAVAILABLE" &&
      jog.reason.startsWith(HOME_INSTRUCTION_PREFIX) &&
      !busy,
    notice,
  };
}

/** The degrees text to start from: the stored text when it reads as a number, else the default. */
export function initialDegreesText(stored: string | null): string {
  return stored !== null && parseDegreesPerTap(stored) !== null ? stored : DEFAULT_DEGREES_TEXT;
}

/** Whether a typed degrees text may be stored. */
export function shouldStoreDegrees(text: string, jogLimits: JogLimits | null): boolean {
  const value = parseDegreesPerTap(text);
  return value !== null && jogLimits !== null && value <= Math.max(jogLimits.pan, jogLimits.tilt);
}

/** Whether the 250 ms tick should move the view's clock: only when feedback turns stale or fresh. */
export function tickMovesView(view: ServoView, at: number): boolean {
  if (view.observation === null || !(at > view.now)) return false;
  return (servoFeedbackBlock(view.observation, view.now) === null) !== (servoFeedbackBlock(view.observation, at) === null);
}

/** How the followed command ended, once the relative jog tells; null while it has not. Absent members stay as they are. */
export interface TrackedOutcome {
  stopRequired?: boolean;
  notice?: string;
}

/**
 * Only a stop's own success confirms a stop. A move's outcome neither clears
 * a stop that was required after the move was sent (a doubtful hold start,
 * say) nor replaces the notice that asks for it.
 */
export function trackedCommandOutcome(tracked: TrackedCommand, jog: RelativeJogStatus | undefined, stopRequired: boolean): TrackedOutcome | null {
  if (!jog || jog.commandId !== tracked.id) return null;
  if (jog.state === "UNKNOWN") return { stopRequired: true, notice: tracked.stop ? STOP_UNCONFIRMED_NOTICE : PRESS_STOP_NOTICE };
  const outcome = jog.outcome;
  if (outcome === undefined || outcome === null || outcome === "REQUESTED" || outcome === "ACKNOWLEDGED") return null;
  const success =
    outcome === "SUCCEEDED" ||
    (outcome === "CANCELLED" && (jog.outcomeReason === "SERVO_TRAJECTORY_SUPERSEDED" || jog.outcomeReason === "SERVO_DEADMAN_TIMEOUT"));
  if (tracked.stop) return success ? { stopRequired: false, notice: "" } : { stopRequired: true, notice: STOP_UNCONFIRMED_NOTICE };
  if (stopRequired) return {};
  return { notice: success ? "" : (servoReasonText(jog.outcomeReason) ?? MOVE_FAILED_NOTICE) };
}

/** What a followed command's time-out gives when its outcome stays away. */
export function trackedCommandTimedOut(tracked: TrackedCommand): Required<TrackedOutcome> {
  return { stopRequired: true, notice: tracked.stop ? STOP_UNCONFIRMED_NOTICE : PRESS_STOP_NOTICE };
}

/** How long to follow an accepted command before giving it up. */
export function trackedTimeoutMs(
  action: "STOP" | "HOME" | ServoDirection,
  body: { durationMs?: unknown; jogDegrees?: unknown },
  answerDurationMs: number | undefined,
): number {
  if (action === "HOME") return (typeof body.durationMs === "number" ? body.durationMs : 30_000) + 5_000;
  if (action !== "STOP" && body.jogDegrees !== undefined) return (answerDurationMs ?? 30_000) + 5_000;
  return 11_000;
}

/** Whether a fresh report, newer than an accepted legacy stop, shows the servos at rest. */
export function stopConfirmed(confirmation: StopConfirmation, observation: ServoObservation | null, now: number): boolean {
  if (!observation) return false;
  const { controller } = observation.status;
  const reportedAt = controller.reportEvidence.reportedAt;
  if (typeof reportedAt !== "string") return false;
  const reported = parseDate(reportedAt);
  const at = parseDate(confirmation.at);
  // An unreadable report time counts as later: the other checks still hold movement back.
  if (Number.isFinite(reported) && Number.isFinite(at) && reported <= at) return false;
  const report = controller.report;
  return report !== null && servoFeedbackBlock(observation, now) === null && !report.servoMoving && !report.pwmAttached;
}
