import { describe, expect, it } from "vitest";
import type { PulseFeederStatus } from "../../../client/feederChecks";
import type { PresetSchedule } from "../../../client/records";
import { feederStatus } from "../testSupport/feederSamples";
import {
  FEEDS_PER_DAY_OPTIONS,
  MAX_TIMER_DELAY_MS,
  automaticSwitchBody,
  deriveScheduleSelection,
  describeNextFeed,
  describeScheduleBlock,
  formatTwelveHour,
  nextFeedDelayMs,
  scheduleStamp,
  totalMealGrams,
} from "./feedingSchedule";

// 2026-12-13 22:00 in Manila (UTC+8).
const NOW = Date.parse("2026-12-13T14:00:00Z");

function schedule(overrides: Partial<PresetSchedule> = {}): PresetSchedule {
  return {
    managed: true,
    enabled: true,
    frequency: 2,
    presetId: "tilapia",
    presetRevision: 4,
    selectionRevision: 7,
    presetName: "Tilapia",
    setupComplete: true,
    settingsScheduleAvailable: false,
    profiles: {
      2: { available: true, meals: [{ timeOfDay: "08:00", grams: 5 }, { timeOfDay: "17:00", grams: 5 }] },
      3: { available: false, meals: [] },
    },
    ...overrides,
  };
}

// A feeder on automatic feeding with its next feed and the preset's schedule.
function status(overrides: Partial<PulseFeederStatus> = {}): PulseFeederStatus {
  return feederStatus({
    configuration: { revision: 3, calibrationGrams: 10, calibrationPulses: 200, scheduledEnabled: true },
    nextFeedAt: "2026-12-13T15:30:00Z",
    presetSchedule: schedule(),
    ...overrides,
  });
}

describe("formatTwelveHour", () => {
  it.each([
    ["00:30", "12:30 AM"],
    ["00:05", "12:05 AM"],
    ["08:00", "8:00 AM"],
    ["12:00", "12:00 PM"],
    ["17:45", "5:45 PM"],
    ["23:59", "11:59 PM"],
    // Malformed times are shown as sent, never as a broken "NaN" time.
    ["8", "8"],
    ["ab:cd", "ab:cd"],
    ["25:00", "25:00"],
    ["", ""],
  ])("%j gives %j", (input, expected) => {
    expect(formatTwelveHour(input)).toBe(expected);
    expect(formatTwelveHour(input)).not.toContain("NaN");
  });
});

describe("describeNextFeed", () => {
  const unmanaged = schedule({ managed: false, enabled: false });
  it.each<[string, PulseFeederStatus | null, string, string]>([
    ["no status", null, "Unavailable", "Unavailable"],
    ["no configuration, whatever the schedule says", status({ configuration: null }), "Not Scheduled", "Off"],
    [
      "managed, enabled, every profile unavailable",
      status({ presetSchedule: schedule({ profiles: { 2: { available: false, meals: [] } } }) }),
      "Not Scheduled",
      "Off",
    ],
    ["managed and switched off", status({ presetSchedule: schedule({ enabled: false }) }), "Automatic Feeding Off", "Off"],
    [
      "unmanaged follows the settings flag, off",
      status({ presetSchedule: unmanaged, configuration: { revision: 3, calibrationGrams: 1, calibrationPulses: 1, scheduledEnabled: false } }),
      "Automatic Feeding Off",
      "Off",
    ],
    [
      "enabled flag missing",
      status({ presetSchedule: undefined, configuration: { revision: 3, calibrationGrams: 1, calibrationPulses: 1 } }),
      "Unavailable",
      "Unavailable",
    ],
    [
      "enabled flag not a boolean",
      status({ presetSchedule: schedule({ enabled: "yes" as unknown as boolean }) }),
      "Unavailable",
      "Unavailable",
    ],
    ["enabled with no next feed", status({ nextFeedAt: null }), "Not Scheduled", "On"],
    ["next feed missing", status({ nextFeedAt: undefined }), "Unavailable", "On"],
    ["next feed unparsable", status({ nextFeedAt: "soon" }), "Unavailable", "On"],
    ["next feed now", status({ nextFeedAt: new Date(NOW).toISOString() }), "Unavailable", "On"],
    ["next feed past", status({ nextFeedAt: "2026-12-13T13:00:00Z" }), "Unavailable", "On"],
  ])("%s", (_name, input, label, automatic) => {
    expect(describeNextFeed(input, NOW)).toEqual({ label, automatic, at: 0 });
  });

  it("shows only the time for a feed later the same Manila day", () => {
    const next = describeNextFeed(status(), NOW);
    expect(next.automatic).toBe("On");
    expect(next.at).toBe(Date.parse("2026-12-13T15:30:00Z"));
    expect(next.label).toMatch(/^11:30\sPM$/);
  });

  it("judges the day in Manila, not on the PC's calendar", () => {
    // 23:45 Manila on the 13th and 00:30 Manila on the 14th: the same day for a
    // PC an hour behind Manila, different days for the feeder.
    const now = Date.parse("2026-12-13T15:45:00Z");
    const next = describeNextFeed(status({ nextFeedAt: "2026-12-13T16:30:00Z" }), now);
    expect(next.label).toMatch(/^Dec 14, 12:30\sAM$/);
    expect(next.at).toBe(Date.parse("2026-12-13T16:30:00Z"));
  });
});

describe("nextFeedDelayMs", () => {
  it.each([
    ["ahead", NOW + 5_000, 5_000],
    ["passed", NOW - 5_000, 0],
    // Beyond the timer range a browser would fire at once; wait as long as it can instead.
    ["beyond the timer range", NOW + 30 * 86_400_000, MAX_TIMER_DELAY_MS],
  ])("%s", (_name, at, expected) => {
    expect(nextFeedDelayMs(at, NOW)).toBe(expected);
  });
});

describe("totalMealGrams", () => {
  it.each([
    ["sums the amounts", [{ timeOfDay: "08:00", grams: 5 }, { timeOfDay: "17:00", grams: 2.5 }], 7.5],
    [
      "skips amounts that are not numbers",
      [
        { timeOfDay: "08:00", grams: 5 },
        { timeOfDay: "12:00", grams: Number.NaN },
        { timeOfDay: "13:00", grams: "3" as unknown as number },
        { timeOfDay: "17:00", grams: Number.POSITIVE_INFINITY },
      ],
      5,
    ],
    ["no meals", undefined, 0],
  ])("%s", (_name, meals, expected) => {
    expect(totalMealGrams(meals)).toBe(expected);
  });
});

describe("schedule selection", () => {
  it("offers 2, 3 and 4 feeds a day in that order", () => {
    expect(FEEDS_PER_DAY_OPTIONS).toEqual([2, 3, 4]);
  });

  it.each<[string, PresetSchedule | null, string]>([
    ["no schedule", null, "Schedule status unavailable."],
    ["setup incomplete", schedule({ setupComplete: false }), "Save the feeding amounts and limits in Control Admin."],
    ["managed without a frequency", schedule({ frequency: null }), "Choose a feeding schedule to turn on Automatic Feeding."],
    ["unmanaged without a saved time", schedule({ managed: false }), "Save a feeding time in Control Admin."],
    ["ready", schedule(), ""],
  ])("blocked: %s", (_name, input, expected) => {
    expect(describeScheduleBlock(input)).toBe(expected);
  });

  it("keeps an unsaved choice only while the schedule's stamp stays the same", () => {
    const before = schedule();
    const choice = { stamp: scheduleStamp(before, 3), frequency: 3 as const, enabled: false };
    expect(deriveScheduleSelection(before, 3, choice, false).selection.frequency).toBe(3);
    const newSelection = schedule({ selectionRevision: 8 });
    expect(deriveScheduleSelection(newSelection, 3, choice, false).selection).toEqual({
      stamp: scheduleStamp(newSelection, 3),
      frequency: 2,
      enabled: true,
    });
    expect(deriveScheduleSelection(before, 4, choice, false).selection.frequency).toBe(2);
    expect(scheduleStamp(null, 3)).toBe("");
  });

  it.each<[string, { frequency: 2 | 3 | 4 | null; enabled: boolean }, boolean, boolean, boolean]>([
    // name, choice, busy, canEnable, canSave
    ["unchanged selection", { frequency: 2, enabled: true }, false, true, false],
    ["unavailable profile with feeding on", { frequency: 3, enabled: true }, false, false, false],
    ["unavailable profile with feeding off", { frequency: 3, enabled: false }, false, false, true],
    ["available profile switched off", { frequency: 2, enabled: false }, false, true, true],
    ["busy", { frequency: 2, enabled: false }, true, true, false],
  ])("save rules: %s", (_name, choice, busy, canEnable, canSave) => {
    const current = schedule();
    const derived = deriveScheduleSelection(current, 3, { stamp: scheduleStamp(current, 3), ...choice }, busy);
    expect(derived.canEnable).toBe(canEnable);
    expect(derived.canSave).toBe(canSave);
    expect(derived.hasProfiles).toBe(true);
  });

  it("cannot save without a known preset", () => {
    const current = schedule({ presetRevision: 0 });
    const derived = deriveScheduleSelection(current, 3, { stamp: scheduleStamp(current, 3), frequency: 2, enabled: false }, false);
    expect(derived.canSave).toBe(false);
  });

  it.each<[string, PresetSchedule | null, number | null, boolean, boolean]>([
    // name, schedule, configuration revision, busy, canToggle
    ["managed with a frequency", schedule({ enabled: false }), 3, false, true],
    ["managed, off, no frequency", schedule({ enabled: false, frequency: null }), 3, false, false],
    ["managed, on, no frequency", schedule({ frequency: null }), 3, false, true],
    ["managed, setup incomplete", schedule({ setupComplete: false }), 3, false, false],
    ["managed, on, with a frequency", schedule(), 3, false, true],
    ["busy", schedule(), 3, true, false],
    ["unmanaged with a saved time", schedule({ managed: false, enabled: false, settingsScheduleAvailable: true }), 3, false, true],
    ["unmanaged, already on", schedule({ managed: false, enabled: true }), 3, false, true],
    ["unmanaged, no configuration revision", schedule({ managed: false, settingsScheduleAvailable: true }), 0, false, false],
    ["unmanaged, nothing saved", schedule({ managed: false, enabled: false }), 3, false, false],
    ["no schedule", null, 3, false, false],
  ])("switch: %s", (_name, input, revision, busy, canToggle) => {
    expect(deriveScheduleSelection(input, revision, null, busy).canToggle).toBe(canToggle);
  });

  it("switches a managed schedule with its own frequency and an unmanaged one by configuration revision", () => {
    expect(automaticSwitchBody(schedule({ enabled: false }), 3, true, true)).toEqual({
      presetId: "tilapia",
      presetRevision: 4,
      selectionRevision: 7,
      frequency: 2,
      enabled: true,
    });
    expect(automaticSwitchBody(schedule({ managed: false, settingsScheduleAvailable: true }), 3, false, true)).toEqual({
      configurationRevision: 3,
      enabled: false,
    });
    expect(automaticSwitchBody(schedule(), 3, false, false)).toBeNull();
    expect(automaticSwitchBody(null, 3, false, true)).toBeNull();
  });
});
