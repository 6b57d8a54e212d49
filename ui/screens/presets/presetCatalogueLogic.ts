// The preset catalogue as the operator sees it: one card per preset of the
// controller's list, which of them is active, whether another may be applied
// now, and each card's badge and button. Pure, recomputed on every render.
import type { ConnectionState } from "../../shell/connection/connectionState";
import { LIST_DISPLAY_LIMIT } from "../shared/displayLimits/displayLimits";
import { toPresetCard, type PresetCard } from "../shared/presets/presetCard";

export const ACCESS_ALLOWED_MESSAGE = "Selecting an inactive preset requires Owner sign-in.";
export const ACCESS_REFUSED_MESSAGE = "Preset selection requires a live HTTPS connection and Owner sign-in.";
export const NOT_CONNECTED_STATUS = "Connect to the controller to load presets.";
export const ACTIVE_MISSING_STATUS = "The active preset was not present in the latest catalogue.";
/** Presets the catalogue leaves out are counted as "Showing the first {n} of {total} presets." */
export const PRESETS_NOUN = "presets";

export interface PresetsScreenInputs {
  connection: Pick<ConnectionState, "phase" | "mode" | "endpoint">;
  sessionValidated: boolean;
  /** The preset list query's data as the controller sent it: a list of preset records, or anything else. */
  presets: unknown;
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
  /** The cards the catalogue draws: the first presets of the list. */
  cards: PresetCard[];
  /** How many presets the list holds in all. */
  total: number;
  activeCard: PresetCard | null;
  accessMessage: string;
}

function failureMessage(error: unknown): string {
  return error instanceof Error ? error.message : "Unknown error";
}

function isRecord(value: unknown): value is Readonly<Record<string, unknown>> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The preset records of an unchecked list, in its order; anything else holds none. */
export function presetRecords(list: unknown): Readonly<Record<string, unknown>>[] {
  return Array.isArray(list) ? list.filter(isRecord) : [];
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
  // Normalised once here: a list that is no list holds no presets, an entry
  // that is no record is no preset, and only the cards drawn are made.
  const records = presetRecords(inputs.presets);
  const cards = records.slice(0, LIST_DISPLAY_LIMIT).map(toPresetCard);
  const activeId = inputs.activePresetId ?? null;
  const activeRecord = activeId === null ? undefined : records.find((record) => record.presetId === activeId);
  let status: string | null = null;
  if (failure) status = failureMessage(failure);
  else if (!connected) status = NOT_CONNECTED_STATUS;
  else if (activeId !== null && inputs.presets !== undefined && !activeRecord) status = ACTIVE_MISSING_STATUS;
  return {
    mayActivate,
    loading: inputs.presetsLoading || inputs.dashboardLoading,
    status,
    cards,
    total: records.length,
    activeCard: activeRecord ? toPresetCard(activeRecord) : null,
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
