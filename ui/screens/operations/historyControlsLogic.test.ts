import { describe, expect, it } from "vitest";
import { pageNavigatorDisabled, pageNavigatorStatus, rangeEndingNow } from "./historyControlsLogic";

describe("rangeEndingNow", () => {
  it.each([
    [1, "2025-01-30T08:00:00.000Z"],
    [7, "2025-01-24T08:00:00.000Z"],
    [30, "2025-01-01T08:00:00.000Z"],
  ])("%i days", (days, rangeStart) => {
    expect(rangeEndingNow(days, Date.parse("2025-01-31T08:00:00.000Z"))).toEqual({ rangeStart, rangeEnd: "2025-01-31T08:00:00.000Z" });
  });
});

describe("page navigator", () => {
  it.each([
    ["empty", { page: 1, totalPages: 0, totalItems: 0 }, false, "0 results", { previous: true, next: true }],
    ["last of three", { page: 3, totalPages: 3, totalItems: 120 }, false, "Page 3 of 3 · 120 results", { previous: false, next: true }],
    ["middle", { page: 2, totalPages: 3, totalItems: 120 }, false, "Page 2 of 3 · 120 results", { previous: false, next: false }],
    ["middle while busy", { page: 2, totalPages: 3, totalItems: 120 }, true, "Page 2 of 3 · 120 results", { previous: true, next: true }],
    ["one item", { page: 1, totalPages: 1, totalItems: 1 }, false, "Page 1 of 1 · 1 results", { previous: true, next: true }],
    ["past the end steps back", { page: 5, totalPages: 3, totalItems: 120 }, false, "Page 5 of 3 · 120 results", { previous: false, next: true }],
  ])("%s", (_label, meta, busy, status, disabled) => {
    expect(pageNavigatorStatus(meta)).toBe(status);
    expect(pageNavigatorDisabled(meta, busy)).toEqual(disabled);
  });
});
