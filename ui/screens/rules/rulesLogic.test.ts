import { describe, expect, it } from "vitest";
import {
  MAX_RULE_PARTS,
  shownRules,
  MAX_CONDITION_DEPTH,
  describeActions,
  describeCondition,
  normaliseCondition,
  normaliseRules,
  rulesStatus,
} from "./rulesLogic";

const threshold = (sensorId: string, operator: string, value: number) => ({ type: "THRESHOLD", sensorId, operator, value });

describe("describeCondition", () => {
  it.each([
    ["threshold", threshold("ph_4502c", "<", 6.5), "ph_4502c < 6.5"],
    ["threshold at zero", threshold("ph_4502c", "<", 0), "ph_4502c < 0"],
    ["threshold without value", { type: "THRESHOLD", sensorId: "ph_4502c", operator: ">=" }, "ph_4502c >= \u2014"],
    ["threshold with null value", { type: "THRESHOLD", sensorId: "t", operator: ">", value: null }, "t > \u2014"],
    ["threshold without operator keeps both blanks", { type: "THRESHOLD", sensorId: "t", value: 7 }, "t  7"],
    ["threshold with empty operator", { type: "THRESHOLD", sensorId: "t", operator: "", value: 7 }, "t  7"],
    ["threshold without sensor", { type: "THRESHOLD", operator: ">", value: 30 }, "Sensor > 30"],
    ["schedule", { type: "SCHEDULE", timeWindow: { startTime: "06:00", endTime: "18:00" } }, "Scheduled 06:00\u201318:00"],
    ["schedule without window", { type: "SCHEDULE" }, "Schedule unavailable"],
    ["schedule with a non-record window", { type: "SCHEDULE", timeWindow: "06:00" }, "Schedule unavailable"],
    ["AND without children", { type: "AND" }, ""],
    ["AND with empty children", { type: "AND", children: [] }, ""],
    ["AND", { type: "AND", children: [threshold("a", "<", 1), threshold("b", ">", 2)] }, "a < 1 and b > 2"],
    [
      "OR of a nested AND and a schedule reads without brackets",
      {
        type: "OR",
        children: [
          { type: "AND", children: [threshold("a", "<", 1), threshold("b", ">", 2)] },
          { type: "SCHEDULE", timeWindow: { startTime: "06:00", endTime: "07:00" } },
        ],
      },
      "a < 1 and b > 2 or Scheduled 06:00\u201307:00",
    ],
    ["unknown type", { type: "CRON" }, "Trigger summary unavailable"],
    ["lower-case type", { type: "and", children: [] }, "Trigger summary unavailable"],
    ["missing type", {}, "Trigger summary unavailable"],
    ["not a record", "SCHEDULE", "Trigger summary unavailable"],
    ["null", null, "Trigger summary unavailable"],
    ["array", [threshold("a", "<", 1)], "Trigger summary unavailable"],
    [
      "malformed children stay readable",
      { type: "OR", children: [null, 5, threshold("a", "<", 1)] },
      "Trigger summary unavailable or Trigger summary unavailable or a < 1",
    ],
    [
      "object fields never print as object text",
      { type: "THRESHOLD", sensorId: { id: "x" }, operator: ["<"], value: { v: 1 } },
      "Sensor  \u2014",
    ],
    ["markup stays text", threshold("<img src=x onerror=alert(1)>", "<", 1), "<img src=x onerror=alert(1)> < 1"],
  ])("%s", (_label, raw, text) => {
    expect(describeCondition(normaliseCondition(raw))).toBe(text);
  });

  it("cuts trees deeper than the limit instead of exhausting the stack", () => {
    let deep: unknown = threshold("leaf", "<", 1);
    for (let i = 0; i < 10_000; i += 1) deep = { type: "AND", children: [deep] };
    expect(describeCondition(normaliseCondition(deep))).toBe("Trigger summary unavailable");

    let shallow: unknown = threshold("leaf", "<", 1);
    for (let i = 0; i < MAX_CONDITION_DEPTH - 1; i += 1) shallow = { type: "OR", children: [shallow] };
    expect(describeCondition(normaliseCondition(shallow))).toBe("leaf < 1");
  });
});

describe("describeActions", () => {
  it.each([
    ["no actions", [], "No actions reported"],
    ["known and unknown", [{ command: "SET_ON" }, { command: "PULSE" }], "Switch on / Configured action"],
    [
      "every label",
      ["SET_ON", "SET_OFF", "APPLY_SAFE_STATE", "FEED", "MOVE_TO_POSITION"].map((command) => ({ command })),
      "Switch on / Switch off / Apply safe state / Feed / Move to position",
    ],
    ["inherited names are not labels", [{ command: "toString" }, { command: "constructor" }], "Configured action / Configured action"],
    ["malformed entries", [null, "FEED", { command: 3 }], "Configured action / Configured action / Configured action"],
  ])("%s", (_label, actions, text) => {
    const [rule] = normaliseRules([{ ruleId: "r", actions }]);
    expect(describeActions(rule)).toBe(text);
  });

  it("reads a rule without an actions list as having none", () => {
    const [rule] = normaliseRules([{ ruleId: "r", actions: { command: "FEED" } }]);
    expect(describeActions(rule)).toBe("No actions reported");
  });
});

describe("normaliseRules", () => {
  it.each([
    ["null", null],
    ["an object", { rules: [] }],
    ["a string", "[]"],
  ])("reads %s as no rules", (_label, raw) => {
    expect(normaliseRules(raw)).toEqual([]);
  });

  it("keeps a well-formed rule's fields", () => {
    expect(
      normaliseRules([
        {
          ruleId: "r1",
          name: "Low pH",
          enabled: true,
          priority: 10,
          condition: threshold("ph", "<", 6.5),
          actions: [{ command: "SET_ON", target: "pump" }],
        },
      ]),
    ).toEqual([
      {
        ruleId: "r1",
        name: "Low pH",
        enabled: true,
        priority: "10",
        condition: { type: "THRESHOLD", timeWindow: null, sensorId: "ph", operator: "<", value: "6.5", children: [] },
        actions: [{ command: "SET_ON" }],
      },
    ]);
  });

  it("fills what a malformed rule lacks and drops entries that are not records", () => {
    const rules = normaliseRules([null, 3, { enabled: "yes", priority: null }, { ruleId: 7, priority: { p: 1 } }]);
    expect(rules).toEqual([
      { ruleId: "rule-3", name: "rule-3", enabled: false, priority: null, condition: null, actions: [] },
      { ruleId: "7", name: "7", enabled: false, priority: null, condition: null, actions: [] },
    ]);
  });
});

describe("rulesStatus", () => {
  it.each([
    ["error wins over loading", { error: new Error("Controller unreachable."), isLoading: true }, "Controller unreachable."],
    ["first load", { error: null, isLoading: true }, "Loading rules\u2026"],
    ["settled", { error: null, isLoading: false }, null],
  ])("%s", (_label, query, status) => {
    expect(rulesStatus(query)).toBe(status);
  });
});

describe("shownRules", () => {
  it.each<[string, unknown, number, number, string[]]>([
    ["an object is no list", { items: [{ ruleId: "a" }] }, 5, 0, []],
    ["entries that are no records are not counted", [1, { ruleId: "a" }, null, { ruleId: "b" }], 5, 2, ["a", "b"]],
    ["the first ones are shown, all are counted", [{ ruleId: "a" }, { ruleId: "b" }, { ruleId: "c" }], 2, 3, ["a", "b"]],
  ])("%s", (_label, raw, limit, total, ids) => {
    const list = shownRules(raw, limit);
    expect(list.total).toBe(total);
    expect(list.shown.map((rule) => rule.ruleId)).toEqual(ids);
  });

  it("reads at most fifty members of a group and fifty actions", () => {
    const [rule] = shownRules([
      {
        ruleId: "wide",
        condition: { type: "AND", children: Array.from({ length: 10_000 }, () => ({ type: "SCHEDULE" })) },
        actions: Array.from({ length: 10_000 }, () => ({ command: "FEED" })),
      },
    ]).shown;
    expect(rule.condition?.children).toHaveLength(MAX_RULE_PARTS);
    expect(rule.actions).toHaveLength(MAX_RULE_PARTS);
  });
});
