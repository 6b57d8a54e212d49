// The generated validators of the contract records against the cases that
// matter: cross-member rules, nullability, code-point lengths, the sequence
// range, date-time and uuid forms, and extra members.
import { describe, expect, it } from "vitest";
import { contractValidators } from "../client/messageValidators";
import {
  MAX_SEQUENCE,
  astral,
  cameraPosition,
  commandResult,
  controllerHealth,
  feedingEvent,
  manualDisplay,
  safetyReason,
  sensorReading,
  systemState,
  valveState,
} from "../client/testSupport/contractSamples";
import { alert } from "../client/testSupport/samples";

type Case = [string, unknown, boolean];

function without(record: Record<string, unknown>, member: string): Record<string, unknown> {
  const copy = { ...record };
  delete copy[member];
  return copy;
}

describe("SystemState", () => {
  const health = (n: number, overrides = {}) => Array.from({ length: n }, (_, i) => controllerHealth({ controllerId: i + 1, ...overrides }));
  it.each<Case>([
    ["a complete state", systemState(), true],
    ["four health entries", systemState({ controllerHealth: health(4) }), false],
    ["six health entries", systemState({ controllerHealth: health(6).map((h) => ({ ...h, controllerId: 1 })) }), false],
    ["five entries of the same controller", systemState({ controllerHealth: health(5, { controllerId: 2 }) }), true],
    ["no reasons", systemState({ reasons: [] }), true],
    ["controller 6", systemState({ controllerHealth: [...health(4), controllerHealth({ controllerId: 6 })] }), false],
    ["heartbeat age 1.5", systemState({ controllerHealth: health(5, { heartbeatAgeMs: 1.5 }) }), false],
    ["heartbeat age 1.0", systemState({ controllerHealth: health(5, { heartbeatAgeMs: 1.0 }) }), true],
    ["heartbeat age -1", systemState({ controllerHealth: health(5, { heartbeatAgeMs: -1 }) }), false],
    ["heartbeat age and boot id null", systemState({ controllerHealth: health(5, { heartbeatAgeMs: null, controllerBootId: null }) }), true],
    ["state version 0", systemState({ stateVersion: "0" }), false],
    ["state version of 30 digits", systemState({ stateVersion: "9".repeat(30) }), true],
    ["revision in upper case", systemState({ configurationRevision: `sha256:${"AB12".repeat(16)}` }), false],
    ["reason code in lower case", systemState({ reasons: [safetyReason({ code: "storage_low" })] }), false],
    ["reason summary of 300 code points", systemState({ reasons: [safetyReason({ summary: astral(300) })] }), true],
    ["reason summary of 301 code points", systemState({ reasons: [safetyReason({ summary: astral(301) })] }), false],
    ["reason without clearedAt", systemState({ reasons: [without(safetyReason(), "clearedAt")] }), false],
    ["one extra member", systemState({ note: 1 }), false],
    ["an extra member in a reason", systemState({ reasons: [safetyReason({ note: 1 })] }), false],
    ["an extra member in a health entry", systemState({ controllerHealth: health(5, { note: 1 }) }), false],
  ])("%s", (_name, value, valid) => {
    expect(contractValidators.systemState(value)).toBe(valid);
  });
});

describe("ValveState", () => {
  it.each<Case>([
    ["verified and open", valveState(), true],
    ["both slots ON", valveState({ openSlotLogicalState: "ON", closeSlotLogicalState: "ON" }), false],
    [
      "both slots ON, otherwise unremarkable",
      valveState({ openSlotLogicalState: "ON", closeSlotLogicalState: "ON", feedbackVerified: false, physicalPosition: "UNKNOWN", feedbackEvidenceId: null }),
      false,
    ],
    ["one slot ON", valveState({ openSlotLogicalState: "ON" }), true],
    ["unverified and CLOSED", valveState({ feedbackVerified: false, physicalPosition: "CLOSED", feedbackEvidenceId: null }), false],
    ["unverified with evidence", valveState({ feedbackVerified: false, physicalPosition: "UNKNOWN" }), false],
    ["unverified, UNKNOWN, no evidence", valveState({ feedbackVerified: false, physicalPosition: "UNKNOWN", feedbackEvidenceId: null }), true],
    ["verified with null evidence", valveState({ feedbackEvidenceId: null }), true],
    ["evidence not a uuid", valveState({ feedbackEvidenceId: "evidence-1" }), false],
    ["one extra member", valveState({ note: 1 }), false],
  ])("%s", (_name, value, valid) => {
    expect(contractValidators.valveState(value)).toBe(valid);
  });
});

describe("SensorReading", () => {
  const withSequence = (controllerSequence: unknown) => sensorReading({ controllerSequence });
  const at = (timestamp: unknown) => sensorReading({ timestamp });
  it.each<Case>([
    ["only the required members", { sensorId: "a", timestamp: "2026-12-13T08:00:00Z", rawValue: 1, calibratedValue: null, rollingAverage5: null, quality: "stale" }, true],
    ["without manualDisplay", sensorReading(), true],
    ["with a manualDisplay", sensorReading({ manualDisplay: manualDisplay() }), true],
    ["manualDisplay null", sensorReading({ manualDisplay: null }), false],
    ["manualDisplay label off by one character", sensorReading({ manualDisplay: manualDisplay({ label: "Owner-Calibrated / Unverified." }) }), false],
    ["manualDisplay eligible for automation", sensorReading({ manualDisplay: manualDisplay({ automationEligible: true }) }), false],
    ["manualDisplay of any raw semantics text", sensorReading({ manualDisplay: manualDisplay({ rawSemanticsId: "custom" }) }), true],
    ["manualDisplay missing a member", sensorReading({ manualDisplay: without(manualDisplay(), "reason") }), false],
    ["automationEligible null", sensorReading({ automationEligible: null }), false],
    ["interpretationStatus null", sensorReading({ interpretationStatus: null }), false],
    ["rawUnit null", sensorReading({ rawUnit: null }), true],
    ["rawUnit outside the list", sensorReading({ rawUnit: "mV" }), false],
    ["empty sensorId", sensorReading({ sensorId: "" }), false],
    ["sensorId of 80 astral code points (160 UTF-16 units)", sensorReading({ sensorId: astral(80) }), true],
    ["sensorId of 81 code points", sensorReading({ sensorId: astral(81) }), false],
    ["rawValue given as text", sensorReading({ rawValue: "26.4" }), false],
    ["sequence 18446744073709551615", withSequence(MAX_SEQUENCE), true],
    ["sequence 18446744073709551616", withSequence("18446744073709551616"), false],
    ["sequence 0", withSequence("0"), false],
    ["sequence with a leading zero", withSequence("042"), false],
    ["sequence with a sign", withSequence("+42"), false],
    ["sequence of 21 characters", withSequence("1".repeat(21)), false],
    ["sequence as a number", withSequence(42), false],
    ["29 February 1900", at("1900-02-29T08:00:00Z"), false],
    ["29 February 2000", at("2000-02-29T08:00:00Z"), true],
    ["no offset", at("2026-12-13T08:00:00"), false],
    ["space separator and an hours-only offset", at("2026-12-13 08:00:00+02"), true],
    ["lower-case t and z", at("2026-12-13t08:00:00.5z"), true],
    ["leap second at 23:59:60 UTC", at("2026-12-31T23:59:60Z"), true],
    ["leap second at 22:59:60 UTC", at("2026-12-31T22:59:60Z"), false],
    ["leap second at 23:59:60 UTC, written with an offset", at("2027-01-01T00:59:60+01:00"), true],
    ["offset hour 24", at("2026-12-13T08:00:00+24:00"), false],
    ["boot id in upper case", sensorReading({ controllerBootId: "5D1C0B6E-2F3A-4B5C-8D9E-0A1B2C3D4E5F" }), true],
    ["boot id with urn:uuid:", sensorReading({ controllerBootId: "urn:uuid:5d1c0b6e-2f3a-4b5c-8d9e-0a1b2c3d4e5f" }), true],
    ["boot id of 31 digits", sensorReading({ controllerBootId: "5d1c0b6e-2f3a-4b5c-8d9e-0a1b2c3d4e5" }), false],
    ["boot id of 33 digits", sensorReading({ controllerBootId: "5d1c0b6e-2f3a-4b5c-8d9e-0a1b2c3d4e5f0" }), false],
    ["one extra member", sensorReading({ operationalState: "RUNNING" }), false],
  ])("%s", (_name, value, valid) => {
    expect(contractValidators.sensorReading(value)).toBe(valid);
  });

  it("reads a number literal too large for a double as invalid", () => {
    expect(contractValidators.sensorReading(JSON.parse(JSON.stringify(sensorReading()).replace("26.44", "1e400")))).toBe(false);
  });
});

describe("Alert", () => {
  it.each<Case>([
    ["a new alert", alert(), true],
    ["notificationScope null", alert({ notificationScope: null }), false],
    ["with its one notificationScope", alert({ notificationScope: "CONTROL_ADMIN_CONNECTIVITY_ONLY" }), true],
    ["another notificationScope", alert({ notificationScope: "ALL" }), false],
    ["acknowledged with a null acknowledgedAt", alert({ state: "acknowledged" }), true],
    ["state in upper case", alert({ state: "NEW" }), false],
    ["empty message", alert({ message: "" }), false],
    ["message of 300 code points", alert({ message: astral(300) }), true],
    ["source of 161 code points", alert({ source: "s".repeat(161) }), false],
    ["without linkedRecordingId", without(alert(), "linkedRecordingId"), false],
    ["one extra member", alert({ note: 1 }), false],
  ])("%s", (_name, value, valid) => {
    expect(contractValidators.alert(value)).toBe(valid);
  });
});

describe("CommandResult", () => {
  it.each<Case>([
    ["terminal and succeeded", commandResult(), true],
    ["acknowledgement and acknowledged", commandResult({ phase: "ACKNOWLEDGEMENT", status: "ACKNOWLEDGED" }), true],
    ["acknowledgement and failed", commandResult({ phase: "ACKNOWLEDGEMENT", status: "FAILED" }), false],
    ["terminal and acknowledged", commandResult({ phase: "TERMINAL", status: "ACKNOWLEDGED" }), false],
    ["empty logicalState", commandResult({ logicalState: {} }), true],
    ["logicalState with any members", commandResult({ logicalState: { a: [1], b: { c: null } } }), true],
    ["logicalState an array", commandResult({ logicalState: [] }), false],
    ["logicalState null", commandResult({ logicalState: null }), false],
    ["schema version 1.1", commandResult({ schemaVersion: "1.1" }), false],
    ["controllerBootId null", commandResult({ controllerBootId: null }), false],
    ["reasonCode with a hyphen", commandResult({ reasonCode: "NOT-OK" }), false],
    ["one extra member", commandResult({ note: 1 }), false],
  ])("%s", (_name, value, valid) => {
    expect(contractValidators.commandResult(value)).toBe(valid);
  });
});

describe("FeedingEvent and CameraPosition", () => {
  it.each<Case>([
    ["a verified feeding", feedingEvent(), true],
    ["zero grams requested", feedingEvent({ requestedGrams: 0 }), false],
    ["negative pre-weight", feedingEvent({ preWeightGrams: -0.1 }), false],
    ["weights unknown", feedingEvent({ preWeightGrams: null, postWeightGrams: null, estimatedActualGrams: null, calibrationErrorGrams: null, completedAt: null }), true],
    ["status in upper case", feedingEvent({ status: "VERIFIED" }), false],
    ["one extra member", feedingEvent({ note: 1 }), false],
  ])("feeding: %s", (_name, value, valid) => {
    expect(contractValidators.feedingEvent(value)).toBe(valid);
  });

  it.each<Case>([
    ["a saved position", cameraPosition(), true],
    ["empty name", cameraPosition({ name: "" }), false],
    ["name of 60 code points", cameraPosition({ name: astral(60) }), true],
    ["name of 61 code points", cameraPosition({ name: "n".repeat(61) }), false],
    ["one extra member", cameraPosition({ note: 1 }), false],
  ])("camera position: %s", (_name, value, valid) => {
    expect(contractValidators.cameraPosition(value)).toBe(valid);
  });
});

describe("the generated module", () => {
  it("stands alone: it imports nothing and compiles no code at run time", async () => {
    const { readFile } = await import("node:fs/promises");
    const source = await readFile(`${import.meta.dirname}/generated/serverMessageValidators.js`, "utf8");
    expect(source).not.toMatch(/^\s*import\s/m);
    expect(source).not.toMatch(/(^|[^\w$"])require\s*\(/m);
    expect(source).not.toMatch(/\bnew Function\b|\beval\s*\(/);
  });
});
