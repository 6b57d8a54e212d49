// Realistic controller data: the installation's sensors, rules, presets,
// actuators and alerts, and deterministic history over any time range.
import { createHash, randomInt, randomUUID } from "node:crypto";

/** A deterministic version-4 UUID derived from a text, so history pages are stable. */
export function stableUuid(text) {
  const hex = createHash("sha256").update(text).digest("hex");
  const variant = ((parseInt(hex[16], 16) & 0x3) | 0x8).toString(16);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-${variant}${hex.slice(17, 20)}-${hex.slice(20, 32)}`;
}

export const CONFIGURATION_REVISION = `sha256:${createHash("sha256").update("kestrelvane-sim-configuration-1").digest("hex")}`;

const DS18B20 = "ds18b20_degC_v1";
const JSN_SR04T = "jsn_sr04t_distance_cm_v1";
const ADC_VOLTS = "esp32_adc_pin_volts_v1";

/**
 * The installation's sensors and how each one's value is established, as the
 * controller reports it:
 * - `native`: a defined measurement (DS18B20 degrees, JSN-SR04T centimetres),
 *   reported with the node's boot id, the applied configuration and a sequence;
 * - `calibrated`: a raw input with a saved, verified calibration;
 * - `owner`: a raw input shown through the owner's unverified display
 *   correction (slope × raw + offset, never used for automation);
 * - `raw`: a raw input without calibration;
 * - `legacy`: a channel of an old node firmware that reports no provenance.
 * `nodeId` is the node controller that samples it.
 */
export const SENSORS = [
  { sensorId: "ds18b20_1", nodeId: 1, kind: "native", semantics: DS18B20, rawUnit: "degC", base: 26.4, swing: 0.6 },
  { sensorId: "ds18b20_2", nodeId: 1, kind: "native", semantics: DS18B20, rawUnit: "degC", base: 23.1, swing: 0.9 },
  { sensorId: "jsn_sr04t_1", nodeId: 3, kind: "native", semantics: JSN_SR04T, rawUnit: "cm", base: 42.0, swing: 1.5 },
  { sensorId: "jsn_sr04t_2", nodeId: 3, kind: "native", semantics: JSN_SR04T, rawUnit: "cm", base: 22.5, swing: 1.0 },
  { sensorId: "jsn_sr04t_3", nodeId: 3, kind: "native", semantics: JSN_SR04T, rawUnit: "cm", base: 96.0, swing: 2.0 },
  { sensorId: "ph_4502c", nodeId: 2, kind: "calibrated", semantics: ADC_VOLTS, rawUnit: "V", base: 2.52, swing: 0.05, scale: (v) => 7 + (2.5 - v) * 5.7, unit: "pH" },
  { sensorId: "dissolved_oxygen", nodeId: 2, kind: "owner", semantics: ADC_VOLTS, rawUnit: "V", base: 1.41, swing: 0.08, slope: 4.9, offset: 0.15, unit: "mg/L" },
  { sensorId: "tds_1", nodeId: 2, kind: "raw", semantics: ADC_VOLTS, rawUnit: "V", base: 0.92, swing: 0.04 },
  { sensorId: "tds_2", nodeId: 2, kind: "legacy", semantics: null, rawUnit: "V", base: 0.88, swing: 0.04 },
  { sensorId: "mq137", nodeId: 4, kind: "raw", semantics: ADC_VOLTS, rawUnit: "V", base: 0.31, swing: 0.03 },
  { sensorId: "ec", nodeId: 5, kind: "calibrated", semantics: null, rawUnit: null, base: 640, swing: 25, scale: (v) => v, unit: "uS/cm" },
  { sensorId: "turbidity", nodeId: 5, kind: "calibrated", semantics: null, rawUnit: null, base: 12.5, swing: 2.5, scale: (v) => v, unit: "NTU" },
];

/** Interpretation status of each kind of channel. */
const STATUS_OF_KIND = {
  native: "NATIVE_ENGINEERING",
  calibrated: "CALIBRATED",
  owner: "RAW_ONLY",
  raw: "RAW_ONLY",
  legacy: "LEGACY_UNVERSIONED",
  ambiguous: "AMBIGUOUS_PROVENANCE",
  "dependency-stale": "DEPENDENCY_STALE",
  invalid: "INVALID",
};
export const SENSOR_KINDS = Object.keys(STATUS_OF_KIND);

/** What a sensor reports when it cannot measure (a DS18B20 reads -127 °C without a probe). */
const INVALID_RAW = { degC: -127, cm: 0, V: 3.3 };

/** The sensors' sampling period, and the spacing of their history. */
export const SENSOR_SAMPLE_MS = 5_000;

function wave(sensor, atMs) {
  const phase = (atMs / 3_600_000) * Math.PI * 2 + sensor.sensorId.length;
  // A slow daily swing with a little short-term ripple, so a two-minute
  // window shows movement.
  const ripple = Math.sin(atMs / 9_000 + sensor.sensorId.length) * sensor.swing * 0.08;
  return Math.round((sensor.base + Math.sin(phase) * sensor.swing + ripple) * 1000) / 1000;
}

/**
 * One reading of a sensor at a time (ms), as the controller's record has it.
 * `condition` may set the `quality` ("valid", "stale", "invalid", "offline")
 * and the `kind` (see STATUS_OF_KIND) for this reading.
 */
export function readingAt(sensor, atMs, condition = {}) {
  const kind = condition.kind ?? sensor.kind;
  const quality = condition.quality ?? "valid";
  const rawValue = quality === "invalid" ? (INVALID_RAW[sensor.rawUnit] ?? -1) : wave(sensor, atMs);
  const provenance = kind !== "legacy";
  const semantics = provenance ? sensor.semantics : null;
  let calibratedValue = null;
  let calibratedUnit = null;
  if (kind === "native") {
    calibratedValue = rawValue;
    calibratedUnit = sensor.rawUnit;
  } else if (kind === "calibrated" && sensor.scale) {
    calibratedValue = Math.round(sensor.scale(rawValue) * 100) / 100;
    calibratedUnit = sensor.unit;
  }
  const reading = {
    sensorId: sensor.sensorId,
    timestamp: new Date(atMs).toISOString(),
    rawValue,
    calibratedValue,
    rollingAverage5: calibratedValue,
    quality,
    automationEligible: (kind === "native" || kind === "calibrated") && quality === "valid",
    rawSemanticsId: semantics,
    rawUnit: sensor.rawUnit,
    calibratedUnit,
    calibrationActivationId: kind === "calibrated" ? stableUuid(`calibration-${sensor.sensorId}`) : null,
    calibrationRevision: kind === "calibrated" ? `sha256:${createHash("sha256").update(`calibration-${sensor.sensorId}`).digest("hex")}` : null,
    appliedConfigurationRevision: provenance ? CONFIGURATION_REVISION : null,
    acquisitionSemanticsId: semantics,
    controllerBootId: provenance ? stableUuid(`node-boot-${sensor.nodeId}`) : null,
    // The node numbers its samples; time in milliseconds keeps the numbers
    // rising across restarts of the simulator and alike in history.
    controllerSequence: provenance ? String(Math.max(1, Math.floor(atMs))) : null,
    interpretationStatus: STATUS_OF_KIND[kind],
  };
  if (kind === "owner") {
    // Plain double arithmetic, as the console checks it: the product rounded
    // to a double, then the offset added.
    const product = sensor.slope * rawValue;
    reading.manualDisplay = {
      value: product + sensor.offset,
      unit: sensor.unit,
      label: "Owner-Calibrated / Unverified",
      definitionId: stableUuid(`display-definition-${sensor.sensorId}`),
      selectionId: stableUuid(`display-selection-${sensor.sensorId}`),
      slope: sensor.slope,
      offset: sensor.offset,
      inputUnit: sensor.rawUnit,
      rawSemanticsId: sensor.semantics,
      reason: condition.displayReason ?? null,
      automationEligible: false,
    };
  }
  return reading;
}

/** The conditions the installation starts in: node 5's conductivity probe is switched off, its turbidity probe reads out of range. */
export function initialSensorConditions() {
  return {
    ec: { quality: "offline", enabled: false, operationalState: "INACTIVE" },
    turbidity: { quality: "invalid" },
  };
}

export function currentReadings(nowMs, conditions = {}) {
  return SENSORS.map((sensor, index) => readingAt(sensor, nowMs - 1_500 - index * 250, conditions[sensor.sensorId]));
}

/** The canonical safety state: one active storage warning, five healthy nodes. */
export function systemState(nowMs, stateVersion = "1842") {
  const at = (msAgo) => new Date(nowMs - msAgo).toISOString();
  return {
    stateVersion,
    safetyLevel: "WARNING",
    emergencyPhase: "NONE",
    automationLocked: false,
    configurationRevision: CONFIGURATION_REVISION,
    reasons: [
      {
        reasonId: stableUuid("reason-storage-low"),
        code: "STORAGE_LEVEL_LOW",
        source: "sensor/jsn_sr04t_3",
        contribution: "WARNING",
        active: true,
        latching: false,
        summary: "Storage tank water is below its refill mark.",
        firstRaisedAt: at(42 * 60_000),
        lastObservedAt: at(2_000),
        clearedAt: null,
      },
    ],
    controllerHealth: [1, 2, 3, 4, 5].map((controllerId) => controllerHealth(controllerId, nowMs)),
    lastTransitionAt: at(42 * 60_000),
  };
}

/** The health of one node controller. */
export function controllerHealth(controllerId, nowMs, health = "HEALTHY") {
  return {
    controllerId,
    health,
    heartbeatAgeMs: health === "OFFLINE" ? null : 400 + ((nowMs / 7 + controllerId * 131) % 600 | 0),
    controllerBootId: health === "OFFLINE" ? null : stableUuid(`node-boot-${controllerId}`),
    reconciliationState: health === "HEALTHY" ? "SYNCHRONIZED" : "RECONCILING",
  };
}

/** The safety isolation valve: open, confirmed by its feedback switch. */
export function valveState() {
  return {
    requestedAction: "NONE",
    openSlotLogicalState: "OFF",
    closeSlotLogicalState: "OFF",
    lastCommandStatus: "ACKNOWLEDGED",
    physicalPosition: "OPEN",
    feedbackVerified: true,
    feedbackEvidenceId: stableUuid("valve-feedback-open"),
  };
}

// Automation rules as the controller reports them: a priority, one trigger
// condition (a schedule, a threshold, or AND / OR groups of conditions that
// may nest) and a list of actions.
export const RULES = [
  {
    ruleId: stableUuid("rule-heater"),
    name: "Heater on below 25.5 °C",
    enabled: true,
    priority: 10,
    condition: { type: "THRESHOLD", sensorId: "ds18b20_1", operator: "<", value: 25.5 },
    actions: [{ command: "SET_ON", actuatorId: stableUuid("actuator-heater") }],
  },
  {
    ruleId: stableUuid("rule-aerator"),
    name: "Aerator boost on low oxygen at night",
    enabled: true,
    priority: 20,
    condition: {
      type: "OR",
      children: [
        {
          type: "AND",
          children: [
            { type: "THRESHOLD", sensorId: "dissolved_oxygen", operator: "<", value: 5 },
            { type: "SCHEDULE", timeWindow: { startTime: "20:00", endTime: "06:00" } },
          ],
        },
        { type: "THRESHOLD", sensorId: "dissolved_oxygen", operator: "<=", value: 3.5 },
      ],
    },
    actions: [
      { command: "SET_ON", actuatorId: stableUuid("actuator-aerator") },
      { command: "BOOST_AERATION", actuatorId: stableUuid("actuator-aerator") },
    ],
  },
  {
    ruleId: stableUuid("rule-refill"),
    name: "Refill storage tank",
    enabled: false,
    priority: 30,
    condition: { type: "THRESHOLD", sensorId: "jsn_sr04t_3", operator: ">=", value: 45 },
    actions: [{ command: "SET_ON", actuatorId: stableUuid("actuator-refill-valve") }],
  },
  {
    ruleId: stableUuid("rule-morning-feed"),
    name: "Morning feed",
    enabled: true,
    priority: 40,
    condition: { type: "SCHEDULE", timeWindow: { startTime: "08:00", endTime: "08:05" } },
    actions: [{ command: "FEED", grams: 6 }],
  },
  {
    ruleId: stableUuid("rule-ammonia-safe-state"),
    name: "Safe state on high ammonia",
    enabled: true,
    priority: 1,
    condition: {
      type: "AND",
      children: [
        { type: "THRESHOLD", sensorId: "mq137", operator: ">", value: 1 },
        { type: "THRESHOLD", sensorId: "ph_4502c", operator: ">", value: 7.8 },
      ],
    },
    actions: [{ command: "APPLY_SAFE_STATE" }, { command: "SET_OFF", actuatorId: stableUuid("actuator-pump") }],
  },
  {
    ruleId: stableUuid("rule-camera-home"),
    name: "Camera to feeding spot",
    enabled: false,
    priority: 50,
    condition: { type: "SCHEDULE" },
    actions: [],
  },
];

export const ACTUATORS = [
  { actuatorId: stableUuid("actuator-heater"), name: "Tank heater", controllerId: 1, kind: "RELAY", state: "OFF" },
  { actuatorId: stableUuid("actuator-aerator"), name: "Aerator", controllerId: 2, kind: "RELAY", state: "ON" },
  { actuatorId: stableUuid("actuator-pump"), name: "Grow-bed pump", controllerId: 2, kind: "RELAY", state: "ON" },
  { actuatorId: stableUuid("actuator-refill-valve"), name: "Refill valve", controllerId: 3, kind: "VALVE", state: "CLOSED" },
];

export const PRESET_IMAGE_REFS = {
  tilapia: `preset-image-${createHash("sha256").update("tilapia-lettuce").digest("hex")}.png`,
  trout: `preset-${stableUuid("trout-watercress")}.jpg`,
};

export const PRESETS = [
  {
    presetId: "tilapia-lettuce",
    name: "Tilapia & Lettuce",
    fishName: "Nile tilapia",
    plantName: "Butterhead lettuce",
    imageRef: PRESET_IMAGE_REFS.tilapia,
    sensorTargets: [
      { sensorId: "ds18b20_1", targetMin: 25, targetMax: 29 },
      { sensorId: "ph_4502c", targetMin: 6.8, targetMax: 7.4 },
      { sensorId: "dissolved_oxygen", targetMin: 5, targetMax: 9, maximumEnabled: false },
    ],
    ruleIds: [RULES[0].ruleId, RULES[1].ruleId],
    revision: 3,
    feederSchedule: [
      { frequency: 2, available: true, meals: [{ timeOfDay: "08:00", grams: 15 }, { timeOfDay: "17:00", grams: 15 }] },
      {
        frequency: 3,
        available: true,
        meals: [
          { timeOfDay: "07:30", grams: 10 },
          { timeOfDay: "12:30", grams: 10 },
          { timeOfDay: "17:30", grams: 10 },
        ],
      },
      { frequency: 4, available: false, meals: [] },
    ],
  },
  {
    presetId: "trout-watercress",
    name: "Trout & Watercress",
    fishName: "Rainbow trout",
    plantName: "Watercress",
    imageRef: PRESET_IMAGE_REFS.trout,
    sensorTargets: [
      { sensorId: "ds18b20_1", targetMin: 12, targetMax: 18 },
      { sensorId: "dissolved_oxygen", targetMin: 7, targetMax: 12 },
    ],
    ruleIds: [RULES[1].ruleId],
    revision: 5,
    feederSchedule: [
      { frequency: 2, available: true, meals: [{ timeOfDay: "09:00", grams: 4 }, { timeOfDay: "16:00", grams: 4 }] },
      { frequency: 3, available: false, meals: [] },
    ],
  },
  {
    presetId: "catfish-basil",
    name: "Catfish & Basil",
    fishName: "Channel catfish",
    plantName: "Sweet basil",
    imageRef: null,
    sensorTargets: [{ sensorId: "ds18b20_1", targetMin: 24, targetMax: 30, enabled: true }],
    ruleIds: [],
    revision: 1,
    // No schedule of its own: the feeding time saved in the feeder settings applies.
    feederSchedule: [],
  },
];

/** A 1 x 1 PNG and a minimal JPEG, the stored preset pictures. */
export const PRESET_IMAGES = {
  [PRESET_IMAGE_REFS.tilapia]: {
    type: "image/png",
    bytes: Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
      "base64",
    ),
  },
  [PRESET_IMAGE_REFS.trout]: {
    type: "image/jpeg",
    bytes: Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0xff, 0xd9]),
  },
};

export function initialAlerts(nowMs) {
  const at = (minutesAgo) => new Date(nowMs - minutesAgo * 60_000).toISOString();
  const base = { acknowledgedAt: null, acknowledgedBy: null, resolvedAt: null, linkedReasonId: null, linkedRecordingId: null };
  return [
    {
      ...base,
      alertId: stableUuid("alert-storage-low"),
      category: "SENSOR",
      severity: "WARNING",
      state: "new",
      source: "sensor/jsn_sr04t_3",
      message: "Storage tank water is below its refill mark.",
      raisedAt: at(42),
      linkedReasonId: stableUuid("reason-storage-low"),
    },
    {
      ...base,
      alertId: stableUuid("alert-feeder-jam"),
      category: "FEEDER",
      severity: "CRITICAL",
      state: "new",
      source: "feeder/1",
      message: "Possible feeder jam: the food weight did not drop.",
      raisedAt: at(15),
    },
    {
      ...base,
      alertId: stableUuid("alert-water-change"),
      category: "SYSTEM",
      severity: "INFO",
      state: "new",
      source: "maintenance/schedule",
      message: "Partial water change is due this week.",
      raisedAt: at(180),
    },
    {
      ...base,
      alertId: stableUuid("alert-ammonia-emergency"),
      category: "SAFETY",
      severity: "EMERGENCY",
      state: "acknowledged",
      source: "sensor/mq137",
      message: "Ammonia spike: automation switched to the safe state.",
      raisedAt: at(95),
      acknowledgedAt: at(90),
      acknowledgedBy: stableUuid("device-kiosk"),
    },
    {
      ...base,
      // Seen by the controller's administrators only: the console hides it.
      alertId: stableUuid("alert-sensor-link"),
      category: "SENSOR",
      severity: "WARNING",
      state: "new",
      source: "sensor/turbidity",
      message: "Turbidity probe link is flapping.",
      raisedAt: at(8),
      notificationScope: "CONTROL_ADMIN_CONNECTIVITY_ONLY",
    },
    {
      ...base,
      alertId: stableUuid("alert-node-heartbeat"),
      category: "CONTROLLER",
      severity: "WARNING",
      state: "new",
      source: "esp32/3/heartbeat",
      message: "Node 3 missed two heartbeats.",
      raisedAt: at(5),
    },
  ];
}

const HISTORY_STEP_MS = { sensors: SENSOR_SAMPLE_MS, actuators: 30 * 60_000, feeding: 12 * 3_600_000, alerts: 6 * 3_600_000 };

/** How many history items of a kind fall into a range (ms). */
export function historyCount(kind, startMs, endMs) {
  const step = HISTORY_STEP_MS[kind];
  const first = Math.ceil(startMs / step) * step;
  return first > endMs ? 0 : Math.floor((endMs - first) / step) + 1;
}

/** The index-th history item of a kind within a range, oldest first. */
export function historyItem(kind, startMs, index, sensorId) {
  const step = HISTORY_STEP_MS[kind];
  const atMs = Math.ceil(startMs / step) * step + index * step;
  const at = new Date(atMs).toISOString();
  switch (kind) {
    case "sensors": {
      const sensor = SENSORS.find((s) => s.sensorId === sensorId) ?? { sensorId, nodeId: 1, kind: "raw", semantics: null, rawUnit: null, base: 1, swing: 0.1 };
      return readingAt(sensor, atMs);
    }
    case "actuators": {
      const actuator = ACTUATORS[(atMs / step) % ACTUATORS.length];
      return {
        attemptId: stableUuid(`attempt-${atMs}`),
        commandId: stableUuid(`command-${atMs}`),
        actuatorId: actuator.actuatorId,
        controllerId: actuator.controllerId,
        status: (atMs / step) % 7 === 0 ? "TIMED_OUT" : "SUCCEEDED",
        requestedAt: at,
        completedAt: new Date(atMs + 1_200).toISOString(),
      };
    }
    case "feeding": {
      const post = 412 - ((atMs / step) % 50) * 6;
      return {
        eventId: stableUuid(`feeding-${atMs}`),
        requestedGrams: 6,
        preWeightGrams: post + 6,
        postWeightGrams: post,
        estimatedActualGrams: 5.8,
        calibrationErrorGrams: -0.2,
        status: "verified",
        startedAt: at,
        completedAt: new Date(atMs + 8_000).toISOString(),
      };
    }
    case "alerts":
    default:
      return {
        alertId: stableUuid(`history-alert-${atMs}`),
        category: "SENSOR",
        severity: "WARNING",
        state: "resolved",
        source: "sensor/ds18b20_1",
        message: "Tank temperature left its target band.",
        raisedAt: at,
        acknowledgedAt: new Date(atMs + 60_000).toISOString(),
        acknowledgedBy: stableUuid("device-operator"),
        resolvedAt: new Date(atMs + 600_000).toISOString(),
        linkedReasonId: null,
        linkedRecordingId: null,
      };
  }
}

export function randomToken() {
  return `${randomUUID()}${randomUUID()}`.replace(/-/g, "");
}

/** Six random digits, the PIN the kiosk would show. */
export function randomPin() {
  return String(randomInt(0, 1_000_000)).padStart(6, "0");
}
