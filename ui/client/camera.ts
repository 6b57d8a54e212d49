// The fish-tank camera: unlocking with the camera PIN, the camera session
// status, and the live MJPEG stream, which is kept running, cut into JPEG
// frames, backed by a single frame when it fails and opened again after a
// delay. Every attempt that ends, fails or is superseded releases its
// response body (and with it the native stream), so failed attempts never
// leave streams running or chunks queueing.
import { callHandler } from "./callerHandlers";
import { JpegPicture } from "./jpeg";
import { TransportError, failInvalidResponse } from "./errors";
import { splitMjpegFrames } from "./mjpeg";
import { nativeFetch } from "./nativeBridge";
import type { Subscription } from "./realtime";
import { isRecord } from "./strictChecks";

export const CAMERA_STREAM_PATH = "/api/v1/camera/stream";
export const CAMERA_SNAPSHOT_PATH = "/api/v1/camera/frame";
export const CAMERA_SESSION_PATH = "/api/v1/camera/session";
export const CAMERA_UNLOCK_PATH = "/api/v1/camera/unlock";

export const CAMERA_RECONNECT_DELAY_MS = 2_000;
export const CAMERA_REFUSED_RETRY_MS = 5_000;
export const CAMERA_FINISHED_RETRY_MS = 100;
export const CAMERA_TARGET_FPS = 15;

export const INVALID_CAMERA_AUTHORIZATION_MESSAGE = "Invalid camera authorization response.";
export const INVALID_CAMERA_METADATA_MESSAGE = "The controller returned invalid camera stream metadata.";
export const INVALID_CAMERA_PATH_MESSAGE = "The controller returned an invalid camera stream path.";
export const CAMERA_STREAM_FAILED_MESSAGE = "The authenticated camera stream could not be opened.";
export const NOT_MJPEG_MESSAGE = "The controller did not return an MJPEG stream.";
export const CAMERA_STREAM_EMPTY_MESSAGE = "The camera stream ended without a frame.";

const STREAM_MEDIA_TYPE = "multipart/x-mixed-replace";
const MIN_CAMERA_TOKEN_LENGTH = 32;

export type CameraStreamStatus = "CONNECTING" | "RECONNECTING" | "LIVE" | "ERROR" | "IDLE";
export type CameraFrameSource = "STREAM" | "SNAPSHOT";

export interface CameraHandlers {
  onStatus(status: CameraStreamStatus): void;
  /** A JPEG frame, its local arrival time (ISO 8601 UTC) and where it came from. */
  onFrame(frame: JpegPicture, receivedAt: string, source: CameraFrameSource): void;
  /**
   * Frames of the stream that were superseded before the page could take
   * them: a camera faster than the page is shown at the page's pace, always
   * its newest frame.
   */
  onDropped?(count: number): void;
}

/** The handle of a camera subscription: the same `Subscription` as the realtime channel's. */
export type CameraSubscription = Subscription;

export type CameraStatus =
  | { state: "LOCKED"; previewUrl: null; detail: string }
  | {
      state: "UNAVAILABLE";
      previewUrl: null;
      detail: string;
      streamPath: null;
      snapshotPath: null;
      targetFps: null;
      resolution: null;
      lastFrameAt: null;
    }
  | {
      state: "AVAILABLE";
      previewUrl: null;
      detail: string;
      streamPath: typeof CAMERA_STREAM_PATH;
      snapshotPath: typeof CAMERA_SNAPSHOT_PATH;
      targetFps: number;
      resolution: string;
      lastFrameAt: null;
    };

/** What the camera functions need of their controller client. */
export interface CameraClientState {
  readonly baseUrl: string;
  readonly token: string | null;
  cameraAccess: string | null;
  request<T = unknown>(
    method: string,
    path: string,
    body?: unknown,
    authenticated?: boolean,
    responseKind?: "json" | "image",
  ): Promise<T>;
}

/** Unlocks the camera with the operator's PIN; later camera calls carry the access token. */
export async function unlockCamera(client: CameraClientState, pin: string): Promise<void> {
  const answer = await client.request<unknown>("POST", CAMERA_UNLOCK_PATH, { pin });
  const token = isRecord(answer) ? answer.cameraAccessToken : undefined;
  if (typeof token !== "string" || token.length < MIN_CAMERA_TOKEN_LENGTH) {
    throw new Error(INVALID_CAMERA_AUTHORIZATION_MESSAGE);
  }
  client.cameraAccess = token;
}

/** The camera session, mapped onto what the camera screen shows. */
export async function getCameraStatus(client: CameraClientState): Promise<CameraStatus> {
  const answer = await client.request<unknown>("GET", CAMERA_SESSION_PATH);
  if (!isRecord(answer) || typeof answer.available !== "boolean" || typeof answer.activeRecording !== "boolean") {
    failInvalidResponse();
  }
  if (answer.locked === true) return { state: "LOCKED", previewUrl: null, detail: "Camera access PIN required." };
  if (!answer.available) {
    return {
      state: "UNAVAILABLE",
      previewUrl: null,
      detail: "Camera hardware is not currently detected by the controller.",
      streamPath: null,
      snapshotPath: null,
      targetFps: null,
      resolution: null,
      lastFrameAt: null,
    };
  }
  if (
    answer.streamPath !== CAMERA_STREAM_PATH ||
    answer.snapshotPath !== CAMERA_SNAPSHOT_PATH ||
    answer.resolution !== "1280x720" ||
    answer.targetFps !== CAMERA_TARGET_FPS
  ) {
    throw new TransportError(0, "INVALID_CAMERA_STREAM", INVALID_CAMERA_METADATA_MESSAGE);
  }
  return {
    state: "AVAILABLE",
    previewUrl: null,
    detail: "Authenticated continuous camera stream.",
    streamPath: CAMERA_STREAM_PATH,
    snapshotPath: CAMERA_SNAPSHOT_PATH,
    targetFps: CAMERA_TARGET_FPS,
    resolution: "1280 x 720",
    lastFrameAt: null,
  };
}

/** Cancels a body the attempt no longer reads; stops the native stream under it. */
function releaseBody(body: ReadableStream<Uint8Array> | null): void {
  if (body === null) return;
  try {
    body.cancel().catch(() => undefined);
  } catch {
    // A body still locked by a reader is released by that reader.
  }
}

/**
 * Keeps the camera's MJPEG stream running and hands its frames on. The first
 * attempt starts at once and reports "CONNECTING" before this returns.
 */
export function subscribeCamera(
  client: CameraClientState,
  streamPath: string,
  snapshotPath: string,
  handlers: CameraHandlers,
): CameraSubscription {
  if (streamPath !== CAMERA_STREAM_PATH || snapshotPath !== CAMERA_SNAPSHOT_PATH) {
    throw new TransportError(0, "INVALID_CAMERA_STREAM", INVALID_CAMERA_PATH_MESSAGE);
  }
  let closed = false;
  let attempts = 0;
  let current: AbortController | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  // Callers' handlers never interrupt the retry bookkeeping (see callHandler).
  const report = (status: CameraStreamStatus) => callHandler(() => handlers.onStatus(status));
  const deliver = (frame: JpegPicture, receivedAt: string, source: CameraFrameSource) =>
    callHandler(() => handlers.onFrame(frame, receivedAt, source));

  const schedule = (delayMs: number) => {
    if (closed) return;
    report("RECONNECTING");
    retryTimer = setTimeout(() => {
      retryTimer = null;
      void attempt();
    }, delayMs);
  };

  const snapshot = async () => {
    try {
      const bytes = await client.request<Uint8Array<ArrayBuffer>>("GET", snapshotPath, undefined, true, "image");
      if (!closed) deliver(new JpegPicture(bytes), new Date().toISOString(), "SNAPSHOT");
    } catch {
      // A missing fallback frame changes nothing.
    }
  };

  /** Runs one stream until it ends; resolves with the frames delivered, or fails. */
  const stream = async (token: string, signal: AbortSignal): Promise<number> => {
    const url = client.baseUrl + streamPath;
    const headers: Record<string, string> = { Accept: STREAM_MEDIA_TYPE, Authorization: `Bearer ${token}` };
    if (client.cameraAccess !== null) headers["X-Camera-Access"] = client.cameraAccess;
    const response = await nativeFetch(url, { method: "GET", headers, redirect: "error", signal });
    const body = response.body;
    try {
      if (response.redirected || (response.url !== "" && response.url !== url)) failInvalidResponse();
      if (!response.ok) throw new TransportError(response.status, "CAMERA_STREAM_FAILED", CAMERA_STREAM_FAILED_MESSAGE);
      const contentType = (response.headers.get("content-type") ?? "").toLowerCase();
      if (!contentType.startsWith(STREAM_MEDIA_TYPE) || body === null) {
        throw new TransportError(0, "INVALID_CAMERA_STREAM", NOT_MJPEG_MESSAGE);
      }
      let live = false;
      return await splitMjpegFrames(
        body,
        (frame) => {
          if (closed || signal.aborted) return;
          if (!live) {
            live = true;
            report("LIVE");
          }
          deliver(frame, new Date().toISOString(), "STREAM");
        },
        signal,
        {
          keepNewest: true,
          onDropped: (count) => {
            if (!closed && !signal.aborted) callHandler(() => handlers.onDropped?.(count));
          },
        },
      );
    } finally {
      // Whatever ended this attempt, its stream must not run on.
      releaseBody(body);
    }
  };

  const attempt = async () => {
    if (closed) return;
    attempts += 1;
    report(attempts === 1 ? "CONNECTING" : "RECONNECTING");
    const abort = new AbortController();
    current = abort;
    const token = client.token;
    if (token === null) {
      report("ERROR");
      return;
    }
    let failure: unknown;
    try {
      const frames = await stream(token, abort.signal);
      if (closed || abort.signal.aborted) return;
      if (frames > 0) {
        schedule(CAMERA_FINISHED_RETRY_MS);
        return;
      }
      failure = new TransportError(0, "CAMERA_STREAM_EMPTY", CAMERA_STREAM_EMPTY_MESSAGE);
    } catch (error) {
      failure = error;
    } finally {
      if (current === abort) current = null;
    }
    if (closed || abort.signal.aborted) return;
    await snapshot();
    schedule(failure instanceof TransportError && failure.status === 401 ? CAMERA_REFUSED_RETRY_MS : CAMERA_RECONNECT_DELAY_MS);
  };

  void attempt();

  return {
    close() {
      closed = true;
      if (retryTimer !== null) {
        clearTimeout(retryTimer);
        retryTimer = null;
      }
      const running = current;
      current = null;
      running?.abort();
      report("IDLE");
    },
  };
}
