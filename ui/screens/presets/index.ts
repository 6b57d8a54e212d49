// The preset summary and picture the dashboard's active-preset panel shares with the Presets screen.
export { PresetArtwork, PresetImage } from "./PresetArtwork";
export { toPresetCard, countText, type PresetCard } from "./presetCards";
