import { describe, expect, it } from "vitest";
import { TICKET, observation } from "./testSupport/servoSamples";
import {
  buildServoMoveCommand,
  isSafetyLockedState,
  maxDegreesPerTap,
  mirrorPan,
  nextServoPollDelayMs,
  parseDegreesPerTap,
  servoFeedbackAgeMs,
  servoFeedbackBlock,
  servoMoveBlock,
  servoReasonText,
} from "./servoRules";

const STALE = "Servo feedback is stale. Waiting for a fresh report.";

describe("servo feedback age", () => {
  it.each([
    ["sound evidence", {}, 100, 100],
    ["older of the two ages counts", { evidence: { receivedAgeMs: 50, reportedAgeMs: 80 } }, 100, 180],
    ["maximumAgeMs 2999", { evidence: { maximumAgeMs: 2999 } }, 100, null],
    ["maximumAgeMs 3001", { evidence: { maximumAgeMs: 3001 } }, 100, null],
    ["negative age", { evidence: { receivedAgeMs: -1 } }, 100, null],
    ["non-finite age", { evidence: { reportedAgeMs: Infinity } }, 100, null],
    ["missing age", { evidence: { reportedAgeMs: undefined } }, 100, null],
    ["clock ran backwards", { requestStartedMs: 200 }, 100, null],
    ["before beyond elapsed", { status: { beforeObservationMs: 150 } }, 100, null],
    ["before subtracted", { status: { beforeObservationMs: 30 } }, 100, 70],
  ] as const)("%s", (_name, options, now, expected) => {
    expect(servoFeedbackAgeMs(observation(options as never), now)).toBe(expected);
  });
});

describe("next poll delay", () => {
  const fresh = (reportedAgeMs: number, state = "READY") =>
    observation({
      requestStartedMs: 1,
      status: { beforeObservationMs: 20, readiness: { state, reason: "" } },
      evidence: { receivedAgeMs: 50, reportedAgeMs },
    });
  it("keeps a 750 ms rhythm while fresh, and hurries when the report is about to age", () => {
    expect(servoFeedbackAgeMs(fresh(80), 100)).toBe(159);
    expect(nextServoPollDelayMs(fresh(80), 100, 0)).toBe(650);
    expect(servoFeedbackAgeMs(fresh(2700), 100)).toBe(2779);
    expect(nextServoPollDelayMs(fresh(2700), 100, 0)).toBe(250);
  });
  it.each([
    [100, 650],
    [600, 250],
    [900, 250],
  ])("not ready, answer %i ms after the start: %i", (answer, delay) => {
    expect(nextServoPollDelayMs(fresh(80, "TESTING"), answer, 0)).toBe(delay);
  });
  it("never polls sooner than 100 ms after a late answer", () => {
    expect(nextServoPollDelayMs(observation({ requestStartedMs: 0 }), 700, 0)).toBe(100);
  });
  it("puts untrusted evidence on the plain cadence", () => {
    expect(nextServoPollDelayMs(observation({ evidence: { maximumAgeMs: 5000 } }), 100, 0)).toBe(650);
  });
});

describe("movement blocks", () => {
  it.each([
    ["no observation", undefined, "Waiting for current servo feedback."],
    ["servos disabled", observation({ servoEnabled: false }), "Camera servos are disabled in Control Admin."],
    ["no report", observation({ report: null }), "Current accepted ESP32-4 feedback is unavailable."],
    ["not accepted", observation({ evidence: { accepted: false } }), "Current accepted ESP32-4 feedback is unavailable."],
    ["wrong maximum age, young report", observation({ evidence: { maximumAgeMs: 2999 } }), STALE],
    ["age above 3000", observation({ evidence: { reportedAgeMs: 2901 } }), STALE],
    ["age exactly 3000 is fresh", observation({ evidence: { reportedAgeMs: 2900 } }), null],
    ["servo switched off on the node", observation({ report: { servoEnabled: false } }), "Saved servo settings are not applied."],
    ["other settings on the node", observation({ report: { profileDigest: "c".repeat(64) } }), "Saved servo settings are not applied."],
    ["driver fault", observation({ report: { state: "FAULT" } }), "The servo driver reports a fault."],
  ])("feedback: %s", (_name, obs, reason) => {
    expect(servoFeedbackBlock(obs, 100)).toBe(reason);
  });

  it.each([
    ["ready with ticket", {}, null],
    ["ready without ticket", { status: { motionTicket: null } }, "Current servo movement reference is unavailable."],
    ["testing while still", { status: { readiness: { state: "TESTING", reason: "Self test running." } } }, "Self test running."],
    ["testing while moving", { status: { readiness: { state: "TESTING", reason: "x" } }, report: { servoMoving: true } }, null],
    ["other state, no reason", { status: { readiness: { state: "SAFETY_LOCKED", reason: "" } } }, "SAFETY_LOCKED"],
  ])("move: %s", (_name, options, reason) => {
    expect(servoMoveBlock(observation(options as never), 100)).toBe(reason);
  });
});

describe("legacy move commands", () => {
  it("writes a step with the members in order and the ticket", () => {
    const command = buildServoMoveCommand(observation({ report: { commandedPanDeg: 178 } }), "PAN_RIGHT", 100);
    expect(Object.keys(command)).toEqual(["controllerId", "kind", "mode", "panDeg", "tiltDeg", "durationMs", "motionTicket"]);
    expect(command).toMatchObject({ kind: "SERVO_MOVE", panDeg: 180, tiltDeg: 90, durationMs: 5000, motionTicket: TICKET });
  });
  it("starts from the home angle when the commanded angle is unknown", () => {
    const command = buildServoMoveCommand(observation({ report: { commandedTiltDeg: null }, tilt: { homeDeg: 40 } }), "TILT_DOWN", 100);
    expect(command).toMatchObject({ panDeg: 90, tiltDeg: 35 });
  });
  it.each([
    ["at the pan limit", { report: { commandedPanDeg: 180 } }, "PAN_RIGHT", "The servo is already at that commanded limit."],
    ["at the tilt floor", { report: { commandedTiltDeg: 0 } }, "TILT_DOWN", "The servo is already at that commanded limit."],
    ["blocked", { report: { state: "FAULT" } }, "PAN_LEFT", "The servo driver reports a fault."],
    ["home too far", { report: { commandedPanDeg: 0 }, pan: { homeDeg: 150, speedDegPerSecond: 5 } }, "HOME", "This movement exceeds the saved speed/deadline limits."],
  ] as const)("refuses %s", (_name, options, direction, message) => {
    expect(() => buildServoMoveCommand(observation(options as never), direction, 100)).toThrow(message);
  });
  it("writes a home move within the longest deadline", () => {
    const command = buildServoMoveCommand(observation({ report: { commandedPanDeg: 2.5 }, pan: { homeDeg: 150, speedDegPerSecond: 5 } }), "HOME", 100);
    expect(command).toEqual({ controllerId: 4, kind: "SERVO_HOME", mode: "LIVE", durationMs: 30000, motionTicket: TICKET });
    const still = buildServoMoveCommand(observation(), "HOME", 100);
    expect(still.durationMs).toBe(5000);
  });
});

describe("small rules", () => {
  it("mirrors pan only", () => {
    expect(["PAN_LEFT", "PAN_RIGHT", "TILT_UP", "TILT_DOWN", "HOME", "STOP"].map((d) => mirrorPan(d as never))).toEqual([
      "PAN_RIGHT",
      "PAN_LEFT",
      "TILT_UP",
      "TILT_DOWN",
      "HOME",
      "STOP",
    ]);
  });
  it.each([
    [{ minDeg: 0, maxDeg: 180, speedDegPerSecond: 60 }, 180],
    [{ minDeg: 0, maxDeg: 180, speedDegPerSecond: 1 }, 29],
    [{ minDeg: 0.1, maxDeg: 0.7, speedDegPerSecond: 60 }, 0],
  ])("largest increment of %o is %i", (axis, expected) => {
    expect(maxDegreesPerTap({ homeDeg: 0, minPulseUs: 1, maxPulseUs: 2, frequencyHz: 50, ...axis })).toBe(expected);
  });
  it("keeps a range left a hair short by arithmetic whole", () => {
    expect(2.3 - 0.3).toBeLessThan(2);
    expect(maxDegreesPerTap({ minDeg: 0.3, maxDeg: 2.3, homeDeg: 1, speedDegPerSecond: 60, minPulseUs: 1, maxPulseUs: 2, frequencyHz: 50 })).toBe(2);
  });
  it.each([
    ["12", 12],
    [" 12 ", 12],
    ["007", 7],
    ["0", null],
    ["1.5", null],
    ["+3", null],
    ["-2", null],
    ["", null],
    ["abc", null],
    ["٣", null],
    ["9007199254740992", null],
    ["9007199254740991", 9007199254740991],
  ])("reads %j as %s", (text, expected) => {
    expect(parseDegreesPerTap(text)).toBe(expected);
  });
  it("gives texts only for known codes", () => {
    expect(servoReasonText("PERIPHERAL_BUSY")).toBe("Previous servo movement is finishing. Wait a moment or press Stop.");
    expect(servoReasonText("SAFETY_LOCKED")).toBe("Camera movement is locked for safety.");
    for (const code of ["SERVO_HOLD_EXPIRED", "COMMAND_EXPIRED", "toString", "", null, undefined]) expect(servoReasonText(code)).toBeUndefined();
  });
  it("accepts both spellings of the safety lock", () => {
    expect([isSafetyLockedState("SAFETY LOCKED"), isSafetyLockedState("SAFETY_LOCKED"), isSafetyLockedState("READY")]).toEqual([true, true, false]);
  });
});
