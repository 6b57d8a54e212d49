import { describe, expect, it } from "vitest";
import { validateServerMessage } from "./messageValidators";
import { SUBSCRIBE_MESSAGE_TEXT } from "./serverMessages";
import {
  CATEGORY_PAYLOADS,
  MAX_SEQUENCE,
  astral,
  cameraPosition,
  errorMessage,
  event,
  resyncRequired,
  sensorReading,
  snapshot,
} from "./testSupport/contractSamples";
import { alert } from "./testSupport/samples";

type Case = [string, unknown, boolean];

function without(record: Record<string, unknown>, member: string): Record<string, unknown> {
  const copy = { ...record };
  delete copy[member];
  return copy;
}

const camera = (payload: Record<string, unknown>) => event("42", { category: "CAMERA", payload });
const system = (summary: string) =>
  event("42", { category: "SYSTEM", payload: { kind: "SERVICE_STATUS", detailCode: "RESTARTED", summary } });

describe("validateServerMessage", () => {
  it.each<Case>([
    ["a snapshot", snapshot(), true],
    ["a snapshot with one extra member", snapshot({ note: 1 }), false],
    ["a snapshot without readings", without(snapshot(), "readings"), false],
    ["a snapshot with no readings", snapshot({ readings: [] }), true],
    ["a snapshot with an invalid reading", snapshot({ readings: [sensorReading({ quality: "good" })] }), false],
    ["a snapshot whose valve has both slots ON", snapshot({ valve: { ...(snapshot().valve as object), openSlotLogicalState: "ON", closeSlotLogicalState: "ON" } }), false],
    ["a camera event without a position", camera({ available: false, recordingState: "UNAVAILABLE", position: null }), true],
    ["a camera event at a position", camera({ available: true, recordingState: "IDLE", position: cameraPosition() }), true],
    ["a camera event with position absent", camera({ available: true, recordingState: "IDLE" }), false],
    ["a camera event that is recording", camera({ available: true, recordingState: "RECORDING", position: null }), false],
    ["a SENSOR_READING event carrying an alert", event("42", { category: "SENSOR_READING", payload: alert() }), false],
    ["an ALERT event carrying an alert", event("42", { category: "ALERT", payload: alert() }), true],
    ["an event of an unknown category", event("42", { category: "WEATHER" }), false],
    ["a system event with a 300 code-point summary", system(astral(300)), true],
    ["a system event with a 301 code-point summary", system(astral(301)), false],
    ["a system event with an empty summary", system(""), false],
    ["an event at the largest sequence", event(MAX_SEQUENCE), true],
    ["an event past the largest sequence", event("18446744073709551616"), false],
    ["an event with a numeric sequence", event(42, { eventSequence: 42 }), false],
    ["an error with an empty detail", errorMessage({ detail: "" }), true],
    ["an error with 1000 characters of detail", errorMessage({ detail: "x".repeat(1000) }), true],
    ["an error with 1001 characters of detail", errorMessage({ detail: "x".repeat(1001) }), false],
    ["an error with a lower-case code", errorMessage({ code: "stream_failed" }), false],
    ["a resync request", resyncRequired(), true],
    ["a resync request expecting 0", resyncRequired({ expectedSequence: "0" }), false],
    ["a resync request expecting 042", resyncRequired({ expectedSequence: "042" }), false],
    ["a resync request for another reason", resyncRequired({ reason: "BORED" }), false],
    ["a SUBSCRIBE echoed back", JSON.parse(SUBSCRIBE_MESSAGE_TEXT), false],
    ["a JSON array", [snapshot()], false],
    ["a string", "SNAPSHOT", false],
    ["null", null, false],
    ["a number", 41, false],
    ["an empty object", {}, false],
  ])("%s", (_name, value, valid) => {
    expect(validateServerMessage(value)).toBe(valid);
  });

  it.each(Object.entries(CATEGORY_PAYLOADS))("accepts a %s event with its own payload and refuses it under any other category", (category, payload) => {
    expect(validateServerMessage(event("42", { category, payload: payload() }))).toBe(true);
    for (const other of Object.keys(CATEGORY_PAYLOADS).filter((name) => name !== category)) {
      expect(validateServerMessage(event("42", { category: other, payload: payload() }))).toBe(false);
    }
  });

  it("keeps every digit of the largest sequence: the accepted value is the parsed value itself", () => {
    const message = JSON.parse(JSON.stringify(event(MAX_SEQUENCE))) as { eventSequence: string };
    expect(validateServerMessage(message)).toBe(true);
    expect(message.eventSequence).toBe("18446744073709551615");
  });

  it("answers no, without throwing, for values no JSON text produces", () => {
    const cyclic: Record<string, unknown> = { ...snapshot() };
    cyclic.self = cyclic;
    expect(validateServerMessage(cyclic)).toBe(false);
    expect(validateServerMessage(undefined)).toBe(false);
    expect(validateServerMessage(Object.create(null))).toBe(false);
  });
});

describe("SUBSCRIBE", () => {
  it("is compact JSON with its members in order and no resume point", () => {
    expect(SUBSCRIBE_MESSAGE_TEXT).toBe(
      '{"type":"SUBSCRIBE","channels":["SAFETY","SENSORS","ALERTS","ACTUATORS","FEEDER","CAMERA"],"streamEpoch":null,"resumeAfterSequence":null}',
    );
  });
});
