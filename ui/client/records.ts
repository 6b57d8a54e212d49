// The controller's records as this client hands them to the screens. Records
// marked "as sent" are passed on unchecked; the others passed the client's
// answer checks.

// The contract records (alerts, safety state, readings, feeding events and
// the rest) are defined once, with the message contract.
import type { Alert, SensorReading, SystemState } from "../contracts/types";

export type * from "../contracts/types";

/**
 * A reading of the current-readings answer: the contract's record, but
 * unchecked, and it may carry further members (such as `operationalState`
 * and `enabled`).
 */
export type CurrentReading = SensorReading & {
  operationalState?: string;
  enabled?: boolean;
  [member: string]: unknown;
};

/** One sensor's target band within a preset. */
export interface PresetSensorTarget {
  sensorId: string;
  targetMin: number;
  targetMax: number;
  enabled?: boolean;
  minimumEnabled?: boolean;
  maximumEnabled?: boolean;
}

/** A preset of the controller's preset list (as sent). */
export interface Preset {
  presetId: string;
  name: string;
  fishName: string;
  plantName: string;
  imageRef: string | null;
  sensorTargets: PresetSensorTarget[];
  ruleIds: string[];
  feederSchedule: PresetFeederSchedule[];
  [member: string]: unknown;
}

/** One feeding schedule a preset offers: how many feeds a day, and at what times and amounts. */
export interface PresetFeederSchedule {
  frequency?: FeedsPerDay;
  available?: boolean;
  meals?: ScheduledMeal[];
  [member: string]: unknown;
}

/** The controller's answer to a preset activation. */
export interface PresetActivation {
  activePresetId: string;
  activatedAt?: string;
  [member: string]: unknown;
}

/** The result of getDashboard. */
export interface Dashboard {
  system: SystemState;
  /**
   * The answer's readings: of a long answer, the last reading of each fixed
   * sensor and the first `DASHBOARD_READINGS_LIMIT` of the others.
   */
  readings: CurrentReading[];
  /** How many readings of other sensors the answer held past those; absent when none. */
  readingsLeftOut?: number;
  presets: Preset[];
  activePresetId: string | null;
  alerts: Alert[];
  feeder: null;
}

export type AlertDeliveryChannel = "IN_APP" | "PUSH" | "DESKTOP" | "SOUND";

/** Where an alert was delivered. */
export interface AlertDeliveryOptions {
  channels: AlertDeliveryChannel[];
  [member: string]: unknown;
}

/** Input of pairByPin. */
export interface PairingInput {
  challengeId?: string | null;
  pin: string;
  displayName: string;
}

/** Owner credentials, typed for one action and never kept. */
export interface OwnerCredentials {
  username: string;
  password: string;
}

/** A checked sensor history item. */
export type SensorHistoryItem = SensorReading;

/** A checked actuator command history item. */
export interface ActuatorHistoryItem {
  attemptId: string;
  commandId: string;
  actuatorId: string;
  controllerId: 1 | 2 | 3 | 4 | 5;
  status:
    | "REQUESTED"
    | "ACKNOWLEDGED"
    | "REJECTED"
    | "SUCCEEDED"
    | "FAILED"
    | "UNREACHABLE"
    | "TIMED_OUT"
    | "OUTCOME_UNKNOWN"
    | "CANCELLED";
  requestedAt: string;
  completedAt: string | null;
  [member: string]: unknown;
}

/** A checked page of history items or export jobs. */
export interface HistoryPage<T> {
  items: T[];
  page: number;
  pageSize: number;
  totalItems: number;
  totalPages: number;
}

/** The feeds-per-day profiles a preset's feeding schedule may offer. */
export type FeedsPerDay = 2 | 3 | 4;

/** One feed of a schedule profile: a HH:MM time in the feeder's time zone and its amount. */
export interface ScheduledMeal {
  timeOfDay: string;
  grams: number;
  [member: string]: unknown;
}

export interface ScheduleProfile {
  available: boolean;
  meals: ScheduledMeal[];
  [member: string]: unknown;
}

/** The feeding schedule in force: the active preset's managed one, or the feeder settings' time. */
export interface PresetSchedule {
  managed: boolean;
  enabled: boolean;
  frequency: FeedsPerDay | null;
  presetId: string;
  presetRevision: number;
  selectionRevision: number;
  presetName: string;
  setupComplete: boolean;
  settingsScheduleAvailable: boolean;
  profiles: Partial<Record<FeedsPerDay, ScheduleProfile>>;
  [member: string]: unknown;
}

export type FoodWeightStatus =
  | "READY"
  | "UNSTABLE"
  | "STALE"
  | "DISCONNECTED"
  | "CALIBRATION_REQUIRED"
  | "CALIBRATING"
  | "UNAVAILABLE";

/** The load cell's view of the food left in the feeder; the grams travel beside it. */
export interface FoodWeight {
  status: FoodWeightStatus | string;
  capturedAtMs: number | null;
  validForMs: number | null;
  /** "OWNER_CALIBRATED" when the owner calibrated the load cell's display. */
  calibration?: string;
  [member: string]: unknown;
}

export type StepperRunState = "READY" | "ACCEPTED" | "RUNNING" | "STOPPING" | "UNKNOWN" | "UNAVAILABLE";

/** The stepper driver's readiness as the controller reports it. */
export interface StepperRun {
  /** One of `StepperRunState` from a current controller; passed on as sent. */
  state: StepperRunState | (string & NonNullable<unknown>);
  reason: string;
  [member: string]: unknown;
}
