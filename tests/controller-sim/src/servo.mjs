// The simulated pan/tilt servos of the camera (node controller 4): status with
// the controller's report and a fresh motion ticket, and movement commands.
import { createHash, randomBytes, randomUUID } from "node:crypto";

const KINDS = new Set(["SERVO_MOVE", "SERVO_HOME", "SERVO_JOG", "SERVO_HOLD_START", "SERVO_HOLD_RENEW", "SERVO_CANCEL"]);
const AXES = {
  pan: { minDeg: 10, maxDeg: 170, homeDeg: 90, speedDegPerSecond: 60, minPulseUs: 500, maxPulseUs: 2500, frequencyHz: 50 },
  tilt: { minDeg: 30, maxDeg: 150, homeDeg: 90, speedDegPerSecond: 45, minPulseUs: 500, maxPulseUs: 2500, frequencyHz: 50 },
};

export function createServo(env) {
  const { HttpError, json, requireSession, serverNow, iso } = env;
  const digest = createHash("sha256").update(JSON.stringify(AXES)).digest("hex");
  const state = { pan: AXES.pan.homeDeg, tilt: AXES.tilt.homeDeg, lastCommandId: null, holdSeq: 0 };

  const ticket = () => `${serverNow()}.${randomBytes(32).toString("hex")}`;
  const clamp = (axis, value) => Math.min(AXES[axis].maxDeg, Math.max(AXES[axis].minDeg, value));

  const routes = [
    [
      "GET",
      "/api/v1/camera/servo",
      (ctx) => {
        requireSession(ctx);
        const motionTicket = ticket();
        return json({
          controllerId: 4,
          configuration: { revision: 3, servo: { enabled: true, pan: AXES.pan, tilt: AXES.tilt } },
          controller: {
            expectedDigest: digest,
            report: {
              profileDigest: digest,
              state: "READY",
              servoEnabled: true,
              servoMoving: false,
              pwmAttached: true,
              commandedPanDeg: state.pan,
              commandedTiltDeg: state.tilt,
              physicalPosition: "UNKNOWN",
            },
            reportEvidence: { accepted: true, maximumAgeMs: 5_000, receivedAgeMs: 80, reportedAgeMs: 95, reportedAt: iso(serverNow() - 95) },
          },
          beforeObservationMs: 12,
          motionTicket,
          readiness: { state: "READY", reason: "Servos ready." },
          relativeJog: {
            version: 1,
            connected: true,
            degreeIncrementVersion: 2,
            continuousHoldVersion: 1,
            state: "READY",
            reason: "Ready for relative movement.",
            commandId: state.lastCommandId,
            ticket: motionTicket,
          },
        });
      },
    ],
    [
      "POST",
      "/api/v1/camera/servo/commands",
      (ctx) => {
        requireSession(ctx);
        const body = ctx.json ?? {};
        if (body.controllerId !== 4 || !KINDS.has(body.kind) || body.mode !== "LIVE") {
          throw new HttpError(400, "INVALID_SERVO_COMMAND", "controllerId 4, a servo kind and mode LIVE are required.");
        }
        if (body.kind === "SERVO_MOVE") {
          if (typeof body.panDeg === "number") state.pan = clamp("pan", body.panDeg);
          if (typeof body.tiltDeg === "number") state.tilt = clamp("tilt", body.tiltDeg);
        } else if (body.kind === "SERVO_HOME") {
          state.pan = AXES.pan.homeDeg;
          state.tilt = AXES.tilt.homeDeg;
        } else if (body.kind === "SERVO_JOG") {
          if (typeof body.panDeltaDeg === "number") state.pan = clamp("pan", state.pan + body.panDeltaDeg);
          if (typeof body.tiltDeltaDeg === "number") state.tilt = clamp("tilt", state.tilt + body.tiltDeltaDeg);
        }
        const commandId = randomUUID();
        state.lastCommandId = commandId;
        const answer = { status: "ACKNOWLEDGED", decisionAt: iso(serverNow()), commandId, reasonCode: null };
        if (body.kind === "SERVO_HOLD_START" || body.kind === "SERVO_HOLD_RENEW") {
          state.holdSeq += 1;
          Object.assign(answer, { durationMs: 6_000, holdId: commandId, holdSeq: state.holdSeq, renewIntervalMs: 2_000 });
        }
        return json(answer, 202);
      },
    ],
  ];

  return { routes, state };
}
