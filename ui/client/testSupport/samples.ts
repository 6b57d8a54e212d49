// Realistic controller records for tests.
export const ALERT_ID = "3f2b8c1e-4a5d-4e6f-8a7b-9c0d1e2f3a4b";
export const DEVICE_ID = "0b6c2d4e-8f10-4a12-9b14-c16d18e20f22";

export function alert(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    alertId: ALERT_ID,
    category: "SENSOR",
    severity: "WARNING",
    state: "new",
    source: "sensor/tank_temp",
    message: "Tank temperature above target.",
    raisedAt: "2026-12-13T08:00:00Z",
    acknowledgedAt: null,
    acknowledgedBy: null,
    resolvedAt: null,
    linkedReasonId: null,
    linkedRecordingId: null,
    ...overrides,
  };
}

export function uuid(n: number): string {
  return `00000000-0000-4000-8000-${n.toString(16).padStart(12, "0")}`;
}

/** A feed receipt as the controller writes it. */
export function feedReceipt(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    executionId: "5d0e7a3c-1b2f-4c8d-9e0a-112233445566",
    status: "running",
    source: "MANUAL",
    measuredGrams: null,
    requestedGrams: 12.5,
    estimatedGrams: 12.48,
    reason: "Feeding in progress.",
    stopConfirmed: false,
    startedAt: "2026-12-13T08:00:00.000Z",
    completedAt: null,
    requiredPulses: 500,
    emittedPulses: 120,
    progressPercent: 24,
    ...overrides,
  };
}

export function completedFeedReceipt(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return feedReceipt({
    status: "completed",
    reason: "Feed completed.",
    stopConfirmed: true,
    completedAt: "2026-12-13T08:00:09.000Z",
    emittedPulses: 500,
    progressPercent: 100,
    ...overrides,
  });
}

export function feederStatus(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: 2,
    measuredAccuracyVerified: false,
    available: true,
    reason: "Ready.",
    configuration: { revision: 7, calibrationGrams: 10, calibrationPulses: 400, defaultGrams: 12.5, scheduledEnabled: true },
    pulsesPerGram: 40,
    execution: null,
    stepperRun: { state: "READY", reason: "Idle." },
    ...overrides,
  };
}

/** A feed preview that passes every check (12.5 g at 40 pulses a gram). */
export function feedPreview(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    revision: 7,
    requestedGrams: 12.5,
    estimatedGrams: 12.5,
    pulsesPerGram: 40,
    requiredPulses: 500,
    estimatedMotionMs: 9000,
    rounding: "HALF_UP_NEAREST_PULSE",
    measuredGrams: null,
    ...overrides,
  };
}

export function servoAxis(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    minDeg: 10,
    maxDeg: 170,
    homeDeg: 90,
    speedDegPerSecond: 60,
    minPulseUs: 500,
    maxPulseUs: 2500,
    frequencyHz: 50,
    ...overrides,
  };
}

export const MOTION_TICKET = `1734076800123.${"ab".repeat(32)}`;

/** A servo status that passes every check. */
export function servoStatus(): Record<string, unknown> {
  return {
    controllerId: 4,
    configuration: { revision: 3, servo: { enabled: true, pan: servoAxis(), tilt: servoAxis({ minDeg: 30, maxDeg: 150 }) } },
    controller: {
      expectedDigest: "0123456789abcdef".repeat(4),
      report: {
        profileDigest: "0123456789abcdef".repeat(4),
        state: "READY",
        servoEnabled: true,
        servoMoving: false,
        pwmAttached: true,
        commandedPanDeg: 90,
        commandedTiltDeg: null,
        physicalPosition: "UNKNOWN",
      },
      reportEvidence: { accepted: true, maximumAgeMs: 5000, receivedAgeMs: 120, reportedAgeMs: 140, reportedAt: "2026-12-13T08:00:00Z" },
    },
    beforeObservationMs: 40,
    motionTicket: MOTION_TICKET,
    readiness: { state: "READY", reason: "Servos ready." },
    relativeJog: {
      version: 1,
      connected: true,
      degreeIncrementVersion: 2,
      continuousHoldVersion: 1,
      state: "READY",
      reason: "Ready.",
      commandId: null,
      ticket: MOTION_TICKET,
    },
  };
}
