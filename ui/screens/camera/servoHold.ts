// Hold-to-move: the camera turns only while the operator holds a control.
// The controller keeps a hold alive only while renewals keep coming, so every
// way this logic can end a hold simply stops renewing; a release also sends a
// cancel so the camera stops at once instead of when the hold runs out.
//
// Kept free of React: the hook feeds it the latest observation and speed and
// renders what it reports, and the tests drive it with fake timers.
import { TransportError } from "../../client/errors";
import type { ServoClient, ServoCommand, ServoCommandReceipt } from "../../client/servo";
import {
  DEFAULT_HOLD_RENEW_INTERVAL_MS,
  MOVE_FAILED_NOTICE,
  PRESS_STOP_NOTICE,
  SERVO_CANCEL_COMMAND,
  SERVO_CONTROLLER_ID,
  type ServoDirection,
  isSafetyLock,
  mirrorPan,
  safetyLockNotice,
  servoReasonText,
} from "./servoRules";

export const CONNECTION_LOST_NOTICE = "Connection lost — camera movement stopped.";
type Timer = ReturnType<typeof setTimeout>;

export interface HoldTimers {
  setTimeout(callback: () => void, ms: number): Timer;
  clearTimeout(timer: Timer): void;
}

/** What the hold reads from, and reports to, the control that owns it. */
export interface HoldHost {
  /** The relative jog ticket of the latest status, or null. */
  ticket(): string | null;
  /** The speed scale chosen now; read whenever a hold command is written. */
  speedScale(): number;
  /** A stop command is on its way. */
  stopInFlight(): boolean;
  /** The servo feedback does not allow movement now (no fresh, accepted report of sound servos). */
  feedbackBlocked(): boolean;
  /** Sends a stop ("SERVO_CANCEL") and follows it like any stop. */
  sendStop(): void;
  requestPoll(immediate: boolean): void;
  /** The controller accepted a hold: it supersedes whatever movement came before it. */
  holdAccepted(): void;
  setActiveDirection(direction: ServoDirection | null): void;
  setNotice(text: string): void;
  requireStop(): void;
}

export interface HoldControllerOptions {
  client: ServoClient;
  host: HoldHost;
  now?: () => number;
  timers?: HoldTimers;
}

export interface HoldSnapshot {
  gen: number;
  direction: ServoDirection | null;
  holdId: string | null;
  seq: number;
  inFlightStart: boolean;
}

export interface HoldController {
  /** Starts a hold; false when one in the same direction is already starting or held, or there is no ticket or no fresh feedback. */
  start(direction: ServoDirection): boolean;
  /** The operator let go (or the control was lost): ends the hold and stops the camera. */
  stop(): void;
  /** The control is going away: ends the hold with a cancel through this client, nothing else reported. */
  dispose(): void;
  isActive(): boolean;
  snapshot(): HoldSnapshot;
}

const defaultTimers: HoldTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (timer) => clearTimeout(timer),
};

const isDoubtful = (receipt: ServoCommandReceipt) => receipt.status === "OUTCOME_UNKNOWN" || receipt.status === "TIMED_OUT";

export function createHoldController(options: HoldControllerOptions): HoldController {
  const { client, host } = options;
  const now = options.now ?? (() => performance.now());
  const timers = options.timers ?? defaultTimers;
  const record: HoldSnapshot & { timer: Timer | null } = { gen: 0, direction: null, holdId: null, seq: 0, inFlightStart: false, timer: null };
  let interval = DEFAULT_HOLD_RENEW_INTERVAL_MS;
  let disposed = false;

  const isActive = () => record.direction !== null || record.inFlightStart || record.holdId !== null;

  function cancelTimer() {
    if (record.timer !== null) timers.clearTimeout(record.timer);
    record.timer = null;
  }

  function reset() {
    cancelTimer();
    record.gen += 1;
    record.direction = null;
    record.holdId = null;
    record.seq = 0;
    record.inFlightStart = false;
  }

  /** Ends the hold without a cancel: the controller lets an unrenewed hold run out. */
  function drop() {
    reset();
    host.setActiveDirection(null);
  }

  function fireCancel() {
    client.command(SERVO_CANCEL_COMMAND).catch(() => undefined);
  }

  function schedule(gen: number, delay: number) {
    cancelTimer();
    if (delay <= 0) {
      renew(gen);
      return;
    }
    record.timer = timers.setTimeout(() => {
      record.timer = null;
      renew(gen);
    }, delay);
  }

  function start(direction: ServoDirection): boolean {
    if (disposed) return false;
    const ticket = host.ticket();
    if (ticket === null || host.feedbackBlocked()) return false;
    if (record.direction === direction && (record.inFlightStart || record.holdId !== null)) return false;
    cancelTimer();
    // A hold in another direction is superseded here; its missing renewals end it on the controller.
    record.gen += 1;
    const gen = record.gen;
    record.direction = direction;
    record.holdId = null;
    record.seq = 0;
    record.inFlightStart = true;
    host.setActiveDirection(direction);
    host.setNotice("");
    const jog = mirrorPan(direction);
    client.command({ controllerId: SERVO_CONTROLLER_ID, kind: "SERVO_HOLD_START", mode: "LIVE", jog, speedScale: host.speedScale(), motionTicket: ticket }).then(
      (receipt) => onStartAnswer(gen, receipt),
      (error: unknown) => onStartFailure(gen, error),
    );
    return true;
  }

  function onStartAnswer(gen: number, receipt: ServoCommandReceipt) {
    if (gen !== record.gen) {
      // Released or superseded while the start was on its way: the controller may
      // have begun moving, so cancel unless it plainly refused.
      if (receipt.status !== "REJECTED" && receipt.status !== "FAILED") fireCancel();
      return;
    }
    record.inFlightStart = false;
    if (receipt.status === "REJECTED") {
      record.direction = null;
      host.setActiveDirection(null);
      host.setNotice(servoReasonText(receipt.reasonCode) ?? MOVE_FAILED_NOTICE);
      host.requestPoll(true);
      return;
    }
    if (isDoubtful(receipt) || typeof receipt.holdId !== "string" || receipt.holdId === "") {
      record.direction = null;
      host.setActiveDirection(null);
      host.requireStop();
      host.setNotice(PRESS_STOP_NOTICE);
      host.requestPoll(true);
      return;
    }
    record.holdId = receipt.holdId;
    record.seq = Number.isInteger(receipt.holdSeq) ? (receipt.holdSeq as number) : 1;
    interval =
      typeof receipt.renewIntervalMs === "number" && Number.isFinite(receipt.renewIntervalMs) && receipt.renewIntervalMs >= 0
        ? receipt.renewIntervalMs
        : DEFAULT_HOLD_RENEW_INTERVAL_MS;
    host.holdAccepted();
    host.requestPoll(false);
    schedule(gen, interval);
  }

  function onStartFailure(gen: number, error: unknown) {
    if (gen !== record.gen) return;
    record.inFlightStart = false;
    record.direction = null;
    host.setActiveDirection(null);
    if (isSafetyLock(error)) {
      host.setNotice(safetyLockNotice(error));
    } else {
      host.requireStop();
      host.setNotice(PRESS_STOP_NOTICE);
    }
    host.requestPoll(true);
  }

  function renew(gen: number) {
    // A renewal keeps the camera turning, so it needs the same fresh evidence
    // as a start: feedback that has gone stale ends the hold with a stop.
    if (gen !== record.gen || host.stopInFlight() || host.feedbackBlocked()) {
      stop();
      return;
    }
    const sentAt = now();
    record.seq += 1;
    const command: ServoCommand = {
      controllerId: SERVO_CONTROLLER_ID,
      kind: "SERVO_HOLD_RENEW",
      mode: "LIVE",
      jog: mirrorPan(record.direction as ServoDirection),
      holdId: record.holdId,
      holdSeq: record.seq,
      speedScale: host.speedScale(),
    };
    const ticket = host.ticket();
    if (ticket !== null) command.motionTicket = ticket;
    client.command(command).then(
      (receipt) => onRenewAnswer(gen, sentAt, receipt),
      (error: unknown) => onRenewFailure(gen, error),
    );
  }

  function onRenewAnswer(gen: number, sentAt: number, receipt: ServoCommandReceipt) {
    if (gen !== record.gen) return;
    if (receipt.status === "REJECTED") {
      drop();
      if (receipt.reasonCode !== "SERVO_HOLD_EXPIRED") host.setNotice(servoReasonText(receipt.reasonCode) ?? "");
      host.requestPoll(true);
      return;
    }
    if (isDoubtful(receipt)) {
      drop();
      host.requireStop();
      host.setNotice(PRESS_STOP_NOTICE);
      host.requestPoll(true);
      return;
    }
    // Renewals never overlap: the next is due one interval after this one left,
    // or at once when this one took longer than that.
    schedule(gen, Math.max(0, interval - (now() - sentAt)));
  }

  function onRenewFailure(gen: number, error: unknown) {
    if (gen !== record.gen) return;
    drop();
    if (isSafetyLock(error)) {
      host.setNotice(safetyLockNotice(error));
    } else if (error instanceof TransportError && (error.code === "COMMAND_EXPIRED" || error.status === 409)) {
      // The hold simply ran out; nothing to tell the operator.
    } else if (error instanceof TransportError && (error.code === "OFFLINE" || error.code === "TIMEOUT")) {
      host.setNotice(CONNECTION_LOST_NOTICE);
    } else {
      host.setNotice("");
    }
    host.requestPoll(true);
  }

  function stop() {
    const wasActive = isActive();
    drop();
    if (wasActive && !disposed && !host.stopInFlight()) host.sendStop();
  }

  function dispose() {
    if (disposed) return;
    const wasActive = isActive();
    disposed = true;
    reset();
    if (wasActive) fireCancel();
  }

  return {
    start,
    stop,
    dispose,
    isActive,
    snapshot: () => ({ gen: record.gen, direction: record.direction, holdId: record.holdId, seq: record.seq, inFlightStart: record.inFlightStart }),
  };
}
