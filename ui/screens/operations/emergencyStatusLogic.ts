// The emergency status report, worked out from the dashboard query's state.
// The controller's system state is not checked by the client, so every field
// is read defensively: a missing or odd value reads as unavailable, never as
// an all-clear. Only the first reasons are listed, their summaries cut to a
// readable length; the count counts them all.
import { LIST_DISPLAY_LIMIT, boundText, listLimitNote } from "../shared/displayLimits/displayLimits";

export const UNAVAILABLE = "UNAVAILABLE";

/** Reasons the report leaves out are counted as "Showing the first {n} of {total} active reasons." */
export const REASONS_NOUN = "active reasons";

export interface EmergencyStatusInput {
  /** The dashboard's `system` member as held, if any data is held. */
  system: unknown;
  error: unknown;
  /** The first answer is awaited (fetching with no data). */
  isLoading: boolean;
}

export interface EmergencyReasonItem {
  key: string;
  summary: string;
}

export interface EmergencyStatusView {
  errorLine: string | null;
  safetyTerm: string;
  safetyLevel: string;
  automation: string;
  activeReasons: string;
  /** The active reasons listed: the first of them. */
  reasons: EmergencyReasonItem[];
  /** The note under a list cut short, else null. */
  reasonsNote: string | null;
  /** The line shown in place of the list when there is no active reason. */
  reportLine: string | null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

interface ActiveReasons {
  shown: EmergencyReasonItem[];
  total: number;
}

function activeReasonsOf(reasons: unknown): ActiveReasons | null {
  if (!Array.isArray(reasons)) return null;
  const seen = new Map<string, number>();
  const shown: EmergencyReasonItem[] = [];
  let total = 0;
  reasons.forEach((reason, index) => {
    if (!isRecord(reason) || reason.active !== true) return;
    total += 1;
    if (shown.length >= LIST_DISPLAY_LIMIT) return;
    const id = typeof reason.reasonId === "string" ? reason.reasonId : `reason-${index + 1}`;
    const count = (seen.get(id) ?? 0) + 1;
    seen.set(id, count);
    shown.push({ key: count === 1 ? id : `${id}#${count}`, summary: typeof reason.summary === "string" ? boundText(reason.summary) : "" });
  });
  return { shown, total };
}

export function emergencyStatusView({ system, error, isLoading }: EmergencyStatusInput): EmergencyStatusView {
  const errorLine = error ? (error instanceof Error ? error.message : "Safety report unavailable.") : null;
  const state = isRecord(system) ? system : null;
  // A state without its reasons list cannot say that none are active.
  const reasons = state ? activeReasonsOf(state.reasons) : null;
  const automationLocked = state?.automationLocked;

  let reportLine: string | null = null;
  if (!reasons || reasons.total === 0) {
    if (state && reasons) reportLine = "No active safety reasons reported.";
    else if (!state && isLoading) reportLine = "Loading safety state\u2026";
    else reportLine = "Safety state is unavailable.";
  }

  return {
    errorLine,
    safetyTerm: errorLine !== null ? "Last reported safety" : "Safety state",
    safetyLevel: state && typeof state.safetyLevel === "string" ? state.safetyLevel : UNAVAILABLE,
    automation: automationLocked === true ? "LOCKED" : automationLocked === false ? "UNLOCKED" : UNAVAILABLE,
    activeReasons: reasons ? String(reasons.total) : UNAVAILABLE,
    reasons: reasons?.shown ?? [],
    reasonsNote: reasons ? listLimitNote(reasons, REASONS_NOUN) : null,
    reportLine,
  };
}
