// Texts of the Feeder screen's lists: a profile's meals and daily total, and
// the recent feeds. The controller sends these unchecked, so a malformed time
// or amount is shown as sent or left out, never as a broken number.
import type { FeedExecution } from "../../client/feederChecks";
import type { ScheduledMeal } from "../../client/records";
import { localDateTime } from "../../shell/localTime";
import { FEEDER_TIME_ZONE, formatTwelveHour, totalMealGrams } from "../shared/feeding/feedingSchedule";
import { gramsText } from "../shared/feeding/feedTexts";
import { historyGramsText } from "./feederScreenLogic";

/** "{time} · {grams} g" for each meal, the time on the 12-hour clock. */
export function mealLines(meals: readonly ScheduledMeal[] | null | undefined): string[] {
  return (Array.isArray(meals) ? meals : []).map((meal) => `${formatTwelveHour(meal?.timeOfDay)} · ${gramsText(meal?.grams) ?? "—"} g`);
}

/** "{total} g/day · Asia/Manila", amounts that are not numbers left out of the total. */
export function mealTotalText(meals: readonly ScheduledMeal[] | null | undefined): string {
  return `${totalMealGrams(Array.isArray(meals) ? meals : []).toLocaleString()} g/day · ${FEEDER_TIME_ZONE}`;
}

export interface HistoryEntry {
  key: string;
  dateTime: string;
  time: string;
  status: string;
  grams: string;
}

function capitalised(word: unknown): string {
  const text = typeof word === "string" ? word : "";
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The recent feeds in the order received, each with its local start time, status word and grams. */
export function feedingHistoryEntries(executions: readonly FeedExecution[] | null | undefined): HistoryEntry[] {
  if (!Array.isArray(executions)) return [];
  const seen = new Map<string, number>();
  return executions.map((execution) => {
    const id = String(execution?.executionId ?? "");
    const count = (seen.get(id) ?? 0) + 1;
    seen.set(id, count);
    const startedAt = typeof execution?.startedAt === "string" ? execution.startedAt : "";
    return {
      key: count === 1 ? id : `${id}#${count}`,
      dateTime: startedAt,
      time: localDateTime(startedAt),
      status: capitalised(execution?.status),
      grams: historyGramsText(execution ?? {}),
    };
  });
}
