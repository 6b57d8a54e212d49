import { describe, expect, it } from "vitest";
import { emergencyStatusView } from "./emergencyStatusLogic";

const reason = (reasonId: string, active: boolean, summary = `${reasonId} summary`) => ({ reasonId, active, summary });
const system = (fields: Record<string, unknown> = {}) => ({
  safetyLevel: "WARNING",
  automationLocked: true,
  reasons: [reason("a", false), reason("b", true, "Water level low")],
  ...fields,
});

describe("emergencyStatusView", () => {
  it.each([
    [
      "fresh state with one of two reasons active",
      { system: system(), error: null, isLoading: false },
      { errorLine: null, safetyTerm: "Safety state", safetyLevel: "WARNING", automation: "LOCKED", activeReasons: "1", reportLine: null },
    ],
    [
      "all reasons inactive, automation unlocked",
      { system: system({ safetyLevel: "NORMAL", automationLocked: false, reasons: [reason("a", false)] }), error: null, isLoading: false },
      { errorLine: null, safetyTerm: "Safety state", safetyLevel: "NORMAL", automation: "UNLOCKED", activeReasons: "0", reportLine: "No active safety reasons reported." },
    ],
    [
      "cached state under a failed refresh",
      { system: system({ safetyLevel: "EMERGENCY" }), error: new Error("Controller unreachable."), isLoading: false },
      { errorLine: "Controller unreachable.", safetyTerm: "Last reported safety", safetyLevel: "EMERGENCY", automation: "LOCKED", activeReasons: "1", reportLine: null },
    ],
    [
      "first answer awaited",
      { system: undefined, error: null, isLoading: true },
      { errorLine: null, safetyTerm: "Safety state", safetyLevel: "UNAVAILABLE", automation: "UNAVAILABLE", activeReasons: "UNAVAILABLE", reportLine: "Loading safety state\u2026" },
    ],
    [
      "not connected and nothing held",
      { system: undefined, error: null, isLoading: false },
      { errorLine: null, safetyTerm: "Safety state", safetyLevel: "UNAVAILABLE", automation: "UNAVAILABLE", activeReasons: "UNAVAILABLE", reportLine: "Safety state is unavailable." },
    ],
    [
      "an error that is not an error object, nothing held",
      { system: undefined, error: "boom", isLoading: false },
      { errorLine: "Safety report unavailable.", safetyTerm: "Last reported safety", safetyLevel: "UNAVAILABLE", automation: "UNAVAILABLE", activeReasons: "UNAVAILABLE", reportLine: "Safety state is unavailable." },
    ],
    [
      "a state without its reasons list is no all-clear",
      { system: { safetyLevel: "WARNING", automationLocked: "yes" }, error: null, isLoading: false },
      { errorLine: null, safetyTerm: "Safety state", safetyLevel: "WARNING", automation: "UNAVAILABLE", activeReasons: "UNAVAILABLE", reportLine: "Safety state is unavailable." },
    ],
  ])("%s", (_label, input, expected) => {
    const { reasons: _reasons, reasonsNote, ...rest } = emergencyStatusView(input);
    expect(reasonsNote).toBeNull();
    expect(rest).toEqual(expected);
  });

  it("lists active reasons in order, skipping malformed entries and keeping repeated ids apart", () => {
    const view = emergencyStatusView({
      system: system({ reasons: [reason("x", true, "First"), null, { active: "true" }, reason("y", false), reason("x", true, "Second"), { active: true }] }),
      error: null,
      isLoading: false,
    });
    expect(view.reasons).toEqual([
      { key: "x", summary: "First" },
      { key: "x#2", summary: "Second" },
      { key: "reason-6", summary: "" },
    ]);
    expect(view.activeReasons).toBe("3");
  });
});
