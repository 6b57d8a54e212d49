// Realistic controller data: the installation's sensors, rules, presets,
// actuators and alerts, and deterministic history over any time range.
import { createHash, randomInt, randomUUID } from "node:crypto";

/** A deterministic version-4 UUID derived from a text, so history pages are stable. */
export function stableUuid(text) {
  const hex = createHash("sha256").update(text).digest("hex");
  const variant = ((parseInt(hex[16], 16) & 0x3) | 0x8).toString(16);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-${variant}${hex.slice(17, 20)}-${hex.slice(20, 32)}`;
}

export const SENSORS = [
  { sensorId: "ds18b20_1", rawUnit: "degC", base: 26.4, swing: 0.6, calibrated: true },
  { sensorId: "ds18b20_2", rawUnit: "degC", base: 23.1, swing: 0.9, calibrated: true },
  { sensorId: "jsn_sr04t_1", rawUnit: "cm", base: 18.0, swing: 1.5, calibrated: true },
  { sensorId: "jsn_sr04t_2", rawUnit: "cm", base: 22.5, swing: 1.0, calibrated: true },
  { sensorId: "jsn_sr04t_3", rawUnit: "cm", base: 41.0, swing: 2.0, calibrated: true },
  { sensorId: "ph_4502c", rawUnit: "V", base: 2.52, swing: 0.05, calibrated: true, scale: (v) => 7 + (2.5 - v) * 5.7, unit: "pH" },
  { sensorId: "dissolved_oxygen", rawUnit: "V", base: 1.41, swing: 0.08, calibrated: true, scale: (v) => v * 4.9, unit: "mg/L" },
  { sensorId: "tds_1", rawUnit: "V", base: 0.92, swing: 0.04, calibrated: false },
  { sensorId: "tds_2", rawUnit: "V", base: 0.88, swing: 0.04, calibrated: false },
  { sensorId: "mq137", rawUnit: "V", base: 0.31, swing: 0.03, calibrated: true, scale: (v) => v * 0.8, unit: "ppm" },
  { sensorId: "ec", rawUnit: null, base: 640, swing: 25, calibrated: true, unit: "uS/cm" },
  { sensorId: "turbidity", rawUnit: null, base: 12.5, swing: 2.5, calibrated: true, unit: "NTU" },
];

function wave(sensor, atMs) {
  const phase = (atMs / 3_600_000) * Math.PI * 2 + sensor.sensorId.length;
  return Math.round((sensor.base + Math.sin(phase) * sensor.swing) * 1000) / 1000;
}

/** One reading of a sensor at a time (ms). */
export function readingAt(sensor, atMs) {
  const rawValue = wave(sensor, atMs);
  const calibratedValue = sensor.calibrated ? Math.round((sensor.scale ? sensor.scale(rawValue) : rawValue) * 100) / 100 : null;
  return {
    sensorId: sensor.sensorId,
    timestamp: new Date(atMs).toISOString(),
    rawValue,
    calibratedValue,
    rollingAverage5: calibratedValue,
    quality: "valid",
    rawUnit: sensor.rawUnit,
    calibratedUnit: sensor.calibrated ? (sensor.unit ?? sensor.rawUnit) : null,
    interpretationStatus: sensor.calibrated ? "CALIBRATED" : "RAW_ONLY",
  };
}

export function currentReadings(nowMs) {
  return SENSORS.map((sensor, index) => readingAt(sensor, nowMs - 1_500 - index * 250));
}

export const CONFIGURATION_REVISION = `sha256:${createHash("sha256").update("kestrelvane-sim-configuration-1").digest("hex")}`;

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

export const RULES = [
  {
    ruleId: stableUuid("rule-heater"),
    name: "Heater on below 25.5 °C",
    enabled: true,
    trigger: { sensorId: "ds18b20_1", below: 25.5 },
    action: { actuatorId: stableUuid("actuator-heater"), command: "ON" },
  },
  {
    ruleId: stableUuid("rule-aerator"),
    name: "Aerator boost below 5 mg/L dissolved oxygen",
    enabled: true,
    trigger: { sensorId: "dissolved_oxygen", below: 5 },
    action: { actuatorId: stableUuid("actuator-aerator"), command: "BOOST" },
  },
  {
    ruleId: stableUuid("rule-refill"),
    name: "Refill storage tank",
    enabled: false,
    trigger: { sensorId: "jsn_sr04t_3", above: 45 },
    action: { actuatorId: stableUuid("actuator-refill-valve"), command: "OPEN" },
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
    feederSchedule: [
      { timeOfDay: "08:00", grams: 6 },
      { timeOfDay: "17:00", grams: 6 },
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
    feederSchedule: [{ timeOfDay: "09:00", grams: 4 }],
  },
  {
    presetId: "catfish-basil",
    name: "Catfish & Basil",
    fishName: "Channel catfish",
    plantName: "Sweet basil",
    imageRef: null,
    sensorTargets: [{ sensorId: "ds18b20_1", targetMin: 24, targetMax: 30, enabled: true }],
    ruleIds: [],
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

const HISTORY_STEP_MS = { sensors: 5 * 60_000, actuators: 30 * 60_000, feeding: 12 * 3_600_000, alerts: 6 * 3_600_000 };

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
      const sensor = SENSORS.find((s) => s.sensorId === sensorId) ?? { sensorId, rawUnit: null, base: 1, swing: 0.1, calibrated: false };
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
