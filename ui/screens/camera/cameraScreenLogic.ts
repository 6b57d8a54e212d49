// What the Fish Tank screen shows, as a pure function of the camera status
// query, the frame hook and the `previewUrl` of the one preview that failed
// to show. The screen renders the result and keeps nothing else.
import type { CameraStatus } from "../../client/camera";
import type { CameraFramesView } from "../../shell/queries/cameraFrames";
import { localTimeOfDay } from "../../shell/localTime";

export const NO_VERIFIED_FRAME = "No verified frame";
export const PREVIEW_FAILED_TEXT = "The camera source was reported but the preview could not be loaded.";
export const REQUEST_FAILED_TEXT = "The camera request failed.";
export const NO_FRAME_DETAIL = "The controller has not returned a verified camera frame.";

/** The newest frame's arrival time as a local time of day, or the fixed text without one. */
export function formatLastFrame(time: string | null | undefined): string {
  if (!time) return NO_VERIFIED_FRAME;
  const instant = new Date(time);
  if (Number.isNaN(instant.getTime())) return NO_VERIFIED_FRAME;
  return localTimeOfDay(instant);
}

export interface CameraStatusQueryView {
  data: CameraStatus | undefined;
  error: unknown;
  isLoading: boolean;
  isFetching: boolean;
}

export interface CameraStatusRow {
  term: string;
  value: string;
  className?: string;
}

export interface CameraScreenView {
  /**
   * The preview to show, or null: the frame hook's `previewUrl` (its newest
   * frame's name). A status carries no picture of its own.
   */
  previewUrl: string | null;
  live: boolean;
  /** Shown in the frame while not live. */
  stateWord: "CONNECTING" | "STREAM ERROR" | "STREAM UNAVAILABLE";
  explanation: string;
  rows: CameraStatusRow[];
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : REQUEST_FAILED_TEXT;
}

export function deriveCameraScreen(
  query: CameraStatusQueryView,
  frames: CameraFramesView,
  failedPreviewUrl: string | null,
): CameraScreenView {
  const status = query.data;
  const hasError = query.error !== null && query.error !== undefined;
  const previewUrl = frames.previewUrl;
  // A preview that failed ends live for itself only: the next frame has a name of its own.
  const live = status?.state === "AVAILABLE" && previewUrl !== null && previewUrl !== failedPreviewUrl;
  const snapshot = frames.source === "SNAPSHOT";

  let stateWord: CameraScreenView["stateWord"] = "STREAM UNAVAILABLE";
  if (query.isLoading || frames.state === "CONNECTING" || frames.state === "RECONNECTING") stateWord = "CONNECTING";
  else if (failedPreviewUrl !== null || frames.state === "ERROR") stateWord = "STREAM ERROR";

  let explanation = status?.detail ?? NO_FRAME_DETAIL;
  if (failedPreviewUrl !== null && failedPreviewUrl === previewUrl) explanation = PREVIEW_FAILED_TEXT;
  else if (hasError) explanation = errorText(query.error);

  // A locked record carries no stream members.
  const reported = status?.state === "LOCKED" ? undefined : status;
  const resolution = reported?.resolution || null;
  const targetFps = reported?.targetFps || null;
  const fps = frames.fps !== null && Number.isFinite(frames.fps) && frames.fps > 0 ? frames.fps : null;

  let streamState: string;
  if (live) streamState = snapshot ? "FALLBACK FRAME" : "CONTINUOUS LIVE";
  else if (frames.state === "RECONNECTING") streamState = "RECONNECTING";
  else if (query.isLoading) streamState = "CONNECTING";
  else streamState = "UNAVAILABLE";

  const rows: CameraStatusRow[] = [
    { term: "Camera", value: live ? "AVAILABLE" : query.isLoading ? "CHECKING" : "UNAVAILABLE" },
    { term: "Resolution", value: resolution ?? "NOT REPORTED" },
    { term: "Connection", value: live ? (snapshot ? "AUTH SNAPSHOT" : "AUTH MJPEG") : hasError ? "ERROR" : "CONTROLLER" },
    { term: "Last frame", value: live ? formatLastFrame(frames.lastFrameAt) : "NO FRAME" },
    {
      term: "Frame rate",
      value: fps !== null ? `${fps.toFixed(1)} FPS` : targetFps !== null ? `TARGET ${targetFps} FPS` : "NOT MEASURED",
    },
    { term: "Stream state", value: streamState, className: live ? "status-live" : "status-muted" },
  ];

  return { previewUrl, live, stateWord, explanation, rows };
}
