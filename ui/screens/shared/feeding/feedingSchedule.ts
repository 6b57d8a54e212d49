// The feeding schedule as the operator sees it: the next automatic feed, feed
// times on a 12-hour clock in the feeder's own time zone, and the rules for
// choosing the active preset's schedule. Everything here is derived from the
// latest feeder status; nothing is kept.
import type { PulseFeederStatus } from "../../../client/feederChecks";
import type { FeederScheduleBody } from "../../../client/feeder";
import type { FeedsPerDay, PresetSchedule, ScheduleProfile, ScheduledMeal } from "../../../client/records";

export const FEEDS_PER_DAY_OPTIONS: readonly FeedsPerDay[] = [2, 3, 4];
export const FEEDER_TIME_ZONE = "Asia/Manila";
export const FEEDER_LOCALE = "en-PH";

export const FEEDER_DAY_FORMAT = new Intl.DateTimeFormat(FEEDER_LOCALE, {
  timeZone: FEEDER_TIME_ZONE,
  year: "numeric",
  month: "numeric",
  day: "numeric",
});
export const FEEDER_TIME_FORMAT = new Intl.DateTimeFormat(FEEDER_LOCALE, {
  timeZone: FEEDER_TIME_ZONE,
  hour: "numeric",
  minute: "2-digit",
  hour12: true,
});
export const FEEDER_DATE_TIME_FORMAT = new Intl.DateTimeFormat(FEEDER_LOCALE, {
  timeZone: FEEDER_TIME_ZONE,
  month: "short",
  day: "numeric",
  hour: "numeric",
  minute: "2-digit",
  hour12: true,
});

/** Browser timers take a signed 32-bit delay; a longer one fires at once. */
export const MAX_TIMER_DELAY_MS = 2_147_483_647;

export type AutomaticFeeding = "On" | "Off" | "Unavailable";

export interface NextFeed {
  label: string;
  automatic: AutomaticFeeding;
  at: number;
}

const TIME_OF_DAY = /^([01]\d|2[0-3]):([0-5]\d)$/;

/**
 * A HH:MM time of day on the 12-hour clock, not converted between zones. A
 * text that is not a time of day is shown as the controller sent it rather
 * than as a broken time.
 */
export function formatTwelveHour(timeOfDay: string): string {
  const match = TIME_OF_DAY.exec(typeof timeOfDay === "string" ? timeOfDay.trim() : "");
  if (!match) return String(timeOfDay ?? "");
  const hour = Number(match[1]);
  return `${hour % 12 === 0 ? 12 : hour % 12}:${match[2]} ${hour < 12 ? "AM" : "PM"}`;
}

function hasAvailableProfile(schedule: PresetSchedule): boolean {
  const profiles = schedule.profiles ?? {};
  return FEEDS_PER_DAY_OPTIONS.some((frequency) => profiles[frequency]?.available === true);
}

const UNAVAILABLE: NextFeed = { label: "Unavailable", automatic: "Unavailable", at: 0 };

/** The next automatic feed as the operator is told it, judged at `now` (epoch ms). */
export function describeNextFeed(status: PulseFeederStatus | null | undefined, now: number = Date.now()): NextFeed {
  if (!status) return UNAVAILABLE;
  const schedule = status.presetSchedule;
  const managed = schedule?.managed === true;
  if (!status.configuration || (schedule && managed && !hasAvailableProfile(schedule))) {
    return { label: "Not Scheduled", automatic: "Off", at: 0 };
  }
  const enabled: unknown = schedule && managed ? schedule.enabled : status.configuration.scheduledEnabled;
  if (enabled === false) return { label: "Automatic Feeding Off", automatic: "Off", at: 0 };
  if (enabled !== true) return UNAVAILABLE;
  if (status.nextFeedAt === null) return { label: "Not Scheduled", automatic: "On", at: 0 };
  const at = typeof status.nextFeedAt === "string" ? Date.parse(status.nextFeedAt) : Number.NaN;
  if (!Number.isFinite(at) || at <= now) return { label: "Unavailable", automatic: "On", at: 0 };
  const sameDay = FEEDER_DAY_FORMAT.format(at) === FEEDER_DAY_FORMAT.format(now);
  return { label: (sameDay ? FEEDER_TIME_FORMAT : FEEDER_DATE_TIME_FORMAT).format(at), automatic: "On", at };
}

/** How long to wait before the next feed's time has passed; clamped to what a browser timer can hold. */
export function nextFeedDelayMs(at: number, now: number): number {
  return Math.min(MAX_TIMER_DELAY_MS, Math.max(0, at - now));
}

/** Grams of one day's feeds of a profile; amounts that are not numbers are left out. */
export function totalMealGrams(meals: readonly ScheduledMeal[] | null | undefined): number {
  return (meals ?? []).reduce((sum, meal) => (Number.isFinite(meal?.grams) ? sum + meal.grams : sum), 0);
}

/** The identity of the schedule a selection was made against; any change throws the selection away. */
export function scheduleStamp(schedule: PresetSchedule | null | undefined, configurationRevision: number | null | undefined): string {
  if (!schedule) return "";
  return JSON.stringify([schedule.presetId, schedule.presetRevision, schedule.selectionRevision, configurationRevision ?? null]);
}

/** Why the schedule cannot be used now; empty when nothing blocks it. */
export function describeScheduleBlock(schedule: PresetSchedule | null | undefined): string {
  if (!schedule) return "Schedule status unavailable.";
  if (schedule.setupComplete !== true) return "Save the feeding amounts and limits in Control Admin.";
  if (schedule.managed && !schedule.frequency) return "Choose a feeding schedule to turn on Automatic Feeding.";
  if (!schedule.managed && schedule.settingsScheduleAvailable !== true) return "Save a feeding time in Control Admin.";
  return "";
}

/** The operator's unsaved schedule choice, tied to the schedule it was made against. */
export interface UnsavedScheduleSelection {
  stamp: string;
  frequency: FeedsPerDay | null;
  enabled: boolean;
}

export interface ScheduleDerivation {
  selection: UnsavedScheduleSelection;
  profile: ScheduleProfile | undefined;
  hasProfiles: boolean;
  canEnable: boolean;
  canSave: boolean;
  canToggle: boolean;
  blocked: string;
}

function presetKnown(schedule: PresetSchedule): boolean {
  return Boolean(schedule.presetId) && Boolean(schedule.presetRevision);
}

/** The selection in effect and every value derived from it, as the schedule controls show them. */
export function deriveScheduleSelection(
  schedule: PresetSchedule | null | undefined,
  configurationRevision: number | null | undefined,
  stored: UnsavedScheduleSelection | null,
  busy: boolean,
): ScheduleDerivation {
  const stamp = scheduleStamp(schedule, configurationRevision);
  const selection: UnsavedScheduleSelection =
    stored && stored.stamp === stamp
      ? stored
      : { stamp, frequency: schedule?.frequency ?? null, enabled: schedule?.enabled ?? false };
  const profile = schedule && selection.frequency ? schedule.profiles?.[selection.frequency] : undefined;
  const hasProfiles = Boolean(schedule) && hasAvailableProfile(schedule as PresetSchedule);
  const canEnable = schedule?.setupComplete === true && profile?.available === true;
  const canSave =
    Boolean(schedule) &&
    presetKnown(schedule as PresetSchedule) &&
    !busy &&
    (selection.frequency !== (schedule?.frequency ?? null) || selection.enabled !== (schedule?.enabled ?? false)) &&
    (!selection.enabled || canEnable);
  let canToggle = false;
  if (schedule && !busy && schedule.setupComplete === true) {
    canToggle = schedule.managed
      ? presetKnown(schedule) && (schedule.enabled === true || Boolean(schedule.frequency))
      : Boolean(configurationRevision) && (schedule.enabled === true || schedule.settingsScheduleAvailable === true);
  }
  return { selection, profile, hasProfiles, canEnable, canSave, canToggle, blocked: describeScheduleBlock(schedule) };
}

export type ScheduleBody = FeederScheduleBody;

/** The body that switches Automatic Feeding on or off, or null when the switch may not be used. */
export function automaticSwitchBody(
  schedule: PresetSchedule | null | undefined,
  configurationRevision: number | null | undefined,
  on: boolean,
  canToggle: boolean,
): ScheduleBody | null {
  if (!canToggle || !schedule) return null;
  if (schedule.managed && presetKnown(schedule)) {
    return {
      presetId: schedule.presetId,
      presetRevision: schedule.presetRevision,
      selectionRevision: schedule.selectionRevision,
      frequency: schedule.frequency,
      enabled: on,
    };
  }
  if (configurationRevision) return { configurationRevision, enabled: on };
  return null;
}
