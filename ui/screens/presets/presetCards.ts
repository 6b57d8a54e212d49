// The preset catalogue as the operator sees it: one card per preset of the
// controller's list, which of them is active, whether another may be applied
// now, and each card's badge and button. Pure, recomputed on every render.
import type { ConnectionState } from "../../shell/connection/connectionState";
import type { Preset } from "../../client/records";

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

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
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

export const ACCESS_ALLOWED_MESSAGE = "Selecting an inactive preset requires Owner sign-in.";
export const ACCESS_REFUSED_MESSAGE = "Preset selection requires a live HTTPS connection and Owner sign-in.";
export const NOT_CONNECTED_STATUS = "Connect to the controller to load presets.";
export const ACTIVE_MISSING_STATUS = "The active preset was not present in the latest catalogue.";

export interface PresetsScreenInputs {
  connection: Pick<ConnectionState, "phase" | "mode" | "endpoint">;
  sessionValidated: boolean;
  presets: Preset[] | undefined;
  presetsError: unknown;
  presetsLoading: boolean;
  activePresetId: string | null | undefined;
  dashboardError: unknown;
  dashboardLoading: boolean;
}

export interface PresetsScreenView {
  mayActivate: boolean;
  loading: boolean;
  status: string | null;
  cards: PresetCard[];
  activeCard: PresetCard | null;
  accessMessage: string;
}

function failureMessage(error: unknown): string {
  return error instanceof Error ? error.message : "Unknown error";
}

/** Everything the Presets screen derives from the connection and its two queries. */
export function presetsScreenView(inputs: PresetsScreenInputs): PresetsScreenView {
  const connected = inputs.connection.phase === "CONNECTED";
  // Applying a preset signs the owner in: only over a live, validated, real HTTPS connection.
  const mayActivate =
    connected &&
    inputs.sessionValidated &&
    inputs.connection.mode !== "SIMULATION" &&
    (inputs.connection.endpoint ?? "").startsWith("https://");
  const failure = inputs.presetsError ?? inputs.dashboardError ?? null;
  const cards = (inputs.presets ?? []).map(toPresetCard);
  const activeId = inputs.activePresetId ?? null;
  let status: string | null = null;
  if (failure) status = failureMessage(failure);
  else if (!connected) status = NOT_CONNECTED_STATUS;
  else if (activeId !== null && inputs.presets && !cards.some((card) => card.id === activeId)) status = ACTIVE_MISSING_STATUS;
  return {
    mayActivate,
    loading: inputs.presetsLoading || inputs.dashboardLoading,
    status,
    cards,
    activeCard: activeId === null ? null : (cards.find((card) => card.id === activeId) ?? null),
    accessMessage: mayActivate ? ACCESS_ALLOWED_MESSAGE : ACCESS_REFUSED_MESSAGE,
  };
}

export interface CatalogueState {
  loading: boolean;
  status: string | null;
  pendingId: string | null;
  canActivate: boolean;
  activeId: string | null;
}

/** Selection is possible: an activation function, nothing loading, no status. */
export function canSelect(state: CatalogueState): boolean {
  return state.canActivate && !state.loading && state.status === null;
}

export interface CardFace {
  badge: "ACTIVE" | "STATUS UNAVAILABLE" | "INACTIVE";
  button: "CURRENT PRESET" | "APPLYING…" | "VIEW ONLY" | "SELECT PRESET";
  enabled: boolean;
}

/** A card's badge and button; the first situation that holds decides. */
export function cardFace(card: PresetCard, state: CatalogueState): CardFace {
  const unsure = state.loading || state.status !== null;
  if (state.activeId !== null && card.id === state.activeId) return { badge: "ACTIVE", button: "CURRENT PRESET", enabled: false };
  if (state.pendingId !== null && card.id === state.pendingId) {
    return { badge: unsure ? "STATUS UNAVAILABLE" : "INACTIVE", button: "APPLYING…", enabled: false };
  }
  if (unsure) return { badge: "STATUS UNAVAILABLE", button: "VIEW ONLY", enabled: false };
  if (!state.canActivate) return { badge: "INACTIVE", button: "VIEW ONLY", enabled: false };
  if (state.pendingId !== null) return { badge: "INACTIVE", button: "SELECT PRESET", enabled: false };
  return { badge: "INACTIVE", button: "SELECT PRESET", enabled: true };
}

/** The chosen preset may still be applied: selectable, still listed, not the active one. */
export function isEligible(chosenId: string | null, cards: PresetCard[], state: CatalogueState): boolean {
  return (
    chosenId !== null &&
    canSelect(state) &&
    cards.some((card) => card.id === chosenId) &&
    chosenId !== state.activeId
  );
}
