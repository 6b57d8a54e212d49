// The controller's rule list arrives unchecked. It is normalised once here so
// the view can trust its shape: anything malformed becomes a rule or trigger
// that still renders, as plain text, and never breaks the page. Only the rules
// the screen shows are normalised, and every text is cut to a readable length.
import { LIST_DISPLAY_LIMIT, boundText, type BoundedList } from "../shared/displayLimits/displayLimits";

export interface RuleTimeWindow {
  startTime: string;
  endTime: string;
}

export interface RuleCondition {
  type: string;
  timeWindow: RuleTimeWindow | null;
  sensorId: string | null;
  operator: string | null;
  value: string | null;
  children: RuleCondition[];
}

export interface RuleAction {
  command: string | null;
}

export interface AutomationRule {
  ruleId: string;
  name: string;
  enabled: boolean;
  /** As the controller sent it, in text form; null when absent. */
  priority: string | null;
  /** Null when the rule carried no usable trigger. */
  condition: RuleCondition | null;
  actions: RuleAction[];
}

/**
 * Trees nested deeper than this are cut: the deeper members read as a trigger
 * without a summary, so a hostile or broken answer cannot exhaust the stack.
 */
export const MAX_CONDITION_DEPTH = 32;

/** The members of an AND or OR group, or the actions of a rule, that are read: a summary of more would fill no cell. */
export const MAX_RULE_PARTS = 50;

/** Rules the screen leaves out are counted as "Showing the first {n} of {total} rules." */
export const RULES_NOUN = "rules";

const UNAVAILABLE_CONDITION: RuleCondition = {
  type: "",
  timeWindow: null,
  sensorId: null,
  operator: null,
  value: null,
  children: [],
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Scalars in their ordinary text form, cut to a readable length; anything else (objects, null) is absent. */
function textOf(value: unknown): string | null {
  if (typeof value === "string") return boundText(value);
  if (typeof value === "number") return Number.isFinite(value) ? String(value) : null;
  if (typeof value === "boolean") return String(value);
  return null;
}

function normaliseTimeWindow(raw: unknown): RuleTimeWindow | null {
  if (!isRecord(raw)) return null;
  return { startTime: textOf(raw.startTime) ?? "", endTime: textOf(raw.endTime) ?? "" };
}

export function normaliseCondition(raw: unknown, depth = 0): RuleCondition | null {
  if (!isRecord(raw)) return null;
  if (depth >= MAX_CONDITION_DEPTH) return UNAVAILABLE_CONDITION;
  const children = Array.isArray(raw.children)
    ? raw.children
        .slice(0, MAX_RULE_PARTS)
        .map((child) => normaliseCondition(child, depth + 1) ?? UNAVAILABLE_CONDITION)
    : [];
  return {
    type: typeof raw.type === "string" ? raw.type : "",
    timeWindow: normaliseTimeWindow(raw.timeWindow),
    sensorId: textOf(raw.sensorId),
    operator: textOf(raw.operator),
    value: textOf(raw.value),
    children,
  };
}

function normaliseRule(raw: Record<string, unknown>, index: number): AutomationRule {
  const ruleId = textOf(raw.ruleId) ?? `rule-${index + 1}`;
  return {
    ruleId,
    name: textOf(raw.name) ?? ruleId,
    enabled: raw.enabled === true,
    priority: textOf(raw.priority),
    condition: normaliseCondition(raw.condition),
    actions: Array.isArray(raw.actions)
      ? raw.actions.slice(0, MAX_RULE_PARTS).map((action) => ({ command: isRecord(action) ? textOf(action.command) : null }))
      : [],
  };
}

/** Any answer becomes a list: a non-list reads as no rules, non-record entries are dropped. */
export function normaliseRules(raw: unknown): AutomationRule[] {
  return shownRules(raw, Number.POSITIVE_INFINITY).shown;
}

/**
 * The rules the screen draws, the first `limit` of the answer normalised,
 * and how many rules the answer holds in all.
 */
export function shownRules(raw: unknown, limit: number = LIST_DISPLAY_LIMIT): BoundedList<AutomationRule> {
  if (!Array.isArray(raw)) return { shown: [], total: 0 };
  const shown: AutomationRule[] = [];
  let total = 0;
  raw.forEach((entry, index) => {
    if (!isRecord(entry)) return;
    total += 1;
    // A rule without an id is named after its place in the answer.
    if (shown.length < limit) shown.push(normaliseRule(entry, index));
  });
  return { shown, total };
}

/** The condition's text as a cell shows it, cut to a readable length. */
export function conditionText(condition: RuleCondition | null): string {
  return boundText(describeCondition(condition));
}

/** The actions' text as a cell shows it, cut to a readable length. */
export function actionsText(rule: Pick<AutomationRule, "actions">): string {
  return boundText(describeActions(rule));
}

export function describeCondition(condition: RuleCondition | null): string {
  if (!condition) return "Trigger summary unavailable";
  switch (condition.type) {
    case "SCHEDULE":
      return condition.timeWindow
        ? `Scheduled ${condition.timeWindow.startTime}\u2013${condition.timeWindow.endTime}`
        : "Schedule unavailable";
    case "THRESHOLD":
      return `${condition.sensorId ?? "Sensor"} ${condition.operator ?? ""} ${condition.value ?? "\u2014"}`;
    case "AND":
      return condition.children.map(describeCondition).join(" and ");
    case "OR":
      return condition.children.map(describeCondition).join(" or ");
    default:
      return "Trigger summary unavailable";
  }
}

const ACTION_LABELS: Readonly<Record<string, string>> = {
  SET_ON: "Switch on",
  SET_OFF: "Switch off",
  APPLY_SAFE_STATE: "Apply safe state",
  FEED: "Feed",
  MOVE_TO_POSITION: "Move to position",
};

export function describeActions(rule: Pick<AutomationRule, "actions">): string {
  if (rule.actions.length === 0) return "No actions reported";
  return rule.actions
    .map(({ command }) =>
      command !== null && Object.prototype.hasOwnProperty.call(ACTION_LABELS, command)
        ? ACTION_LABELS[command]
        : "Configured action",
    )
    .join(" / ");
}

/** The status line above the cards: an error first, then the first load, else none. */
export function rulesStatus(query: { error: unknown; isLoading: boolean }): string | null {
  if (query.error) return query.error instanceof Error ? query.error.message : String(query.error);
  if (query.isLoading) return "Loading rules\u2026";
  return null;
}
