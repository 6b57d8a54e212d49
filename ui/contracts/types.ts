// The records and realtime messages of the message contract, as TypeScript
// types. The JSON Schema documents under ./v1 are the authority; the generated
// validators check values against them, and these types describe what a
// value that passed looks like. Decimal sequence numbers and versions stay
// texts: they exceed the safe integer range.

/** Decimal text from 1 to 18446744073709551615, no sign, no leading zero. */
export type DecimalSequence = string;
/** RFC 3339 date-time with an offset. */
export type Timestamp = string;
/** "sha256:" followed by 64 lower-case hexadecimal digits. */
export type ConfigurationRevision = string;
export type ControllerId = 1 | 2 | 3 | 4 | 5;
export type SensorQuality = "valid" | "stale" | "invalid" | "offline";
export type RawSemanticsId = "ds18b20_degC_v1" | "esp32_adc_pin_volts_v1" | "jsn_sr04t_distance_cm_v1";
export type RawUnit = "degC" | "V" | "cm";

export interface SafetyReason {
  reasonId: string;
  code: string;
  source: string;
  contribution: "WARNING" | "EMERGENCY";
  active: boolean;
  latching: boolean;
  summary: string;
  firstRaisedAt: Timestamp;
  lastObservedAt: Timestamp;
  clearedAt: Timestamp | null;
}

export interface ControllerHealth {
  controllerId: ControllerId;
  health: "UNKNOWN" | "HEALTHY" | "DEGRADED" | "OFFLINE";
  heartbeatAgeMs: number | null;
  controllerBootId: string | null;
  reconciliationState: "UNSYNCHRONIZED" | "RECONCILING" | "SYNCHRONIZED";
}

/** The controller's canonical safety state. */
export interface SystemState {
  stateVersion: string;
  safetyLevel: "NORMAL" | "WARNING" | "EMERGENCY";
  emergencyPhase: "NONE" | "ACTIVE_FAULT" | "FAULT_CLEARED_RESET_REQUIRED";
  automationLocked: boolean;
  configurationRevision: ConfigurationRevision;
  reasons: SafetyReason[];
  /** Exactly five entries, one per node controller. */
  controllerHealth: ControllerHealth[];
  lastTransitionAt: Timestamp;
}

export type SlotLogicalState = "OFF" | "ON" | "UNKNOWN";

/** The safety isolation valve. */
export interface ValveState {
  requestedAction: "NONE" | "OPEN_REQUESTED" | "CLOSE_REQUESTED" | "STOP_REQUESTED";
  openSlotLogicalState: SlotLogicalState;
  closeSlotLogicalState: SlotLogicalState;
  lastCommandStatus:
    | "NONE"
    | "REQUESTED"
    | "ACKNOWLEDGED"
    | "REJECTED"
    | "FAILED"
    | "UNREACHABLE"
    | "TIMED_OUT"
    | "OUTCOME_UNKNOWN";
  physicalPosition: "UNKNOWN" | "MOVING" | "OPEN" | "CLOSED" | "FAULT";
  feedbackVerified: boolean;
  feedbackEvidenceId: string | null;
}

/** The owner's display correction of one reading; never used for automation. */
export interface ManualDisplay {
  value: number | null;
  unit: string;
  label: "Owner-Calibrated / Unverified";
  definitionId: string;
  selectionId: string;
  slope: number;
  offset: number;
  inputUnit: string;
  rawSemanticsId: string;
  reason: string | null;
  automationEligible: false;
}

export type InterpretationStatus =
  | "LEGACY_UNVERSIONED"
  | "RAW_ONLY"
  | "CALIBRATED"
  | "AMBIGUOUS_PROVENANCE"
  | "DEPENDENCY_STALE"
  | "INVALID"
  | "NATIVE_ENGINEERING";

/** One sensor reading. */
export interface SensorReading {
  sensorId: string;
  timestamp: Timestamp;
  rawValue: number;
  calibratedValue: number | null;
  rollingAverage5: number | null;
  quality: SensorQuality;
  automationEligible?: boolean;
  rawSemanticsId?: RawSemanticsId | null;
  rawUnit?: RawUnit | null;
  calibratedUnit?: string | null;
  calibrationActivationId?: string | null;
  calibrationRevision?: ConfigurationRevision | null;
  appliedConfigurationRevision?: ConfigurationRevision | null;
  acquisitionSemanticsId?: RawSemanticsId | null;
  controllerBootId?: string | null;
  controllerSequence?: DecimalSequence | null;
  interpretationStatus?: InterpretationStatus;
  manualDisplay?: ManualDisplay;
}

export type AlertCategory = "SAFETY" | "CONTROLLER" | "SENSOR" | "FEEDER" | "CAMERA" | "SYSTEM" | "SECURITY";
export type AlertSeverity = "INFO" | "WARNING" | "CRITICAL" | "EMERGENCY";

/** One alert of the controller. */
export interface Alert {
  alertId: string;
  category: AlertCategory;
  severity: AlertSeverity;
  state: "new" | "acknowledged" | "resolved";
  source: string;
  message: string;
  raisedAt: Timestamp;
  acknowledgedAt: Timestamp | null;
  resolvedAt: Timestamp | null;
  acknowledgedBy: string | null;
  linkedReasonId: string | null;
  linkedRecordingId: string | null;
  notificationScope?: "CONTROL_ADMIN_CONNECTIVITY_ONLY";
}

/** The result of a controller command, acknowledgement or terminal. */
export type CommandResult = {
  schemaVersion: "1.0";
  resultId: string;
  commandId: string;
  authorityEpoch: string;
  controllerBootId: string;
  configurationRevision: ConfigurationRevision;
  sequence: string;
  reasonCode: string;
  occurredAt: Timestamp;
  logicalState: Record<string, unknown>;
} & (
  | { phase: "ACKNOWLEDGEMENT"; status: "ACKNOWLEDGED" | "REJECTED" }
  | { phase: "TERMINAL"; status: "SUCCEEDED" | "FAILED" | "TIMED_OUT" | "OUTCOME_UNKNOWN" | "CANCELLED" }
);

/** One feeding of the feeder. */
export interface FeedingEvent {
  eventId: string;
  requestedGrams: number;
  preWeightGrams: number | null;
  postWeightGrams: number | null;
  estimatedActualGrams: number | null;
  calibrationErrorGrams: number | null;
  status: "scheduled" | "running" | "verified" | "possible_jam" | "failed" | "cancelled";
  startedAt: Timestamp;
  completedAt: Timestamp | null;
}

/** A saved camera position. */
export interface CameraPosition {
  positionId: string;
  name: string;
  panValue: number;
  tiltValue: number;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface CameraEventPayload {
  available: boolean;
  /** Legacy wire field; recording is not supported. Live monitoring only. */
  recordingState: "IDLE" | "UNAVAILABLE";
  position: CameraPosition | null;
}

export interface SystemEventPayload {
  kind: "STORAGE_STATUS" | "NETWORK_STATUS" | "SERVICE_STATUS" | "CONFIGURATION_REVISION_CHANGED";
  detailCode: string;
  summary: string;
}

/** The full state at the start of a stream. */
export interface SnapshotMessage {
  type: "SNAPSHOT";
  streamEpoch: string;
  eventSequence: DecimalSequence;
  state: SystemState;
  valve: ValveState;
  readings: SensorReading[];
  issuedAt: Timestamp;
}

/** The payload record of each event category. */
export interface EventPayloads {
  SAFETY_TRANSITION: SystemState;
  CONTROLLER_HEALTH: ControllerHealth;
  SENSOR_READING: SensorReading;
  ALERT: Alert;
  ACTUATOR_RESULT: CommandResult;
  FEEDER: FeedingEvent;
  CAMERA: CameraEventPayload;
  SYSTEM: SystemEventPayload;
}

export type EventCategory = keyof EventPayloads;

/** One change, numbered within its stream. */
export type EventMessage = {
  [C in EventCategory]: {
    type: "EVENT";
    streamEpoch: string;
    eventSequence: DecimalSequence;
    category: C;
    payload: EventPayloads[C];
    occurredAt: Timestamp;
  };
}[EventCategory];

export interface ResyncRequiredMessage {
  type: "RESYNC_REQUIRED";
  streamEpoch: string;
  reason: "SEQUENCE_GAP" | "STREAM_EPOCH_CHANGED" | "SESSION_EXPIRED" | "AUTHORIZATION_CHANGED";
  expectedSequence: DecimalSequence;
}

export interface ErrorMessage {
  type: "ERROR";
  streamEpoch: string;
  code: string;
  detail: string;
  correlationId: string;
}

export type ServerMessage = SnapshotMessage | EventMessage | ResyncRequiredMessage | ErrorMessage;

/** The one message the client sends, once per socket. */
export interface SubscribeMessage {
  type: "SUBSCRIBE";
  channels: ["SAFETY", "SENSORS", "ALERTS", "ACTUATORS", "FEEDER", "CAMERA"];
  streamEpoch: null;
  resumeAfterSequence: null;
}
