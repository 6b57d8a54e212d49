import { describe, expect, it } from "vitest";
import { TransportError } from "../../client/errors";
import type { RelativeJogStatus, ServoCommandReceipt } from "../../client/servo";
import { TICKET, observation } from "./testSupport/servoSamples";
import { REFRESHING_AUTHORIZATION_ERROR, buildCommand, commandAnswerEffect, commandFailureEffect } from "./servoCommands";
import { TRAVEL_LIMIT_NOTICE } from "./servoRules";
import { CONTROLS_REFRESHING_NOTICE, MOVE_FAILED_NOTICE, PRESS_STOP_NOTICE, STOP_UNCONFIRMED_NOTICE } from "./servoRules";

const DECISION = "2026-01-01T00:00:00Z";
const receipt = (over: Partial<ServoCommandReceipt>): ServoCommandReceipt => ({ status: "ACKNOWLEDGED", decisionAt: DECISION, ...over });
const jog = (over: Partial<RelativeJogStatus> = {}): RelativeJogStatus => ({
  version: 1, connected: true, state: "READY", reason: "", commandId: null, ticket: TICKET, ...over,
});
const JOG = { controllerId: 4 as const, kind: "SERVO_JOG" as const, mode: "LIVE" as const };

describe("writing commands", () => {
  it("writes a mirrored relative jog, with degrees only when the controller offers them", () => {
    expect(buildCommand("PAN_LEFT", observation(), jog(), true, 10, 100)).toEqual({ body: { ...JOG, jog: "PAN_RIGHT", motionTicket: TICKET } });
    expect(buildCommand("TILT_UP", observation(), jog({ degreeIncrementVersion: 2 }), true, 10, 100)).toEqual({
      body: { ...JOG, jog: "TILT_UP", motionTicket: TICKET, jogDegrees: 10 },
    });
  });
  it("writes stop, home and legacy steps", () => {
    expect(buildCommand("STOP", null, undefined, false, null, 0)).toEqual({ body: { controllerId: 4, kind: "SERVO_CANCEL", mode: "LIVE" } });
    expect(buildCommand("HOME", observation(), jog(), true, 10, 100)).toMatchObject({ body: { kind: "SERVO_HOME" } });
    // The screen's left raises the servo's pan angle.
    expect(buildCommand("PAN_LEFT", observation(), undefined, false, null, 100)).toMatchObject({ body: { kind: "SERVO_MOVE", panDeg: 95 } });
  });
  it.each([
    ["at the limit", observation({ report: { commandedPanDeg: 0 } }), "PAN_RIGHT", TRAVEL_LIMIT_NOTICE],
    ["blocked", observation({ report: { state: "FAULT" } }), "PAN_RIGHT", MOVE_FAILED_NOTICE],
  ] as const)("gives a notice instead of a body when %s", (_name, obs, action, notice) => {
    expect(buildCommand(action, obs, undefined, false, null, 100)).toEqual({ notice });
  });
});

describe("answers", () => {
  const jogBody = { ...JOG, jog: "PAN_LEFT", motionTicket: TICKET, jogDegrees: 10 };
  it.each([
    ["relative jog followed", "PAN_LEFT", receipt({ commandId: "c", durationMs: 6000 }), true, { tracked: { id: "c", stop: false, timeoutMs: 11_000 }, poll: "early" }],
    ["relative stop followed", "STOP", receipt({ status: "REQUESTED", commandId: "s" }), true, { tracked: { id: "s", stop: true, timeoutMs: 11_000 }, poll: "immediate" }],
    ["relative busy", "PAN_LEFT", receipt({ status: "REJECTED", reasonCode: "PERIPHERAL_BUSY" }), true, { notice: "Previous servo movement is finishing. Wait a moment or press Stop.", poll: "early" }],
    ["relative accepted without id", "PAN_LEFT", receipt({}), true, { notice: PRESS_STOP_NOTICE, stopRequired: true, poll: "early" }],
    ["relative unknown stop", "STOP", receipt({ status: "OUTCOME_UNKNOWN" }), true, { notice: STOP_UNCONFIRMED_NOTICE, stopRequired: true, poll: "immediate" }],
    ["relative refused at a limit", "PAN_LEFT", receipt({ status: "REJECTED", reasonCode: "SERVO_LIMIT_REACHED" }), true, { notice: TRAVEL_LIMIT_NOTICE, poll: "early" }],
    ["relative failed", "PAN_LEFT", receipt({ status: "FAILED" }), true, { notice: MOVE_FAILED_NOTICE, poll: "early" }],
    ["legacy stop accepted", "STOP", receipt({}), false, { stopConfirmation: { at: DECISION, stop: true }, stopRequired: false, poll: "immediate" }],
    ["legacy stop unknown", "STOP", receipt({ status: "OUTCOME_UNKNOWN" }), false, { stopConfirmation: null, stopRequired: true, notice: STOP_UNCONFIRMED_NOTICE }],
    // Only an accepted stop confirms a stop in legacy mode: a move's answer leaves a required stop as it is.
    ["legacy move timed out", "HOME", receipt({ status: "TIMED_OUT" }), false, { stopConfirmation: null, notice: MOVE_FAILED_NOTICE }],
    ["legacy move accepted", "HOME", receipt({}), false, { stopConfirmation: null, poll: "early" }],
  ] as const)("%s", (_name, action, answer, relative, effect) => {
    expect(commandAnswerEffect(action, jogBody, answer, relative)).toEqual(effect);
  });
});

describe("failures", () => {
  it.each([
    ["refresh", "HOME", new TransportError(423, "SAFETY_LOCKED", "Servo reference changed or expired. Refresh camera controls."), { viewError: REFRESHING_AUTHORIZATION_ERROR, poll: "immediate", notice: CONTROLS_REFRESHING_NOTICE }],
    ["locked", "PAN_LEFT", new TransportError(423, "SAFETY_LOCKED", ""), { notice: "Camera movement is locked for safety." }],
    ["stop refused by the lock", "STOP", new TransportError(423, "SAFETY_LOCKED", "Refresh current camera servo controls before moving."), { stopRequired: true, notice: STOP_UNCONFIRMED_NOTICE }],
    ["bad answer", "PAN_LEFT", new Error("Command outcome is unknown. Use Stop / Detach before another movement."), { stopRequired: true, notice: PRESS_STOP_NOTICE }],
  ] as const)("%s", (_name, action, error, effect) => {
    expect(commandFailureEffect(action, error)).toEqual(effect);
  });
});
