// The simulated pan/tilt servos of the camera (node controller 4): the status
// with node 4's report, the evidence of its age and a fresh motion ticket, and
// the movement commands as the controller takes them: legacy moves and home
// (with the ticket of a status), relative jogs by degrees, hold-to-move with
// renewals and a dead-man time-out, and cancel. Motion takes real time at the
// axis speed, so `servoMoving` is true while the servos turn. Test controls
// put the servos into the states that refuse movement and list the commands
// received.
import { createHash, randomBytes, randomUUID } from "node:crypto";

const KINDS = new Set(["SERVO_MOVE", "SERVO_HOME", "SERVO_JOG", "SERVO_HOLD_START", "SERVO_HOLD_RENEW", "SERVO_CANCEL"]);
const JOGS = {
  PAN_LEFT: { axis: "pan", sign: -1 },
  PAN_RIGHT: { axis: "pan", sign: 1 },
  TILT_UP: { axis: "tilt", sign: 1 },
  TILT_DOWN: { axis: "tilt", sign: -1 },
};
const AXES = {
  pan: { minDeg: 10, maxDeg: 170, homeDeg: 90, speedDegPerSecond: 60, minPulseUs: 500, maxPulseUs: 2500, frequencyHz: 50 },
  tilt: { minDeg: 30, maxDeg: 150, homeDeg: 90, speedDegPerSecond: 45, minPulseUs: 500, maxPulseUs: 2500, frequencyHz: 50 },
};
/** The one age the console accepts for a report's evidence. */
export const SERVO_REPORT_MAXIMUM_AGE_MS = 3_000;
/** A ticket stays good this long after the status that handed it out. */
const TICKET_LIFETIME_MS = 30_000;
const DEFAULT_JOG_DEGREES = 5;
const HOLD_RENEW_INTERVAL_MS = 250;
/** A hold with no renewal for this long stops by itself, unless the options name another time. */
const HOLD_DEADMAN_MS = 1_000;
const MAX_MOTION_MS = 30_000;
export const SERVO_REFRESH_DETAIL = "Servo reference changed or expired. Refresh camera controls.";
export const NO_REFERENCE_REASON = "No attached commanded reference. Press Home before moving the camera.";

const maxStep = (axis) => Math.floor(Math.min(axis.maxDeg - axis.minDeg + 1e-9, axis.speedDegPerSecond * 29.5));

/**
 * @param {object} env  the server's helpers
 * @param {{servoHoldDeadmanMs?: number}} [options]  how long a hold runs on without a renewal (default 1,000 ms)
 */
export function createServo(env, options = {}) {
  const { HttpError, json, requireSession, serverNow, iso } = env;
  const digest = createHash("sha256").update(JSON.stringify(AXES)).digest("hex");
  const clock = () => performance.now();
  const deadmanMs = options.servoHoldDeadmanMs ?? HOLD_DEADMAN_MS;
  const tickets = new Map();
  // The servos' own state, at rest at home as they start and as a reset leaves
  // them. `motion` is the movement under way: from `from` to `to` over
  // [startMs, endMs]; a hold's motion runs towards its limit and ends at its
  // dead-man time unless renewed.
  const atRest = () => ({
    pan: AXES.pan.homeDeg,
    tilt: AXES.tilt.homeDeg,
    motion: null,
    hold: null,
    referenced: true,
    readiness: { state: "READY", reason: "" },
    reportState: "READY",
    peripheralBusy: false,
    lastCommandId: null,
    outcome: null,
    outcomeReason: null,
    // While true a movement under way does not finish, so a test can see it moving.
    motionHeld: false,
  });
  const state = atRest();
  /** Every command body received, oldest first, with the time it came. */
  const received = [];

  const ticket = () => {
    const text = `${serverNow()}.${randomBytes(32).toString("hex")}`;
    const now = clock();
    tickets.set(text, now);
    for (const [old, at] of tickets) if (now - at > TICKET_LIFETIME_MS) tickets.delete(old);
    return text;
  };
  const ticketValid = (text) => typeof text === "string" && tickets.has(text) && clock() - tickets.get(text) <= TICKET_LIFETIME_MS;
  const clamp = (axis, value) => Math.min(AXES[axis].maxDeg, Math.max(AXES[axis].minDeg, value));

  function positionAt(motion, at) {
    const span = motion.endMs - motion.startMs;
    const f = span <= 0 ? 1 : Math.min(1, Math.max(0, (at - motion.startMs) / span));
    return { pan: motion.from.pan + (motion.to.pan - motion.from.pan) * f, tilt: motion.from.tilt + (motion.to.tilt - motion.from.tilt) * f };
  }

  // Brings the servos up to now: a finished motion lands; a hold stays in
  // force at its limit until it is cancelled or runs past its dead-man time,
  // where it stops at the angle it had reached then.
  function settle(now = clock()) {
    const motion = state.motion;
    if (!motion) return;
    const hold = state.hold;
    if (hold) {
      if (now < hold.deadlineMs) return;
      Object.assign(state, positionAt(motion, hold.deadlineMs));
      finish(hold.commandId, "CANCELLED", "SERVO_DEADMAN_TIMEOUT");
    } else if (now >= motion.endMs && !state.motionHeld) {
      Object.assign(state, motion.to);
      finish(motion.commandId, "SUCCEEDED", null);
    }
  }

  /** The commanded angles now, a movement under way counted up to now. */
  function current(now = clock()) {
    return state.motion ? positionAt(state.motion, now) : { pan: state.pan, tilt: state.tilt };
  }

  function finish(commandId, outcome, reason) {
    state.motion = null;
    state.hold = null;
    if (state.lastCommandId === commandId) {
      state.outcome = outcome;
      state.outcomeReason = reason;
    }
  }

  function stopHere(now) {
    if (state.motion) Object.assign(state, positionAt(state.motion, now));
    const superseded = state.motion?.commandId ?? null;
    state.motion = null;
    state.hold = null;
    return superseded;
  }

  function startMotion(commandId, to, speedScale = 1) {
    const now = clock();
    stopHere(now);
    const from = { pan: state.pan, tilt: state.tilt };
    const travelMs = Math.max(
      (Math.abs(to.pan - from.pan) / (AXES.pan.speedDegPerSecond * speedScale)) * 1000,
      (Math.abs(to.tilt - from.tilt) / (AXES.tilt.speedDegPerSecond * speedScale)) * 1000,
    );
    state.motion = { commandId, from, to, startMs: now, endMs: now + travelMs };
    return travelMs;
  }

  // A hold that reached its limit keeps the servos where they are: not moving.
  const moving = () => state.motion !== null && (clock() < state.motion.endMs || (state.motionHeld && state.hold === null));

  function relativeJog(motionTicket) {
    let jogState = "READY";
    let reason = "";
    if (state.readiness.state !== "READY") {
      jogState = "UNAVAILABLE";
      reason = state.readiness.reason || state.readiness.state;
    } else if (state.reportState === "FAULT") {
      jogState = "UNAVAILABLE";
      reason = "The servo driver reports a fault.";
    } else if (!state.referenced) {
      jogState = "UNAVAILABLE";
      reason = NO_REFERENCE_REASON;
    } else if (moving()) {
      jogState = "MOVING";
    }
    const jog = {
      version: 1,
      connected: true,
      degreeIncrementVersion: 2,
      continuousHoldVersion: 1,
      state: jogState,
      reason,
      commandId: state.lastCommandId,
      ticket: jogState === "UNAVAILABLE" ? null : motionTicket,
    };
    if (state.lastCommandId !== null) {
      jog.outcome = state.outcome;
      jog.outcomeReason = state.outcomeReason;
    }
    return jog;
  }

  function status() {
    settle();
    const motionTicket = ticket();
    const now = serverNow();
    const referenced = state.referenced;
    const angles = current();
    return {
      controllerId: 4,
      configuration: { revision: 3, servo: { enabled: true, pan: AXES.pan, tilt: AXES.tilt } },
      controller: {
        expectedDigest: digest,
        report: {
          profileDigest: digest,
          state: state.reportState,
          servoEnabled: true,
          servoMoving: moving(),
          pwmAttached: referenced,
          commandedPanDeg: referenced ? Math.round(angles.pan * 10) / 10 : null,
          commandedTiltDeg: referenced ? Math.round(angles.tilt * 10) / 10 : null,
          physicalPosition: "UNKNOWN",
        },
        reportEvidence: {
          accepted: true,
          maximumAgeMs: SERVO_REPORT_MAXIMUM_AGE_MS,
          receivedAgeMs: 80,
          reportedAgeMs: 95,
          reportedAt: iso(now - 95),
        },
      },
      beforeObservationMs: 12,
      motionTicket,
      readiness: { ...state.readiness },
      relativeJog: relativeJog(motionTicket),
    };
  }

  const receipt = (status, fields = {}) => ({ status, decisionAt: iso(serverNow()), commandId: null, reasonCode: null, ...fields });
  const rejected = (reasonCode) => receipt("REJECTED", { reasonCode });

  // What keeps the servos from starting a movement, as a refusal.
  function movementRefusal(body) {
    if (state.readiness.state === "SAFETY_LOCKED" || state.readiness.state === "SAFETY LOCKED") {
      throw new HttpError(423, "SAFETY_LOCKED", state.readiness.reason || "Camera movement is locked for safety.");
    }
    if (!ticketValid(body.motionTicket)) throw new HttpError(423, "SAFETY_LOCKED", SERVO_REFRESH_DETAIL);
    if (state.peripheralBusy) return rejected("PERIPHERAL_BUSY");
    if (state.reportState === "FAULT") return rejected("SERVO_DRIVER_FAULT");
    if (state.readiness.state === "TESTING" && !moving()) return rejected("SERVO_NOT_READY");
    if (state.readiness.state !== "READY" && state.readiness.state !== "TESTING") return rejected("SERVO_NOT_READY");
    return null;
  }

  function accept(commandId, fields = {}) {
    state.lastCommandId = commandId;
    state.outcome = "ACKNOWLEDGED";
    state.outcomeReason = null;
    return receipt("ACKNOWLEDGED", { commandId, ...fields });
  }

  function jogDirection(body) {
    const jog = JOGS[body.jog];
    if (!jog) throw new HttpError(400, "INVALID_SERVO_COMMAND", "jog must be PAN_LEFT, PAN_RIGHT, TILT_UP or TILT_DOWN.");
    return jog;
  }

  function handle(body) {
    settle();
    const commandId = randomUUID();
    switch (body.kind) {
      case "SERVO_CANCEL": {
        const superseded = stopHere(clock());
        if (superseded !== null && state.lastCommandId === superseded) {
          state.outcome = "CANCELLED";
          state.outcomeReason = "SERVO_TRAJECTORY_SUPERSEDED";
        }
        state.lastCommandId = commandId;
        state.outcome = "SUCCEEDED";
        state.outcomeReason = null;
        return receipt("ACKNOWLEDGED", { commandId });
      }
      case "SERVO_HOME":
      case "SERVO_MOVE": {
        const home = body.kind === "SERVO_HOME";
        const to = home
          ? { pan: AXES.pan.homeDeg, tilt: AXES.tilt.homeDeg }
          : { pan: Number(body.panDeg), tilt: Number(body.tiltDeg) };
        if (!Number.isFinite(to.pan) || !Number.isFinite(to.tilt) || !Number.isInteger(body.durationMs)) {
          throw new HttpError(400, "INVALID_SERVO_COMMAND", "Targets and durationMs are required.");
        }
        const refusal = movementRefusal(body);
        if (refusal) return refusal;
        // A home move is the way out of an unknown reference, so it does not need one.
        if (!home && !state.referenced) return rejected("SERVO_REFERENCE_UNKNOWN");
        if (to.pan !== clamp("pan", to.pan) || to.tilt !== clamp("tilt", to.tilt)) return rejected("SERVO_LIMIT_REACHED");
        if (body.durationMs > MAX_MOTION_MS) return rejected("MOTION_DEADLINE_TOO_SHORT");
        if (home && !state.referenced) {
          state.pan = to.pan;
          state.tilt = to.tilt;
          state.referenced = true;
        }
        startMotion(commandId, to);
        return accept(commandId);
      }
      case "SERVO_JOG": {
        const { axis, sign } = jogDirection(body);
        const refusal = movementRefusal(body);
        if (refusal) return refusal;
        if (!state.referenced) return rejected("SERVO_REFERENCE_UNKNOWN");
        const degrees = body.jogDegrees === undefined ? DEFAULT_JOG_DEGREES : body.jogDegrees;
        if (!Number.isInteger(degrees) || degrees <= 0) throw new HttpError(400, "INVALID_SERVO_COMMAND", "jogDegrees must be a positive whole number.");
        if (degrees > maxStep(AXES[axis])) return rejected("SERVO_INCREMENT_EXCEEDS_TRAVEL");
        stopHere(clock());
        const here = state[axis];
        const target = clamp(axis, here + sign * degrees);
        if (target === here) return rejected("SERVO_LIMIT_REACHED");
        const travelMs = startMotion(commandId, { pan: state.pan, tilt: state.tilt, [axis]: target });
        const durationMs = Math.min(MAX_MOTION_MS, Math.max(6_000, Math.ceil((travelMs + 500) / 100) * 100));
        return accept(commandId, body.jogDegrees === undefined ? {} : { durationMs });
      }
      case "SERVO_HOLD_START": {
        const { axis, sign } = jogDirection(body);
        const scale = body.speedScale;
        if (typeof scale !== "number" || !(scale > 0 && scale <= 1)) {
          throw new HttpError(400, "INVALID_SERVO_COMMAND", "speedScale must be above 0 and at most 1.");
        }
        const refusal = movementRefusal(body);
        if (refusal) return refusal;
        if (!state.referenced) return rejected("SERVO_REFERENCE_UNKNOWN");
        const limit = sign > 0 ? AXES[axis].maxDeg : AXES[axis].minDeg;
        stopHere(clock());
        if (state[axis] === limit) return rejected("SERVO_LIMIT_REACHED");
        startMotion(commandId, { pan: state.pan, tilt: state.tilt, [axis]: limit }, scale);
        const holdSeq = 1;
        state.hold = { holdId: commandId, commandId, jog: body.jog, seq: holdSeq, deadlineMs: clock() + deadmanMs };
        return accept(commandId, { holdId: commandId, holdSeq, renewIntervalMs: HOLD_RENEW_INTERVAL_MS });
      }
      case "SERVO_HOLD_RENEW": {
        const hold = state.hold;
        if (!hold || hold.holdId !== body.holdId) return rejected("SERVO_HOLD_EXPIRED");
        if (body.jog !== hold.jog || !Number.isInteger(body.holdSeq) || body.holdSeq <= hold.seq) {
          throw new HttpError(409, "SERVO_HOLD_SEQUENCE", "The hold renewal is out of sequence.");
        }
        if (body.motionTicket !== undefined && !ticketValid(body.motionTicket)) {
          throw new HttpError(423, "SAFETY_LOCKED", SERVO_REFRESH_DETAIL);
        }
        hold.seq = body.holdSeq;
        hold.deadlineMs = clock() + deadmanMs;
        return receipt("ACKNOWLEDGED", { commandId: hold.commandId, holdId: hold.holdId, holdSeq: hold.seq });
      }
      default:
        throw new HttpError(400, "INVALID_SERVO_COMMAND", "Unknown servo command.");
    }
  }

  const routes = [
    [
      "GET",
      "/api/v1/camera/servo",
      (ctx) => {
        requireSession(ctx);
        return json(status());
      },
    ],
    [
      "POST",
      "/api/v1/camera/servo/commands",
      (ctx) => {
        requireSession(ctx);
        const body = ctx.json ?? {};
        const entry = { at: iso(serverNow()), body, answer: null };
        received.push(entry);
        try {
          if (body.controllerId !== 4 || !KINDS.has(body.kind) || body.mode !== "LIVE") {
            throw new HttpError(400, "INVALID_SERVO_COMMAND", "controllerId 4, a servo kind and mode LIVE are required.");
          }
          entry.answer = handle(body);
        } catch (error) {
          entry.answer = { refused: error.status, code: error.code };
          throw error;
        }
        return json(entry.answer, entry.answer.status === "REJECTED" ? 200 : 202);
      },
    ],
  ];

  const controls = {
    get pan() {
      settle();
      return current().pan;
    },
    get tilt() {
      settle();
      return current().tilt;
    },
    get moving() {
      settle();
      return moving();
    },
    get holding() {
      settle();
      return state.hold !== null;
    },
    axes: AXES,
    received,
    /** The kinds of the commands received, oldest first. */
    kinds: () => received.map((entry) => entry.body.kind),
    clearReceived() {
      received.length = 0;
    },
    /** "READY", "TESTING", "SAFETY_LOCKED", … with the controller's reason. */
    setReadiness(readinessState, reason = "") {
      state.readiness = { state: readinessState, reason };
    },
    /** "READY" or "FAULT" (a driver fault). */
    setReportState(reportState) {
      state.reportState = reportState;
    },
    /** A previous movement still finishing: every movement is refused as PERIPHERAL_BUSY. */
    setPeripheralBusy(busy) {
      state.peripheralBusy = busy;
    },
    /** While on, a movement under way (a hold excepted) does not finish: the servos report moving. */
    holdMotion(on) {
      state.motionHeld = on;
    },
    /** Puts the servos back at their home angles at once, what was received kept: a test's retry starts with room to move. */
    returnHome() {
      stopHere(clock());
      state.pan = AXES.pan.homeDeg;
      state.tilt = AXES.tilt.homeDeg;
    },
    /** Forgets the commanded angles, as after a power cycle: Home must come first. */
    forgetReference() {
      stopHere(clock());
      state.referenced = false;
    },
    reset() {
      Object.assign(state, atRest());
      received.length = 0;
    },
  };

  return { routes, state, controls };
}
