import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient } from "./controllerClient";
import {
  COMMAND_DURATION_UNKNOWN_MESSAGE,
  COMMAND_OUTCOME_UNKNOWN_MESSAGE,
  RELATIVE_JOG_MESSAGE,
  SERVO_FEEDBACK_MESSAGE,
  SERVO_REPORT_MESSAGE,
  isMotionTicket,
  validateServoStatus,
} from "./servo";
import { installFakeFetch, json, type FakeFetch } from "./testSupport/fakeFetch";
import { MOTION_TICKET, servoStatus } from "./testSupport/samples";

const BASE = "https://10.42.0.1:8443";

let api: FakeFetch;
let client: ControllerClient;

beforeEach(() => {
  api = installFakeFetch();
  client = new ControllerClient(BASE);
  client.setAccessToken("session-token");
});
afterEach(() => {
  vi.unstubAllGlobals();
});

type Status = ReturnType<typeof servoStatus> & Record<string, any>;

/** A valid status changed by the given edit. */
function edited(edit: (status: Status) => void): Status {
  const status = servoStatus() as Status;
  edit(status);
  return status;
}

describe("servo status checks", () => {
  it.each<[string, (s: Status) => void, string | null]>([
    ["a valid status", () => undefined, null],
    ["no relative jog", (s) => delete s.relativeJog, null],
    ["a null report", (s) => (s.controller.report = null), null],
    ["a null motion ticket and no observation time", (s) => ((s.motionTicket = null), delete s.beforeObservationMs), null],
    ["jog without the optional versions", (s) => (delete s.relativeJog.degreeIncrementVersion, delete s.relativeJog.continuousHoldVersion), null],
    // Stage one: the status itself.
    ["controller 5", (s) => (s.controllerId = 5), SERVO_FEEDBACK_MESSAGE],
    ["pan min equal to max", (s) => (s.configuration.servo.pan.minDeg = s.configuration.servo.pan.maxDeg), SERVO_FEEDBACK_MESSAGE],
    ["tilt max 181", (s) => (s.configuration.servo.tilt.maxDeg = 181), SERVO_FEEDBACK_MESSAGE],
    ["home outside the range", (s) => (s.configuration.servo.pan.homeDeg = 5), SERVO_FEEDBACK_MESSAGE],
    ["max pulse not above min pulse", (s) => (s.configuration.servo.pan.maxPulseUs = 500), SERVO_FEEDBACK_MESSAGE],
    ["a speed of 0", (s) => (s.configuration.servo.tilt.speedDegPerSecond = 0), SERVO_FEEDBACK_MESSAGE],
    ["an upper-case digest", (s) => (s.controller.expectedDigest = "0123456789ABCDEF".repeat(4)), SERVO_FEEDBACK_MESSAGE],
    ["a negative revision", (s) => (s.configuration.revision = -1), SERVO_FEEDBACK_MESSAGE],
    ["evidence without a verdict", (s) => delete s.controller.reportEvidence.accepted, SERVO_FEEDBACK_MESSAGE],
    ["a fractional observation time", (s) => (s.beforeObservationMs = 1.5), SERVO_FEEDBACK_MESSAGE],
    ["a 17-digit motion ticket", (s) => (s.motionTicket = `12345678901234567.${"ab".repeat(32)}`), SERVO_FEEDBACK_MESSAGE],
    ["an upper-case motion ticket", (s) => (s.motionTicket = `1.${"AB".repeat(32)}`), SERVO_FEEDBACK_MESSAGE],
    ["readiness without a reason", (s) => delete s.readiness.reason, SERVO_FEEDBACK_MESSAGE],
    // Stage two: the controller's report.
    ["an absent report", (s) => delete s.controller.report, SERVO_REPORT_MESSAGE],
    ["a physical position", (s) => (s.controller.report.physicalPosition = "HOME"), SERVO_REPORT_MESSAGE],
    ["a commanded angle as text", (s) => (s.controller.report.commandedPanDeg = "90"), SERVO_REPORT_MESSAGE],
    ["no PWM flag", (s) => delete s.controller.report.pwmAttached, SERVO_REPORT_MESSAGE],
    // Stage three: the relative-jog protocol.
    ["jog version 2", (s) => (s.relativeJog.version = 2), RELATIVE_JOG_MESSAGE],
    ["jog without a command id", (s) => delete s.relativeJog.commandId, RELATIVE_JOG_MESSAGE],
    ["jog in an unknown state", (s) => (s.relativeJog.state = "JOGGING"), RELATIVE_JOG_MESSAGE],
    ["jog with a malformed ticket", (s) => (s.relativeJog.ticket = "1.abc"), RELATIVE_JOG_MESSAGE],
    ["jog degree increments version 3", (s) => (s.relativeJog.degreeIncrementVersion = 3), RELATIVE_JOG_MESSAGE],
  ])("%s", (_name, edit, message) => {
    const check = () => validateServoStatus(edited(edit));
    if (message === null) expect(check).not.toThrow();
    else expect(check).toThrow(message);
  });

  it("checks the stages in order: a status broken in every stage fails with the first", () => {
    const status = edited((s) => {
      s.controllerId = 5;
      delete s.controller.report;
      s.relativeJog.version = 2;
    });
    expect(() => validateServoStatus(status)).toThrow(SERVO_FEEDBACK_MESSAGE);
    expect(() => validateServoStatus([servoStatus()])).toThrow(SERVO_FEEDBACK_MESSAGE);
  });

  it.each([
    [MOTION_TICKET, true],
    [`1234567890123456.${"0".repeat(64)}`, true],
    [`.${"0".repeat(64)}`, false],
    [`12345678901234567.${"0".repeat(64)}`, false],
    [`1.${"0".repeat(63)}`, false],
    [`1.${"0".repeat(64)} `, false],
  ])("motion ticket %s -> %s", (ticket, valid) => {
    expect(isMotionTicket(ticket)).toBe(valid);
  });
});

describe("servo client", () => {
  it("reads the clock before the request leaves, without caching, with camera access", async () => {
    client.cameraAccess = "c".repeat(40);
    let answer!: () => void;
    api.on("GET", "/api/v1/camera/servo", () => new Promise<Response>((resolve) => (answer = () => resolve(json(servoStatus())))));
    const observation = client.servoApi.status();
    await vi.waitFor(() => expect(answer).toBeDefined());
    await new Promise((resolve) => setTimeout(resolve, 20));
    answer();
    const { requestStartedMs, status } = await observation;
    const arrivedMs = performance.now();
    expect(arrivedMs - requestStartedMs).toBeGreaterThanOrEqual(20);
    expect(status).toEqual(servoStatus());
    const [request] = api.requests;
    expect(request.init.cache).toBe("no-store");
    expect(request.headers["x-camera-access"]).toBe("c".repeat(40));
  });

  it("fails a malformed status with its stage's sentence", async () => {
    api.on("GET", "/api/v1/camera/servo", edited((s) => delete s.controller.report));
    await expect(client.servoApi.status()).rejects.toThrow(SERVO_REPORT_MESSAGE);
  });

  it("refuses both calls without a session before sending", async () => {
    client.setAccessToken(null);
    await expect(client.servoApi.status()).rejects.toMatchObject({ status: 401, code: "SESSION_REQUIRED" });
    await expect(client.servoApi.command({ controllerId: 4, kind: "SERVO_HOME", mode: "LIVE" })).rejects.toMatchObject({ status: 401 });
    expect(api.requests).toHaveLength(0);
  });

  const decided = { status: "ACKNOWLEDGED", decisionAt: "2026-12-13T08:00:00.120Z", commandId: "cmd-1" };
  it.each<[string, unknown, string | null]>([
    ["an answer without a duration", decided, null],
    ["a duration of 6,000 ms", { ...decided, durationMs: 6_000 }, null],
    ["a duration of 30,000 ms", { ...decided, durationMs: 30_000 }, null],
    ["a duration of 5,999 ms", { ...decided, durationMs: 5_999 }, COMMAND_DURATION_UNKNOWN_MESSAGE],
    ["a duration of 30,001 ms", { ...decided, durationMs: 30_001 }, COMMAND_DURATION_UNKNOWN_MESSAGE],
    ["a fractional duration", { ...decided, durationMs: 6_000.5 }, COMMAND_DURATION_UNKNOWN_MESSAGE],
    ["a decision time that is no date", { ...decided, decisionAt: "soon" }, COMMAND_OUTCOME_UNKNOWN_MESSAGE],
    ["no status", { decisionAt: decided.decisionAt }, COMMAND_OUTCOME_UNKNOWN_MESSAGE],
    ["a list", [decided], COMMAND_OUTCOME_UNKNOWN_MESSAGE],
  ])("a command answered with %s", async (_name, answer, message) => {
    api.on("POST", "/api/v1/camera/servo/commands", answer);
    const command = { controllerId: 4 as const, kind: "SERVO_JOG" as const, mode: "LIVE" as const, jog: "PAN_RIGHT", motionTicket: `7.${"a".repeat(64)}`, jogDegrees: 5 };
    const result = client.servoApi.command(command);
    if (message === null) await expect(result).resolves.toEqual(answer);
    else await expect(result).rejects.toThrow(message);
    const [request] = api.requests;
    expect(JSON.parse(request.body!)).toEqual(command);
    expect(request.headers["idempotency-key"]).toMatch(/^desktop-[0-9a-f-]{36}$/);
  });

  it("passes a refused command on as the controller's error", async () => {
    api.on("POST", "/api/v1/camera/servo/commands", () => json({ code: "COMMAND_EXPIRED", detail: "The motion ticket expired." }, 409));
    await expect(client.servoApi.command({ controllerId: 4, kind: "SERVO_MOVE", mode: "LIVE" })).rejects.toMatchObject({
      status: 409,
      code: "COMMAND_EXPIRED",
      message: "The motion ticket expired.",
    });
  });
});
