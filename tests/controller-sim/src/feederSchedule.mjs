// The simulated feeder's automatic schedule. The schedule in force belongs to
// the active preset and carries its id and name: a preset that offers feeding
// schedules (two, three or four feeds a day) has a managed schedule, chosen
// among them; a preset without any falls back to the feeding time saved in the
// feeder settings, switched on and off with the configuration's revision.
// Feed times are times of day in the feeder's zone, Asia/Manila (UTC+8, no
// daylight saving).

const FEEDS_PER_DAY = [2, 3, 4];
const MANILA_OFFSET_MS = 8 * 3_600_000;
const DAY_MS = 86_400_000;
const TIME_OF_DAY = /^([01]\d|2[0-3]):([0-5]\d)$/;

/** The choice the controller starts with, per preset; others start with none. */
const INITIAL_SELECTIONS = { "tilapia-lettuce": { frequency: 3, enabled: true } };

/** The earliest of the given HH:MM times (Asia/Manila) strictly after `nowMs`, or null. */
export function nextTimeOfDay(times, nowMs) {
  const manilaMidnight = Math.floor((nowMs + MANILA_OFFSET_MS) / DAY_MS) * DAY_MS - MANILA_OFFSET_MS;
  let next = null;
  for (const time of times) {
    const match = TIME_OF_DAY.exec(time ?? "");
    if (!match) continue;
    let at = manilaMidnight + (Number(match[1]) * 60 + Number(match[2])) * 60_000;
    if (at <= nowMs) at += DAY_MS;
    if (next === null || at < next) next = at;
  }
  return next;
}

/**
 * @param {object} env  HttpError, serverNow, activePreset (the active preset record or null), configuration (the feeder's, live)
 */
export function createFeederSchedule(env) {
  const { HttpError, serverNow, activePreset, configuration } = env;
  const selections = new Map();
  const settings = { timeOfDay: "08:00" };

  function selectionOf(presetId) {
    if (!selections.has(presetId)) {
      const initial = INITIAL_SELECTIONS[presetId] ?? { frequency: null, enabled: false };
      selections.set(presetId, { ...initial, selectionRevision: 1 });
    }
    return selections.get(presetId);
  }

  function profilesOf(preset) {
    const profiles = {};
    for (const entry of preset?.feederSchedule ?? []) {
      if (FEEDS_PER_DAY.includes(entry.frequency)) {
        profiles[entry.frequency] = { available: entry.available === true, meals: entry.meals.map((meal) => ({ ...meal })) };
      }
    }
    return profiles;
  }

  /** The schedule in force, as the feeder status reports it. */
  function view() {
    const preset = activePreset();
    const profiles = profilesOf(preset);
    const managed = Object.keys(profiles).length > 0;
    const selection = preset ? selectionOf(preset.presetId) : { frequency: null, enabled: false, selectionRevision: 0 };
    return {
      managed,
      enabled: managed ? selection.enabled : configuration().scheduledEnabled === true,
      frequency: managed ? selection.frequency : null,
      presetId: preset?.presetId ?? "",
      presetRevision: preset?.revision ?? 0,
      selectionRevision: selection.selectionRevision,
      presetName: preset?.name ?? "",
      setupComplete: true,
      settingsScheduleAvailable: settings.timeOfDay !== null,
      profiles,
    };
  }

  /** The next automatic feed as an instant in epoch ms, or null when none is due. */
  function nextFeedAtMs() {
    const schedule = view();
    if (schedule.managed) {
      const profile = schedule.frequency ? schedule.profiles[schedule.frequency] : undefined;
      if (!schedule.enabled || !profile?.available) return null;
      return nextTimeOfDay(profile.meals.map((meal) => meal.timeOfDay), serverNow());
    }
    if (!schedule.enabled || settings.timeOfDay === null) return null;
    return nextTimeOfDay([settings.timeOfDay], serverNow());
  }

  function conflict(code, detail) {
    return new HttpError(409, code, detail);
  }

  /** The preset selection: {presetId, presetRevision, selectionRevision, frequency, enabled}. */
  function selectPresetSchedule(body) {
    const preset = activePreset();
    if (
      typeof body.presetId !== "string" ||
      !Number.isInteger(body.presetRevision) ||
      !Number.isInteger(body.selectionRevision) ||
      !(body.frequency === null || FEEDS_PER_DAY.includes(body.frequency)) ||
      typeof body.enabled !== "boolean"
    ) {
      throw new HttpError(400, "INVALID_SCHEDULE", "presetId, presetRevision, selectionRevision, frequency 2 to 4 and enabled are required.");
    }
    if (!preset || body.presetId !== preset.presetId || body.presetRevision !== (preset.revision ?? 0)) {
      throw conflict("PRESET_CHANGED", "The active preset changed; review the schedule again.");
    }
    const profiles = profilesOf(preset);
    if (Object.keys(profiles).length === 0) {
      throw conflict("SCHEDULE_NOT_MANAGED", "The active preset has no feeding schedules; use the feeder settings' time.");
    }
    const selection = selectionOf(preset.presetId);
    if (body.selectionRevision !== selection.selectionRevision) {
      throw conflict("SCHEDULE_REVISION_CHANGED", "The schedule changed meanwhile.");
    }
    if (body.enabled && (body.frequency === null || profiles[body.frequency]?.available !== true)) {
      throw conflict("SCHEDULE_PROFILE_UNAVAILABLE", "Automatic Feeding needs an available feeding schedule.");
    }
    Object.assign(selection, { frequency: body.frequency, enabled: body.enabled, selectionRevision: selection.selectionRevision + 1 });
  }

  /** The feeder settings' switch: {configurationRevision, enabled}. */
  function switchSettingsSchedule(body) {
    if (!Number.isInteger(body.configurationRevision) || typeof body.enabled !== "boolean") {
      throw new HttpError(400, "INVALID_SCHEDULE", "configurationRevision and enabled are required.");
    }
    const current = configuration();
    if (body.configurationRevision !== current.revision) {
      throw conflict("FEEDER_REVISION_CHANGED", "The feeder configuration changed; review the schedule again.");
    }
    if (body.enabled && settings.timeOfDay === null) {
      throw conflict("SCHEDULE_TIME_MISSING", "No feeding time is saved in the feeder settings.");
    }
    current.scheduledEnabled = body.enabled;
  }

  /** The body of POST /api/v1/feeder/preset-schedule, either of its two forms. */
  function select(body) {
    if (body && typeof body === "object" && "configurationRevision" in body) switchSettingsSchedule(body);
    else selectPresetSchedule(body ?? {});
    return view();
  }

  return { view, nextFeedAtMs, select, settings, selections };
}
