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
