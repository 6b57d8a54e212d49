// Turns the camera subscription's frames into one preview picture: at most
// one presentation per display frame, and only the newest frame shown; a
// frame that waits for its display frame is replaced by a newer one, never
// queued. The view holds the newest frame's picture, which a screen decodes
// itself, and in `previewUrl` that frame's name (`camera-frame:N`, the
// picture's serial), not an address: it says which frame is shown and is what
// a failure to show it is reported under. Presenting a frame makes no address
// of its bytes; a picture element that must show the frame takes the
// picture's own data address.
import { countFrameEvent, noteFrame } from "../../client/frameCounters";
import type { JpegPicture } from "../../client/jpeg";
import type { CameraFrameSource, CameraHandlers, CameraStreamStatus, CameraSubscription } from "../../client/camera";

export const FPS_WINDOW_MS = 2_000;

export interface CameraFramesView {
  state: CameraStreamStatus;
  /**
   * The newest displayed frame's name ("camera-frame:N", unique in the page),
   * not an address: it names `picture` and is what a failure to show that
   * frame is reported under. Null while none is shown.
   */
  previewUrl: string | null;
  lastFrameAt: string | null;
  source: CameraFrameSource | null;
  fps: number | null;
  /** The newest displayed frame's JPEG, named by `previewUrl`, for a view that decodes it itself. */
  picture?: JpegPicture | null;
  /**
   * Frames of this subscription that were never shown because a newer one
   * came before the page could show them (counted up to the newest view).
   */
  droppedFrames?: number;
}

export const IDLE_CAMERA_FRAMES: CameraFramesView = Object.freeze({
  state: "IDLE",
  previewUrl: null,
  lastFrameAt: null,
  source: null,
  fps: null,
  picture: null,
  droppedFrames: 0,
});

export interface FrameEnvironment {
  /** Absent where the environment has no animation frames: frames are then shown at once. */
  requestAnimationFrame?: (callback: () => void) => number;
  cancelAnimationFrame?: (handle: number) => void;
  /** A monotonic clock in milliseconds. */
  now(): number;
}

export function browserFrameEnvironment(): FrameEnvironment {
  const hasAnimationFrames = typeof window !== "undefined" && typeof window.requestAnimationFrame === "function";
  return {
    requestAnimationFrame: hasAnimationFrames ? (callback) => window.requestAnimationFrame(() => callback()) : undefined,
    cancelAnimationFrame: hasAnimationFrames ? (handle) => window.cancelAnimationFrame(handle) : undefined,
    now: () => performance.now(),
  };
}

interface PendingFrame {
  picture: JpegPicture;
  receivedAt: string;
  source: CameraFrameSource;
}

export class CameraFramePresenter {
  #active = true;
  #view: CameraFramesView = IDLE_CAMERA_FRAMES;
  #pending: PendingFrame | null = null;
  #scheduled: number | null = null;
  #shownAt: number[] = [];
  #dropped = 0;
  #subscription: CameraSubscription | null = null;

  constructor(
    private readonly environment: FrameEnvironment,
    private readonly onChange: (view: CameraFramesView) => void,
  ) {}

  get view(): CameraFramesView {
    return this.#view;
  }

  /** The subscription this presenter closes when it stops. */
  attach(subscription: CameraSubscription): void {
    if (this.#active) this.#subscription = subscription;
    else subscription.close();
  }

  status(state: CameraStreamStatus): void {
    if (!this.#active || state === this.#view.state) return;
    this.#publish({ ...this.#view, state });
  }

  /** Frames the client dropped before they reached the presenter. */
  dropped(count: number): void {
    if (this.#active) this.#dropped += count;
  }

  frame(picture: JpegPicture, receivedAt: string, source: CameraFrameSource): void {
    if (!this.#active) return;
    if (this.#pending) this.#dropped += 1;
    this.#pending = { picture, receivedAt, source };
    const request = this.environment.requestAnimationFrame;
    if (!request) {
      this.#present();
    } else if (this.#scheduled === null) {
      this.#scheduled = request(() => {
        this.#scheduled = null;
        this.#present();
      });
    }
  }

  stop(): void {
    if (!this.#active) return;
    this.#active = false;
    countFrameEvent("subscriptionsClosed");
    this.#pending = null;
    if (this.#scheduled !== null) this.environment.cancelAnimationFrame?.(this.#scheduled);
    this.#scheduled = null;
    this.#subscription?.close();
    this.#subscription = null;
    this.#shownAt = [];
    this.#publish(IDLE_CAMERA_FRAMES);
  }

  #present(): void {
    const frame = this.#pending;
    this.#pending = null;
    if (!this.#active || !frame) return;
    const now = this.environment.now();
    this.#shownAt = this.#shownAt.filter((time) => now - time <= FPS_WINDOW_MS);
    this.#shownAt.push(now);
    const oldest = this.#shownAt[0];
    const fps = this.#shownAt.length >= 2 && now > oldest ? ((this.#shownAt.length - 1) * 1_000) / (now - oldest) : null;
    noteFrame("published", frame.picture.serial);
    this.#publish({
      ...this.#view,
      previewUrl: frame.picture.name,
      lastFrameAt: frame.receivedAt,
      source: frame.source,
      fps,
      picture: frame.picture,
      droppedFrames: this.#dropped,
    });
  }

  #publish(view: CameraFramesView): void {
    this.#view = view;
    this.onChange(view);
  }
}

export interface CameraFrameService {
  subscribeCamera(streamPath: string, snapshotPath: string, handlers: CameraHandlers): CameraSubscription;
}

/**
 * Subscribes to the camera and presents its frames until the returned stop
 * is called, which closes the subscription.
 */
export function openCameraFrames(
  service: CameraFrameService,
  streamPath: string,
  snapshotPath: string,
  environment: FrameEnvironment,
  onChange: (view: CameraFramesView) => void,
): () => void {
  const presenter = new CameraFramePresenter(environment, onChange);
  countFrameEvent("subscriptionsOpened");
  presenter.attach(
    service.subscribeCamera(streamPath, snapshotPath, {
      onStatus: (next) => presenter.status(next),
      onFrame: (picture, receivedAt, source) => presenter.frame(picture, receivedAt, source),
      onDropped: (count) => presenter.dropped(count),
    }),
  );
  return () => presenter.stop();
}
