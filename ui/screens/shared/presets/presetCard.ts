// The summary of a preset that the Presets screen and the dashboard's active-preset panel both show.
import { boundText } from "../displayLimits/displayLimits";

/** The summary of a preset that the Presets screen and the dashboard show. */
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

function count(list: unknown): number | undefined {
  return Array.isArray(list) ? list.length : undefined;
}

/** A controller text cut to a readable length; anything else reads as empty. */
function text(value: unknown): string {
  return typeof value === "string" ? boundText(value) : "";
}

/** A preset record as sent (unchecked) turned into its card; a missing list counts as absent. */
export function toPresetCard(preset: Readonly<Record<string, unknown>>): PresetCard {
  return {
    id: text(preset.presetId),
    name: text(preset.name),
    fishName: text(preset.fishName),
    plantName: text(preset.plantName),
    imageRef: typeof preset.imageRef === "string" ? preset.imageRef : null,
    targetCount: count(preset.sensorTargets),
    ruleCount: count(preset.ruleIds),
    feederScheduleCount: count(preset.feederSchedule),
  };
}

export function countText(value: number | undefined): string {
  return value === undefined ? "—" : String(value);
}
