// The summary of one preset that the Presets screen and the dashboard show.
// The controller's preset list reaches the screens unchecked, so a missing
// text reads as empty and a missing list as an absent count ("—").

export interface PresetCard {
  id: string;
  name: string;
  fishName: string;
  plantName: string;
  imageRef: string | null;
  targetCount?: number;
  ruleCount?: number;
  feederScheduleCount?: number;
}

type PresetRecord = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function toPresetCard(preset: PresetRecord): PresetCard {
  const card: PresetCard = {
    id: text(preset.presetId),
    name: text(preset.name),
    fishName: text(preset.fishName),
    plantName: text(preset.plantName),
    imageRef: typeof preset.imageRef === "string" && preset.imageRef !== "" ? preset.imageRef : null,
  };
  if (Array.isArray(preset.sensorTargets)) card.targetCount = preset.sensorTargets.length;
  if (Array.isArray(preset.ruleIds)) card.ruleCount = preset.ruleIds.length;
  if (Array.isArray(preset.feederSchedule)) card.feederScheduleCount = preset.feederSchedule.length;
  return card;
}

/** A count as the cards print it. */
export function presetCountText(count: number | undefined): string {
  return count === undefined ? "—" : String(count);
}
