// Realtime messages for the wiring's tests, with just the members it reads.
import type { EventCategory, EventMessage, SensorReading, SnapshotMessage } from "../../client/records";
import { sampleAlert } from "./fakeNotificationsAndAudio";

let sequence = 1;

export function reading(sensorId: string, timestamp: string, rawValue = 1): SensorReading {
  return { sensorId, timestamp, rawValue, calibratedValue: rawValue, rollingAverage5: null, quality: "valid" } as SensorReading;
}

export function snapshot(readings: SensorReading[]): SnapshotMessage {
  return { type: "SNAPSHOT", streamEpoch: "e", eventSequence: String(sequence++), readings } as SnapshotMessage;
}

export function event(category: EventCategory, payload: unknown = {}): EventMessage {
  return {
    type: "EVENT",
    streamEpoch: "e",
    eventSequence: String(sequence++),
    category,
    payload,
    occurredAt: "2030-01-01T12:00:00Z",
  } as EventMessage;
}

export const systemEvent = (kind: string) => event("SYSTEM", { kind, detailCode: "X", summary: "x" });
export const alertEvent = (overrides = {}) => event("ALERT", sampleAlert(overrides));
