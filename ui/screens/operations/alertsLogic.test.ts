import { describe, expect, it } from "vitest";
import { sampleAlert } from "../../shell/testSupport/fakeNotificationsAndAudio";
import { alertCount, alertRowClass, alertTagTone, alertsBadge, alertsListState, canAcknowledge } from "./alertsLogic";

describe("alerts page logic", () => {
  it.each([
    ["no data", undefined, 0, "0 ACTIVE", "live"],
    ["empty", [], 0, "0 ACTIVE", "live"],
    ["only acknowledged alerts still count", [sampleAlert({ state: "acknowledged" })], 1, "1 ACTIVE", "warning"],
    ["two", [sampleAlert(), sampleAlert({ alertId: "b" })], 2, "2 ACTIVE", "warning"],
  ])("count and badge: %s", (_label, alerts, count, text, tone) => {
    expect(alertCount(alerts)).toBe(count);
    expect(alertsBadge(count)).toEqual({ text, tone });
  });

  it.each([
    ["loading wins", { data: undefined, error: new Error("x"), isLoading: true }, "loading"],
    ["error over held data", { data: [sampleAlert()], error: new Error("x"), isLoading: false }, "error"],
    ["list", { data: [sampleAlert()], error: null, isLoading: false }, "list"],
    ["empty list", { data: [], error: null, isLoading: false }, "empty"],
    ["not running, nothing held", { data: undefined, error: null, isLoading: false }, "empty"],
  ] as const)("list state: %s", (_label, query, state) => {
    expect(alertsListState({ ...query, data: query.data ? [...query.data] : undefined })).toBe(state);
  });

  it.each([
    ["INFO", "operator-list-row severity-info", "warning"],
    ["WARNING", "operator-list-row severity-warning", "warning"],
    ["CRITICAL", "operator-list-row severity-critical", "alarm"],
    ["EMERGENCY", "operator-list-row severity-emergency", "alarm"],
  ])("severity %s", (severity, rowClass, tone) => {
    expect(alertRowClass(severity)).toBe(rowClass);
    expect(alertTagTone(severity)).toBe(tone);
  });

  it.each([
    ["new", true],
    ["acknowledged", false],
    ["resolved", false],
  ] as const)("state %s can be acknowledged: %s", (state, expected) => {
    expect(canAcknowledge({ state })).toBe(expected);
  });
});
