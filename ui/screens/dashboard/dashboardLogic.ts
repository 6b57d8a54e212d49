// The dashboard's record, built anew on every render from the queries, the
// camera frames and the connection, and the rules the dashboard's panels
// follow. Nothing here renders or keeps state.
import type { CameraStatus } from "../../client/camera";
import { errorMessage, type MessageRule } from "../../client/errors";
import type { TagTone } from "../../shell/Tag";
import { toPresetCard, type PresetCard } from "../shared/presets/presetCard";
import { dashboardSensors, interpretReading, orderSensors, type SensorReadingLike, type SensorView } from "../shared/readings/sensorInterpretation";
import { activeTargets, alertsFor, historyPageSensorId, normalizeReadings, normalizeSensorDashboard } from "../shared/readings/sensorReadings";

export const SENSORS_LOADING_TEXT = "Loading current sensors…";
export const SENSORS_UNAVAILABLE_TEXT = "Sensor data unavailable";
export const NO_CAMERA_STREAM_TEXT = "No verified camera stream is available.";

export type CameraPanelState = "AVAILABLE" | "LOCKED" | "UNAVAILABLE" | "CONNECTING";

/** What the live tank view reads: the controller's status with the newest frame, or a stand-in. */
export interface DashboardCamera {
  state: CameraPanelState;
  /**
   * The newest frame to draw: the frame hook's `previewUrl` (the frame's name,
   * not an address), which the live tank view puts in; null until it has a
   * frame. A status carries no picture of its own.
   */
  previewUrl: string | null;
  detail: string;
}

export interface DashboardData {
  system: { online: boolean };
  sensors: SensorView[];
  sensorStatus: string | null;
  preset: PresetCard | null;
  camera: DashboardCamera;
}

/** The parts of a query result the dashboard reads. */
export interface QueryView<T> {
  data: T | undefined;
  error: unknown;
  /** The first load is in flight: no data yet and a request running. */
  loading: boolean;
}

export interface DashboardInputs {
  dashboard: QueryView<unknown>;
  /** The mini-history results, in any order; each page names its sensor by its items. */
  history: ReadonlyArray<{ data?: unknown }>;
  camera: QueryView<CameraStatus>;
  phase: string;
  nowMs: number;
}

/** A query's error shows its message as it is, or a thrown text. */
const DASHBOARD_MESSAGES: MessageRule = { keepEmpty: true, text: true };

const hasError = (error: unknown) => error !== null && error !== undefined;

export function sensorStatusText(query: QueryView<unknown>): string | null {
  if (query.loading) return SENSORS_LOADING_TEXT;
  if (hasError(query.error)) return errorMessage(query.error, SENSORS_UNAVAILABLE_TEXT, DASHBOARD_MESSAGES);
  if (query.data !== undefined && query.data !== null) return null;
  return SENSORS_UNAVAILABLE_TEXT;
}

/** Each history page that holds items, under the sensor id of its first item. */
export function historyBySensor(results: ReadonlyArray<{ data?: unknown }>): Map<string, SensorReadingLike[]> {
  const map = new Map<string, SensorReadingLike[]>();
  for (const result of results) {
    const page = result.data;
    const sensorId = historyPageSensorId(page);
    if (sensorId === null) continue;
    map.set(sensorId, normalizeReadings((page as { items?: unknown }).items));
  }
  return map;
}

/**
 * The camera without a frame: the live tank view holds the frames itself and
 * puts the newest in, so that a new frame redraws that view alone and not
 * every card of the dashboard.
 */
export function dashboardCamera(query: QueryView<CameraStatus>): DashboardCamera {
  const status = query.data;
  if (status) return { state: status.state, previewUrl: null, detail: status.detail };
  if (query.loading) return { state: "CONNECTING", previewUrl: null, detail: NO_CAMERA_STREAM_TEXT };
  return {
    state: "UNAVAILABLE",
    previewUrl: null,
    detail: hasError(query.error) ? errorMessage(query.error, NO_CAMERA_STREAM_TEXT, DASHBOARD_MESSAGES) : NO_CAMERA_STREAM_TEXT,
  };
}

export function buildDashboardData(inputs: DashboardInputs): DashboardData {
  const connected = inputs.phase === "CONNECTED";
  // The dashboard shows fixed sensors only: no reading of another is read.
  const dashboard = normalizeSensorDashboard(inputs.dashboard.data, 0);
  const targets = activeTargets(dashboard);
  const history = connected ? historyBySensor(inputs.history) : new Map<string, SensorReadingLike[]>();
  const sensors = dashboard.readings.map((reading) =>
    interpretReading(
      reading,
      targets.get(reading.sensorId),
      history.get(reading.sensorId) ?? [],
      alertsFor(dashboard, reading.sensorId),
      inputs.nowMs,
    ),
  );
  const active = dashboard.activePreset;
  return {
    system: { online: connected },
    sensors,
    sensorStatus: sensorStatusText(inputs.dashboard),
    preset: active ? toPresetCard(active) : null,
    camera: dashboardCamera(inputs.camera),
  };
}

/** The six cards of the sensor grid, in their fixed order, placeholders for missing readings. */
export function dashboardCards(sensors: readonly SensorView[]): SensorView[] {
  return dashboardSensors(orderSensors(sensors));
}

/** Where a dashboard link leads: the presets anchor is the Presets screen. */
export function dashboardRoute(target: string): string {
  return target === "#presets" ? "/presets" : target;
}

// ---------------------------------------------------------------------------
// The live tank view

export function liveTankBadge(camera: DashboardCamera): string {
  return camera.state === "AVAILABLE" ? "LIVE" : camera.state;
}

/** The badge is green while the camera is available, yellow while it waits on a PIN or a connection, red when it is gone. */
export function liveTankTone(camera: DashboardCamera): TagTone {
  if (camera.state === "AVAILABLE") return "live";
  return camera.state === "UNAVAILABLE" ? "alarm" : "warning";
}

/** The newest frame is drawn only for an available camera that has one. */
export function liveTankShowsFrame(camera: DashboardCamera): boolean {
  return camera.state === "AVAILABLE" && Boolean(camera.previewUrl);
}

export function liveTankLinkText(camera: DashboardCamera): string {
  return camera.state === "LOCKED" ? "Unlock Camera" : "OPEN CAMERA";
}

// ---------------------------------------------------------------------------
// The active preset card

export function presetCopy(preset: PresetCard | null): { name: string; line: string } {
  if (!preset) return { name: "NO ACTIVE PRESET", line: "No active configuration reported." };
  return { name: preset.name, line: `${preset.fishName} / ${preset.plantName}` };
}
