// The camera's pan/tilt servo client. It carries the status read and the
// movement commands, and refuses any answer that does not have the expected
// shape, so the camera screen never acts on malformed feedback.
import { parseDate } from "./serverClock";
import { isFiniteNumber, isRecord } from "./strictChecks";

export const SERVO_FEEDBACK_MESSAGE = "Servo feedback is unavailable or incompatible.";
export const SERVO_REPORT_MESSAGE = "Servo controller feedback is malformed.";
export const RELATIVE_JOG_MESSAGE = "Relative servo protocol is unavailable or incompatible.";
export const COMMAND_OUTCOME_UNKNOWN_MESSAGE = "Command outcome is unknown. Use Stop / Detach before another movement.";
export const COMMAND_DURATION_UNKNOWN_MESSAGE = "Command duration is unknown. Use Stop / Detach before another movement.";

export const SERVO_STATUS_PATH = "/api/v1/camera/servo";
export const SERVO_COMMANDS_PATH = "/api/v1/camera/servo/commands";

const MOTION_TICKET = /^[0-9]{1,16}\.[0-9a-f]{64}$/;
const DIGEST = /^[0-9a-f]{64}$/;
const JOG_STATES: ReadonlySet<string> = new Set(["READY", "UNAVAILABLE", "PENDING", "MOVING", "STOPPING", "UNKNOWN"]);
const MIN_DURATION_MS = 6_000;
const MAX_DURATION_MS = 30_000;

export interface ServoAxisConfig {
  minDeg: number;
  maxDeg: number;
  homeDeg: number;
  speedDegPerSecond: number;
  minPulseUs: number;
  maxPulseUs: number;
  frequencyHz: number;
  [member: string]: unknown;
}

export interface ServoReport {
  profileDigest: string;
  state: string;
  servoEnabled: boolean;
  servoMoving: boolean;
  pwmAttached: boolean;
  commandedPanDeg: number | null;
  commandedTiltDeg: number | null;
  physicalPosition: "UNKNOWN";
  [member: string]: unknown;
}

export type RelativeJogState = "READY" | "UNAVAILABLE" | "PENDING" | "MOVING" | "STOPPING" | "UNKNOWN";

export interface RelativeJogStatus {
  version: 1;
  connected: boolean;
  degreeIncrementVersion?: 2;
  continuousHoldVersion?: 1;
  state: RelativeJogState;
  reason: string;
  commandId: string | null;
  ticket: string | null;
  /** Outcome of the command named by `commandId`, once the controller knows it. */
  outcome?: string | null;
  /** The controller's reason code for that outcome. */
  outcomeReason?: string | null;
  [member: string]: unknown;
}

/** How the controller vouches for the age of node 4's last report. */
export interface ServoReportEvidence {
  accepted: boolean;
  maximumAgeMs?: number;
  receivedAgeMs?: number;
  reportedAgeMs?: number;
  reportedAt?: string;
  [member: string]: unknown;
}

export interface ServoStatus {
  controllerId: 4;
  configuration: { revision: number; servo: { enabled: boolean; pan: ServoAxisConfig; tilt: ServoAxisConfig; [m: string]: unknown }; [m: string]: unknown };
  controller: {
    expectedDigest: string;
    report: ServoReport | null;
    reportEvidence: ServoReportEvidence;
    [member: string]: unknown;
  };
  beforeObservationMs?: number;
  motionTicket?: string | null;
  readiness: { state: string; reason: string; [member: string]: unknown };
  relativeJog?: RelativeJogStatus;
  [member: string]: unknown;
}

export interface ServoObservation {
  /** The page's monotonic clock just before the status request left. */
  requestStartedMs: number;
  status: ServoStatus;
}

export type ServoCommandKind =
  | "SERVO_MOVE"
  | "SERVO_HOME"
  | "SERVO_JOG"
  | "SERVO_HOLD_START"
  | "SERVO_HOLD_RENEW"
  | "SERVO_CANCEL";

/** A movement command as the camera screen builds it; sent unchanged. */
export interface ServoCommand {
  controllerId: 4;
  kind: ServoCommandKind;
  mode: "LIVE";
  [member: string]: unknown;
}

export interface ServoCommandReceipt {
  status: string;
  decisionAt: string;
  durationMs?: number;
  /** Set when the controller follows the command's outcome in its relative-jog status. */
  commandId?: string | null;
  reasonCode?: string | null;
  /** Hold-to-move answers: the hold's id, its sequence and the renewal interval. */
  holdId?: string | null;
  holdSeq?: number;
  renewIntervalMs?: number;
  [member: string]: unknown;
}

/** What the servo client needs of its controller client. */
export interface ServoTransport {
  request<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
}

export interface ServoClient {
  status(): Promise<ServoObservation>;
  command(command: ServoCommand): Promise<ServoCommandReceipt>;
}

const isInteger = (value: unknown): value is number => Number.isInteger(value);

export function isMotionTicket(value: unknown): value is string {
  return typeof value === "string" && MOTION_TICKET.test(value);
}

function isValidAxis(axis: unknown): boolean {
  if (!isRecord(axis)) return false;
  const { minDeg, maxDeg, homeDeg, speedDegPerSecond, minPulseUs, maxPulseUs, frequencyHz } = axis;
  if (![minDeg, maxDeg, homeDeg, speedDegPerSecond, minPulseUs, maxPulseUs, frequencyHz].every(isFiniteNumber)) return false;
  const n = axis as ServoAxisConfig;
  return (
    n.minDeg >= 0 &&
    n.minDeg < n.maxDeg &&
    n.maxDeg <= 180 &&
    n.minDeg <= n.homeDeg &&
    n.homeDeg <= n.maxDeg &&
    n.speedDegPerSecond > 0 &&
    n.minPulseUs > 0 &&
    n.minPulseUs < n.maxPulseUs &&
    n.frequencyHz > 0
  );
}

function isValidCore(value: unknown): boolean {
  if (!isRecord(value) || value.controllerId !== 4) return false;
  const { configuration, controller, readiness } = value;
  return (
    isRecord(configuration) &&
    isInteger(configuration.revision) &&
    configuration.revision >= 0 &&
    isRecord(configuration.servo) &&
    typeof configuration.servo.enabled === "boolean" &&
    isValidAxis(configuration.servo.pan) &&
    isValidAxis(configuration.servo.tilt) &&
    isRecord(controller) &&
    typeof controller.expectedDigest === "string" &&
    DIGEST.test(controller.expectedDigest) &&
    isRecord(controller.reportEvidence) &&
    typeof controller.reportEvidence.accepted === "boolean" &&
    (value.beforeObservationMs === undefined || (isInteger(value.beforeObservationMs) && value.beforeObservationMs >= 0)) &&
    (value.motionTicket === undefined || value.motionTicket === null || isMotionTicket(value.motionTicket)) &&
    isRecord(readiness) &&
    typeof readiness.state === "string" &&
    typeof readiness.reason === "string"
  );
}

function isValidReport(controller: Record<string, unknown>): boolean {
  if (!Object.hasOwn(controller, "report")) return false;
  const report = controller.report;
  if (report === null) return true;
  const degrees = (n: unknown) => n === null || isFiniteNumber(n);
  return (
    isRecord(report) &&
    typeof report.profileDigest === "string" &&
    typeof report.state === "string" &&
    typeof report.servoEnabled === "boolean" &&
    typeof report.servoMoving === "boolean" &&
    typeof report.pwmAttached === "boolean" &&
    Object.hasOwn(report, "commandedPanDeg") &&
    degrees(report.commandedPanDeg) &&
    Object.hasOwn(report, "commandedTiltDeg") &&
    degrees(report.commandedTiltDeg) &&
    report.physicalPosition === "UNKNOWN"
  );
}

function isValidRelativeJog(jog: unknown): boolean {
  if (jog === undefined) return true;
  return (
    isRecord(jog) &&
    jog.version === 1 &&
    typeof jog.connected === "boolean" &&
    (jog.degreeIncrementVersion === undefined || jog.degreeIncrementVersion === 2) &&
    (jog.continuousHoldVersion === undefined || jog.continuousHoldVersion === 1) &&
    typeof jog.state === "string" &&
    JOG_STATES.has(jog.state) &&
    typeof jog.reason === "string" &&
    Object.hasOwn(jog, "commandId") &&
    (jog.commandId === null || typeof jog.commandId === "string") &&
    Object.hasOwn(jog, "ticket") &&
    (jog.ticket === null || isMotionTicket(jog.ticket))
  );
}

/**
 * Checks the servo status in three stages, each failing with its own
 * sentence: the status itself, the controller's report, the relative-jog
 * protocol.
 */
export function validateServoStatus(value: unknown): ServoStatus {
  if (!isValidCore(value)) throw new Error(SERVO_FEEDBACK_MESSAGE);
  const status = value as Record<string, unknown> & { controller: Record<string, unknown> };
  if (!isValidReport(status.controller)) throw new Error(SERVO_REPORT_MESSAGE);
  if (!isValidRelativeJog(status.relativeJog)) throw new Error(RELATIVE_JOG_MESSAGE);
  return value as ServoStatus;
}

/** Checks a command answer; an answer without a known outcome or duration fails. */
export function validateServoCommandReceipt(value: unknown): ServoCommandReceipt {
  if (!isRecord(value) || typeof value.status !== "string" || !Number.isFinite(parseDate(value.decisionAt))) {
    throw new Error(COMMAND_OUTCOME_UNKNOWN_MESSAGE);
  }
  const duration = value.durationMs;
  if (duration !== undefined && !(isInteger(duration) && duration >= MIN_DURATION_MS && duration <= MAX_DURATION_MS)) {
    throw new Error(COMMAND_DURATION_UNKNOWN_MESSAGE);
  }
  return value as ServoCommandReceipt;
}

export function createServoClient(transport: ServoTransport): ServoClient {
  return {
    async status() {
      const requestStartedMs = performance.now();
      const answer = await transport.request<unknown>("GET", SERVO_STATUS_PATH);
      return { requestStartedMs, status: validateServoStatus(answer) };
    },
    async command(command) {
      return validateServoCommandReceipt(await transport.request<unknown>("POST", SERVO_COMMANDS_PATH, command));
    },
  };
}
