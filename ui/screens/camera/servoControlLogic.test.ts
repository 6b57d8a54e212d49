import { describe, expect, it } from "vitest";
import type { RelativeJogStatus } from "../../client/servo";
import { TICKET, observation } from "./testSupport/servoSamples";
import {
  CONNECT_TO_CONTROL_NOTICE,
  CONTROLS_UNAVAILABLE_NOTICE,
  DEGREES_INVALID_ERROR,
  DEGREES_TOO_MANY_ERROR,
  LOCKED_FOR_SAFETY_NOTICE,
  STOP_AWAITED_NOTICE,
  type ServoControlInputs,
  deriveServoControl,
  initialDegreesText,
  shouldStoreDegrees,
  stopConfirmed,
  tickMovesView,
  trackedCommandOutcome,
  trackedCommandTimedOut,
  trackedTimeoutMs,
} from "./servoControlLogic";
import { MOVE_FAILED_NOTICE, PRESS_STOP_NOTICE, STOP_UNCONFIRMED_NOTICE } from "./servoRules";

const jog = (over: Partial<RelativeJogStatus> = {}): RelativeJogStatus => ({
  version: 1,
  connected: true,
  degreeIncrementVersion: 2,
  continuousHoldVersion: 1,
  state: "READY",
  reason: "",
  commandId: null,
  ticket: TICKET,
  ...over,
});

function inputs(over: Partial<ServoControlInputs> = {}, jogOver: Partial<RelativeJogStatus> | null = {}, obsOver = {}): ServoControlInputs {
  const obs = observation({ ...obsOver, status: { ...(jogOver === null ? {} : { relativeJog: jog(jogOver) }), ...(obsOver as { status?: object }).status } });
  return {
    enabled: true,
    hasApi: true,
    view: { observation: obs, error: "", now: 100 },
    explicitNotice: "",
    degreesText: "30",
    stopPending: false,
    stopRequired: false,
    stopConfirmation: null,
    relativeJogSeen: jogOver !== null,
    selectedControlMode: "HOLD",
    activeDirection: null,
    holdRunning: false,
    stopAwaited: false,
    ...over,
  };
}

describe("notice", () => {
  it.each([
    ["explicit notice first", inputs({ explicitNotice: "x", stopRequired: true }), "x"],
    ["stop required", inputs({ stopRequired: true }), PRESS_STOP_NOTICE],
    ["jog state unknown", inputs({}, { state: "UNKNOWN" }), PRESS_STOP_NOTICE],
    ["not enabled", inputs({ enabled: false }), CONNECT_TO_CONTROL_NOTICE],
    ["all well", inputs(), ""],
    ["relative mode, jog still usable", inputs({}, {}, { status: { readiness: { state: "TESTING", reason: "t" } } }), ""],
    ["both blocked", inputs({}, { connected: false }, { status: { readiness: { state: "TESTING", reason: "t" } } }), CONTROLS_UNAVAILABLE_NOTICE],
    ["locked, with a blank", inputs({}, null, { status: { readiness: { state: "SAFETY LOCKED", reason: "" } } }), LOCKED_FOR_SAFETY_NOTICE],
    ["locked, with an underscore", inputs({}, null, { status: { readiness: { state: "SAFETY_LOCKED", reason: "" } } }), LOCKED_FOR_SAFETY_NOTICE],
    ["a stop on its way hides the block and says what it waits for", inputs({ stopPending: true, view: { observation: null, error: "", now: 0 } }), STOP_AWAITED_NOTICE],
    ["a relative stop's outcome awaited in Hold to Move", inputs({ stopAwaited: true }), STOP_AWAITED_NOTICE],
    ["a legacy stop awaiting a report at rest", inputs({ stopConfirmation: { at: "2026-01-01T00:00:00Z", stop: true } }, null), STOP_AWAITED_NOTICE],
    ["an awaited stop holds nothing back in Move by Degree", inputs({ stopAwaited: true, selectedControlMode: "DEGREE" }), ""],
    ["a required stop before the wait", inputs({ stopAwaited: true, stopRequired: true }), PRESS_STOP_NOTICE],
    ["a command's notice before the wait", inputs({ stopPending: true, explicitNotice: "x" }), "x"],
    ["no connection before the wait", inputs({ stopPending: true, enabled: false }), CONNECT_TO_CONTROL_NOTICE],
    ["a block that outlasts the awaited stop before the wait", inputs({ stopAwaited: true }, { connected: false }, { status: { readiness: { state: "TESTING", reason: "t" } } }), CONTROLS_UNAVAILABLE_NOTICE],
  ])("%s", (_name, state, notice) => {
    expect(deriveServoControl(state).notice).toBe(notice);
  });
});

describe("gating", () => {
  it("degree limits: 0 and 200 are refused, 120 moves pan but not tilt", () => {
    const limits = { pan: { maxDeg: 180 }, tilt: { maxDeg: 90 } };
    const at = (degreesText: string) => deriveServoControl({ ...inputs({ degreesText, selectedControlMode: "DEGREE" }, {}, limits) });
    expect(at("30").jogLimits).toEqual({ pan: 180, tilt: 90 });
    expect(at("0").degreesError).toBe(DEGREES_INVALID_ERROR);
    expect(at("200").degreesError).toBe(DEGREES_TOO_MANY_ERROR);
    const d = at("120");
    expect([d.degreesError, d.canJog("PAN_LEFT"), d.canJog("PAN_RIGHT"), d.canJog("TILT_UP"), d.canJog("TILT_DOWN")]).toEqual([undefined, true, true, false, false]);
    expect(d.degreePresets).toEqual([1, 5, 10, 15]);
    expect(shouldStoreDegrees("120", d.jogLimits)).toBe(true);
    expect(shouldStoreDegrees("200", d.jogLimits)).toBe(false);
    expect(shouldStoreDegrees("0", d.jogLimits)).toBe(false);
    expect(shouldStoreDegrees("5", null)).toBe(false);
  });

  it("offers only presets within both limits", () => {
    const d = deriveServoControl(inputs({}, {}, { pan: { maxDeg: 8 }, tilt: { maxDeg: 8 } }));
    expect(d.degreePresets).toEqual([1, 5]);
  });

  it("keeps the held button enabled while its hold runs though the jog is busy moving", () => {
    const state = inputs({ activeDirection: "PAN_LEFT", holdRunning: true }, { state: "MOVING", ticket: null });
    const d = deriveServoControl(state);
    expect([d.canJog("PAN_LEFT"), d.canJog("TILT_UP")]).toEqual([true, false]);
    expect(deriveServoControl({ ...state, stopRequired: true }).canJog("PAN_LEFT")).toBe(false);
  });

  it("falls back to degree mode and legacy blocks without hold or relative jog", () => {
    const d = deriveServoControl(inputs({ relativeJogSeen: false }, null));
    expect([d.controlMode, d.relativeMode, d.canJog("PAN_LEFT"), d.canHome, d.canStop]).toEqual(["DEGREE", false, true, true, true]);
  });

  it("blocks jogs once a relative jog was seen and then disappears", () => {
    const d = deriveServoControl(inputs({ relativeJogSeen: true, selectedControlMode: "DEGREE" }, null));
    expect([d.relativeMode, d.canJog("PAN_LEFT")]).toEqual([true, false]);
  });

  it.each([
    ["poll error", { view: { observation: null, error: "x", now: 0 } }],
    ["stop pending", { stopPending: true }],
    ["waiting for a stop confirmation", { stopConfirmation: { at: "2026-01-01T00:00:00Z", stop: true as const } }],
  ])("%s refuses movement but a stop stays possible unless one is pending", (_name, over) => {
    const d = deriveServoControl(inputs(over));
    expect([d.canJog("TILT_UP"), d.canHome, d.canStop]).toEqual([false, false, !("stopPending" in over)]);
  });

  it.each([
    ["stale", { evidence: { reportedAgeMs: 3001 } }],
    ["not accepted", { evidence: { accepted: false } }],
    ["without a report", { report: null }],
    ["from a faulty driver", { report: { state: "FAULT" } }],
    ["with the servos switched off", { servoEnabled: false }],
  ])("relative mode moves on feedback %s no more than legacy mode does; Stop stays", (_name, obsOver) => {
    const hold = deriveServoControl(inputs({}, {}, obsOver));
    const held = deriveServoControl(inputs({ activeDirection: "PAN_LEFT", holdRunning: true }, { state: "MOVING" }, obsOver));
    const degree = deriveServoControl(inputs({ selectedControlMode: "DEGREE" }, {}, obsOver));
    expect([hold.canJog("TILT_UP"), held.canJog("PAN_LEFT"), degree.canJog("TILT_UP"), hold.canStop, hold.notice]).toEqual([false, false, false, true, CONTROLS_UNAVAILABLE_NOTICE]);
  });

  it("refuses a hold start while a stop's outcome is awaited, and nothing else", () => {
    const awaiting = deriveServoControl(inputs({ stopAwaited: true }));
    expect([awaiting.canJog("PAN_LEFT"), awaiting.canStop, awaiting.canHome, awaiting.notice]).toEqual([false, true, true, STOP_AWAITED_NOTICE]);
    expect(deriveServoControl(inputs({ stopAwaited: true, selectedControlMode: "DEGREE" })).canJog("PAN_LEFT")).toBe(true);
  });

  it("shows the home instruction only for a connected jog without reference", () => {
    const reason = "No attached commanded reference. Press Home.";
    expect(deriveServoControl(inputs({}, { state: "UNAVAILABLE", reason })).showHomeInstruction).toBe(true);
    expect(deriveServoControl(inputs({}, { state: "UNAVAILABLE", reason: "Other." })).showHomeInstruction).toBe(false);
  });
});

describe("followed commands", () => {
  const tracked = { id: "c1", stop: false, timeoutMs: 11_000 };
  const stop = { ...tracked, stop: true };
  // Only a stop's own outcome decides whether a stop is still required; a move's leaves it as it is.
  it.each([
    ["another command", tracked, jog({ commandId: "c2", outcome: "FAILED" }), null],
    ["still on its way", tracked, jog({ commandId: "c1", outcome: "ACKNOWLEDGED" }), null],
    ["succeeded", tracked, jog({ commandId: "c1", outcome: "SUCCEEDED" }), { notice: "" }],
    ["stop succeeded", stop, jog({ commandId: "c1", outcome: "SUCCEEDED" }), { stopRequired: false, notice: "" }],
    ["stop ended by the dead-man", stop, jog({ commandId: "c1", outcome: "CANCELLED", outcomeReason: "SERVO_DEADMAN_TIMEOUT" }), { stopRequired: false, notice: "" }],
    ["stop failed", stop, jog({ commandId: "c1", outcome: "FAILED" }), { stopRequired: true, notice: STOP_UNCONFIRMED_NOTICE }],
    ["move hit a limit", tracked, jog({ commandId: "c1", outcome: "FAILED", outcomeReason: "SERVO_LIMIT_REACHED" }), { notice: "The camera has reached its travel limit." }],
    ["move failed silently", tracked, jog({ commandId: "c1", outcome: "CANCELLED" }), { notice: MOVE_FAILED_NOTICE }],
    ["state unknown", tracked, jog({ commandId: "c1", state: "UNKNOWN" }), { stopRequired: true, notice: PRESS_STOP_NOTICE }],
  ])("%s", (_name, t, j, expected) => {
    expect(trackedCommandOutcome(t, j, false)).toEqual(expected);
  });

  it.each([
    ["succeeded", jog({ commandId: "c1", outcome: "SUCCEEDED" })],
    ["failed", jog({ commandId: "c1", outcome: "FAILED", outcomeReason: "SERVO_LIMIT_REACHED" })],
  ])("a move that %s while a stop is required leaves the requirement and its notice standing", (_name, j) => {
    expect(trackedCommandOutcome(tracked, j, true)).toEqual({});
  });

  it("gives up with the right notice and after the right time", () => {
    expect(trackedCommandTimedOut(stop)).toEqual({ stopRequired: true, notice: STOP_UNCONFIRMED_NOTICE });
    expect(trackedCommandTimedOut(tracked)).toEqual({ stopRequired: true, notice: PRESS_STOP_NOTICE });
    expect(trackedTimeoutMs("PAN_LEFT", { jogDegrees: 10 }, 6000)).toBe(11_000);
    expect(trackedTimeoutMs("PAN_LEFT", { jogDegrees: 10 }, undefined)).toBe(35_000);
    expect(trackedTimeoutMs("PAN_LEFT", {}, 6000)).toBe(11_000);
    expect(trackedTimeoutMs("HOME", { durationMs: 5000 }, undefined)).toBe(10_000);
    expect(trackedTimeoutMs("STOP", {}, undefined)).toBe(11_000);
  });
});

describe("small helpers", () => {
  it.each([
    [null, "30"],
    ["abc", "30"],
    [" 12 ", " 12 "],
    ["0", "30"],
  ])("stored degrees %j load as %j", (stored, text) => {
    expect(initialDegreesText(stored)).toBe(text);
  });

  it("moves the view's clock only when feedback turns stale", () => {
    const view = { observation: observation({ evidence: { reportedAgeMs: 2000 } }), error: "", now: 500 };
    expect(tickMovesView(view, 900)).toBe(false);
    expect(tickMovesView(view, 1100)).toBe(true);
    expect(tickMovesView({ ...view, now: 1100 }, 1000)).toBe(false);
    expect(tickMovesView({ ...view, observation: null }, 1100)).toBe(false);
  });

  it.each([
    ["a newer report at rest", {}, "2026-01-01T00:00:01Z", true],
    ["a report as old as the stop", {}, "2026-01-01T00:00:00Z", false],
    ["an unreadable report time", {}, "later", true],
    ["still moving", { report: { servoMoving: true } }, "2026-01-01T00:00:01Z", false],
    ["still attached", { report: { pwmAttached: true } }, "2026-01-01T00:00:01Z", false],
    ["stale feedback", { evidence: { reportedAgeMs: 5000 } }, "2026-01-01T00:00:01Z", false],
  ])("a legacy stop is confirmed by %s: %s", (_name, over, reportedAt, expected) => {
    const o = observation({ ...over, evidence: { reportedAt, ...(over as { evidence?: object }).evidence } });
    expect(stopConfirmed({ at: "2026-01-01T00:00:00Z", stop: true }, o, 100)).toBe(expected);
  });
});
