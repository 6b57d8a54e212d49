// A small, sound servo observation for the camera tests; each test overrides what it needs.
import type { RelativeJogStatus, ServoObservation, ServoStatus } from "../../../client/servo";

export const DIGEST = "a".repeat(64);
export const TICKET = `12.${"b".repeat(64)}`;

const axis = (over: Partial<Record<string, number>> = {}) => ({
  minDeg: 0,
  maxDeg: 180,
  homeDeg: 90,
  speedDegPerSecond: 60,
  minPulseUs: 500,
  maxPulseUs: 2500,
  frequencyHz: 50,
  ...over,
});

export interface ObservationOptions {
  requestStartedMs?: number;
  status?: Partial<ServoStatus>;
  report?: Partial<NonNullable<ServoStatus["controller"]["report"]>> | null;
  evidence?: Partial<ServoStatus["controller"]["reportEvidence"]>;
  pan?: Partial<Record<string, number>>;
  tilt?: Partial<Record<string, number>>;
  servoEnabled?: boolean;
}

export function observation(options: ObservationOptions = {}): ServoObservation {
  const report =
    options.report === null
      ? null
      : {
          profileDigest: DIGEST,
          state: "IDLE",
          servoEnabled: true,
          servoMoving: false,
          pwmAttached: false,
          commandedPanDeg: 90,
          commandedTiltDeg: 90,
          physicalPosition: "UNKNOWN" as const,
          ...options.report,
        };
  return {
    requestStartedMs: options.requestStartedMs ?? 0,
    status: {
      controllerId: 4,
      configuration: {
        revision: 1,
        servo: { enabled: options.servoEnabled ?? true, pan: axis(options.pan), tilt: axis(options.tilt) },
      },
      controller: {
        expectedDigest: DIGEST,
        report,
        reportEvidence: { accepted: true, maximumAgeMs: 3000, receivedAgeMs: 0, reportedAgeMs: 0, reportedAt: "2026-01-01T00:00:00Z", ...options.evidence },
      },
      motionTicket: TICKET,
      readiness: { state: "READY", reason: "" },
      ...options.status,
    },
  };
}

/** A controller's relative jog that offers holds and degree steps and is ready to move. */
export function readyRelativeJog(over: Partial<RelativeJogStatus> = {}): RelativeJogStatus {
  return {
    version: 1,
    connected: true,
    continuousHoldVersion: 1,
    degreeIncrementVersion: 2,
    state: "READY",
    reason: "",
    commandId: null,
    ticket: TICKET,
    ...over,
  };
}
