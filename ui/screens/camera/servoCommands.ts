// How one servo command (stop, home, a step or a jog) is written and what its
// answer or failure means for the control. Pure; the hook applies the result.
import type { RelativeJogStatus, ServoCommand, ServoCommandReceipt, ServoObservation } from "../../client/servo";
import { type StopConfirmation, type TrackedCommand, trackedTimeoutMs } from "./servoControlLogic";
import {
  ALREADY_AT_LIMIT_MESSAGE,
  CONTROLS_REFRESHING_NOTICE,
  MOVE_FAILED_NOTICE,
  PRESS_STOP_NOTICE,
  SERVO_BUSY_NOTICE,
  SERVO_CANCEL_COMMAND,
  SERVO_CONTROLLER_ID,
  SERVO_REFRESH_MESSAGES,
  STOP_UNCONFIRMED_NOTICE,
  TRAVEL_LIMIT_NOTICE,
  type ServoDirection,
  buildServoMoveCommand,
  isSafetyLock,
  mirrorPan,
  safetyLockNotice,
  servoReasonText,
} from "./servoRules";

export const REFRESHING_AUTHORIZATION_ERROR = "Refreshing servo control authorization.";
const ACCEPTED: ReadonlySet<string> = new Set(["REQUESTED", "ACKNOWLEDGED", "SUCCEEDED"]);

export type ServoCommandAction = "STOP" | "HOME" | ServoDirection;

/** A change the hook applies; absent members stay as they are. */
export interface CommandEffect {
  notice?: string;
  stopRequired?: boolean;
  /** `undefined` keeps, `null` clears. */
  tracked?: TrackedCommand | null;
  stopConfirmation?: StopConfirmation | null;
  viewError?: string;
  poll?: "immediate" | "early";
}

export type BuiltCommand = { body: ServoCommand } | { notice: string };

/** The body of a command, or the notice to show when none may be sent. */
export function buildCommand(
  action: ServoCommandAction,
  observation: ServoObservation | null,
  relativeJog: RelativeJogStatus | undefined,
  relativeMode: boolean,
  parsedDegrees: number | null,
  now: number,
): BuiltCommand {
  if (action === "STOP") return { body: { ...SERVO_CANCEL_COMMAND } };
  if (relativeMode && action !== "HOME") {
    const body: ServoCommand = { controllerId: SERVO_CONTROLLER_ID, kind: "SERVO_JOG", mode: "LIVE", jog: mirrorPan(action), motionTicket: relativeJog?.ticket };
    if (relativeJog?.degreeIncrementVersion === 2 && parsedDegrees !== null) body.jogDegrees = parsedDegrees;
    return { body };
  }
  if (!observation) return { notice: MOVE_FAILED_NOTICE };
  try {
    return { body: buildServoMoveCommand(observation, action === "HOME" ? "HOME" : mirrorPan(action), now) };
  } catch (error) {
    return { notice: error instanceof Error && error.message === ALREADY_AT_LIMIT_MESSAGE ? TRAVEL_LIMIT_NOTICE : MOVE_FAILED_NOTICE };
  }
}

/** What an answer means, in relative mode (followed by its outcome) or legacy mode. */
export function commandAnswerEffect(
  action: ServoCommandAction,
  body: ServoCommand,
  receipt: ServoCommandReceipt,
  relativeMode: boolean,
): CommandEffect {
  const isStop = action === "STOP";
  const accepted = ACCEPTED.has(receipt.status);
  const poll = isStop ? "immediate" : "early";
  if (!relativeMode) {
    const effect: CommandEffect = { stopConfirmation: isStop && accepted ? { at: receipt.decisionAt, stop: true } : null };
    // An accepted stop is the confirmation here; a move's answer leaves a required stop standing.
    if (isStop) effect.stopRequired = !accepted;
    if (accepted) effect.poll = poll;
    else effect.notice = isStop ? STOP_UNCONFIRMED_NOTICE : (servoReasonText(receipt.reasonCode) ?? MOVE_FAILED_NOTICE);
    return effect;
  }
  if (accepted && typeof receipt.commandId === "string" && receipt.commandId !== "") {
    return {
      tracked: { id: receipt.commandId, stop: isStop, timeoutMs: trackedTimeoutMs(action, body as { durationMs?: unknown; jogDegrees?: unknown }, receipt.durationMs) },
      poll,
    };
  }
  if (receipt.status === "REJECTED" && receipt.reasonCode === "PERIPHERAL_BUSY") return { notice: SERVO_BUSY_NOTICE, poll: "early" };
  const doubtful = receipt.status === "OUTCOME_UNKNOWN" || receipt.status === "TIMED_OUT" || accepted;
  const effect: CommandEffect = {
    notice: isStop ? STOP_UNCONFIRMED_NOTICE : doubtful ? PRESS_STOP_NOTICE : (servoReasonText(receipt.reasonCode) ?? MOVE_FAILED_NOTICE),
    poll,
  };
  if (doubtful) effect.stopRequired = true;
  return effect;
}

/** What a failed command means. */
export function commandFailureEffect(action: ServoCommandAction, error: unknown): CommandEffect {
  if (action !== "STOP" && isSafetyLock(error)) {
    if (SERVO_REFRESH_MESSAGES.includes(error.message)) {
      return { viewError: REFRESHING_AUTHORIZATION_ERROR, poll: "immediate", notice: CONTROLS_REFRESHING_NOTICE };
    }
    return { notice: safetyLockNotice(error) };
  }
  return { stopRequired: true, notice: action === "STOP" ? STOP_UNCONFIRMED_NOTICE : PRESS_STOP_NOTICE };
}
