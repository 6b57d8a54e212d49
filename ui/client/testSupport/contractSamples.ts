// Valid contract records and realtime messages for tests; each builder takes
// overrides so a table can break one member at a time.
import { alert, uuid } from "./samples";

type Fields = Record<string, unknown>;

export const EPOCH = "5d1c0b6e-2f3a-4b5c-8d9e-0a1b2c3d4e5f";
export const OTHER_EPOCH = "9e8d7c6b-5a49-4837-a625-14f3e2d1c0b9";
export const REVISION = `sha256:${"ab12".repeat(16)}`;
export const MAX_SEQUENCE = "18446744073709551615";

export function controllerHealth(overrides: Fields = {}): Fields {
  return {
    controllerId: 1,
    health: "HEALTHY",
    heartbeatAgeMs: 850,
    controllerBootId: uuid(900),
    reconciliationState: "SYNCHRONIZED",
    ...overrides,
  };
}

export function safetyReason(overrides: Fields = {}): Fields {
  return {
    reasonId: uuid(700),
    code: "STORAGE_LEVEL_LOW",
    source: "sensor/jsn_sr04t_3",
    contribution: "WARNING",
    active: true,
    latching: false,
    summary: "Storage tank water is below its refill mark.",
    firstRaisedAt: "2026-12-13T07:18:00Z",
    lastObservedAt: "2026-12-13T07:59:30Z",
    clearedAt: null,
    ...overrides,
  };
}

export function systemState(overrides: Fields = {}): Fields {
  return {
    stateVersion: "1842",
    safetyLevel: "WARNING",
    emergencyPhase: "NONE",
    automationLocked: false,
    configurationRevision: REVISION,
    reasons: [safetyReason()],
    controllerHealth: [1, 2, 3, 4, 5].map((controllerId) => controllerHealth({ controllerId })),
    lastTransitionAt: "2026-12-13T07:18:00Z",
    ...overrides,
  };
}

export function valveState(overrides: Fields = {}): Fields {
  return {
    requestedAction: "NONE",
    openSlotLogicalState: "OFF",
    closeSlotLogicalState: "OFF",
    lastCommandStatus: "ACKNOWLEDGED",
    physicalPosition: "OPEN",
    feedbackVerified: true,
    feedbackEvidenceId: uuid(800),
    ...overrides,
  };
}

export function manualDisplay(overrides: Fields = {}): Fields {
  return {
    value: 7.1,
    unit: "pH",
    label: "Owner-Calibrated / Unverified",
    definitionId: "ph-owner-1",
    selectionId: "sel-1",
    slope: -5.7,
    offset: 21.35,
    inputUnit: "V",
    rawSemanticsId: "esp32_adc_pin_volts_v1",
    reason: null,
    automationEligible: false,
    ...overrides,
  };
}

export function sensorReading(overrides: Fields = {}): Fields {
  return {
    sensorId: "ds18b20_1",
    timestamp: "2026-12-13T08:00:00.250Z",
    rawValue: 26.44,
    calibratedValue: 26.4,
    rollingAverage5: 26.38,
    quality: "valid",
    rawSemanticsId: "ds18b20_degC_v1",
    rawUnit: "degC",
    calibratedUnit: "degC",
    interpretationStatus: "CALIBRATED",
    ...overrides,
  };
}

export function commandResult(overrides: Fields = {}): Fields {
  return {
    schemaVersion: "1.0",
    resultId: uuid(600),
    commandId: uuid(601),
    authorityEpoch: uuid(602),
    controllerBootId: uuid(603),
    configurationRevision: REVISION,
    sequence: "77",
    phase: "TERMINAL",
    status: "SUCCEEDED",
    reasonCode: "OK",
    occurredAt: "2026-12-13T08:00:01Z",
    logicalState: { heater: "ON" },
    ...overrides,
  };
}

export function feedingEvent(overrides: Fields = {}): Fields {
  return {
    eventId: uuid(500),
    requestedGrams: 12.5,
    preWeightGrams: 840.2,
    postWeightGrams: 828.1,
    estimatedActualGrams: 12.1,
    calibrationErrorGrams: -0.4,
    status: "verified",
    startedAt: "2026-12-13T07:00:00Z",
    completedAt: "2026-12-13T07:00:20Z",
    ...overrides,
  };
}

export function cameraPosition(overrides: Fields = {}): Fields {
  return {
    positionId: uuid(400),
    name: "Feeding corner",
    panValue: 42.5,
    tiltValue: -10,
    createdAt: "2026-12-01T10:00:00Z",
    updatedAt: "2026-12-10T10:00:00Z",
    ...overrides,
  };
}

export function snapshot(overrides: Fields = {}): Fields {
  return {
    type: "SNAPSHOT",
    streamEpoch: EPOCH,
    eventSequence: "41",
    state: systemState(),
    valve: valveState(),
    readings: [sensorReading(), sensorReading({ sensorId: "ph_4502c", rawUnit: "V", rawSemanticsId: "esp32_adc_pin_volts_v1" })],
    issuedAt: "2026-12-13T08:00:00Z",
    ...overrides,
  };
}

/** A valid payload of each event category. */
export const CATEGORY_PAYLOADS: Record<string, () => Fields> = {
  SAFETY_TRANSITION: () => systemState(),
  CONTROLLER_HEALTH: () => controllerHealth({ controllerId: 3, health: "DEGRADED" }),
  SENSOR_READING: () => sensorReading(),
  ALERT: () => alert(),
  ACTUATOR_RESULT: () => commandResult(),
  FEEDER: () => feedingEvent(),
  CAMERA: () => ({ available: true, recordingState: "IDLE", position: cameraPosition() }),
  SYSTEM: () => ({ kind: "STORAGE_STATUS", detailCode: "DISK_OK", summary: "Storage healthy." }),
};

export function event(sequence: string | number = "42", overrides: Fields = {}): Fields {
  return {
    type: "EVENT",
    streamEpoch: EPOCH,
    eventSequence: String(sequence),
    category: "SENSOR_READING",
    payload: sensorReading(),
    occurredAt: "2026-12-13T08:00:02Z",
    ...overrides,
  };
}

export function resyncRequired(overrides: Fields = {}): Fields {
  return { type: "RESYNC_REQUIRED", streamEpoch: EPOCH, reason: "SEQUENCE_GAP", expectedSequence: "42", ...overrides };
}

export function errorMessage(overrides: Fields = {}): Fields {
  return { type: "ERROR", streamEpoch: EPOCH, code: "STREAM_FAILED", detail: "Publisher restarted.", correlationId: uuid(300), ...overrides };
}

/** A text of n code points, each outside the Basic Multilingual Plane (two UTF-16 units). */
export function astral(n: number): string {
  return "\u{1F41F}".repeat(n);
}
