import { act, cleanup } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CameraHandlers, CameraStatus } from "../../client/camera";
import { frameCounts, offerFrameCounts } from "../../client/frameCounters";
import { JpegPicture } from "../../client/jpeg";
import { collectGarbage } from "../../client/testSupport/collectGarbage";
import { pictureOfText } from "../../client/testSupport/jpegPictures";
import { CameraFramePresenter, IDLE_CAMERA_FRAMES, type CameraFramesView, type FrameEnvironment } from "./cameraFrames";
import { setDocumentVisible } from "../testSupport/fakeEnvironment";
import { LOCAL_CONNECTED, renderWithApp } from "../testSupport/queryHarness";
import { useCameraFrames } from "./useCameraFrames";

afterEach(() => {
  cleanup();
  setDocumentVisible(true);
});

/** Animation frames the test steps by hand. */
function fakeEnvironment({ animationFrames = true } = {}) {
  let clock = 0;
  const callbacks = new Map<number, () => void>();
  let nextHandle = 1;
  const env: FrameEnvironment & {
    tick(ms?: number): void;
    setClock(ms: number): void;
    waiting(): number;
  } = {
    requestAnimationFrame: animationFrames
      ? (callback) => {
          callbacks.set(nextHandle, callback);
          return nextHandle++;
        }
      : undefined,
    cancelAnimationFrame: (handle) => callbacks.delete(handle),
    now: () => clock,
    setClock: (ms) => {
      clock = ms;
    },
    tick(ms = 16) {
      clock += ms;
      const due = [...callbacks.values()];
      callbacks.clear();
      for (const callback of due) callback();
    },
    waiting: () => callbacks.size,
  };
  return env;
}

const picture = (n: number) => pictureOfText(`frame ${n}`);
const at = (n: number) => `2030-01-01T12:00:${String(n).padStart(2, "0")}.000Z`;

describe("CameraFramePresenter", () => {
  it("counts the frames never shown, the client's drops included, in the next view it shows", () => {
    const env = fakeEnvironment();
    const presenter = new CameraFramePresenter(env, () => undefined);
    expect(presenter.view.droppedFrames).toBe(0);
    presenter.dropped(5);
    presenter.frame(picture(1), at(1), "STREAM");
    presenter.frame(picture(2), at(2), "STREAM");
    presenter.frame(picture(3), at(3), "STREAM");
    env.tick();
    expect(presenter.view).toMatchObject({ lastFrameAt: at(3), droppedFrames: 7 });
    presenter.frame(picture(4), at(4), "STREAM");
    env.tick();
    expect(presenter.view.droppedFrames).toBe(7);
    presenter.stop();
    expect(presenter.view.droppedFrames).toBe(0);
  });

  it("shows only the newest of the frames that arrive within one display frame", () => {
    const env = fakeEnvironment();
    const views: CameraFramesView[] = [];
    const presenter = new CameraFramePresenter(env, (view) => views.push(view));
    presenter.frame(picture(1), at(1), "STREAM");
    presenter.frame(picture(2), at(2), "STREAM");
    const newest = picture(3);
    presenter.frame(newest, at(3), "SNAPSHOT");
    expect(env.waiting()).toBe(1);
    expect(views).toHaveLength(0);
    env.tick();
    expect(views).toHaveLength(1);
    expect(presenter.view).toMatchObject({ previewUrl: newest.name, lastFrameAt: at(3), source: "SNAPSHOT", fps: null });
    // The bytes the name stands for, for a view that decodes the frame itself.
    expect(presenter.view.picture).toBe(newest);
  });

  it("names each frame without making an address of its bytes: no blob, no object address, no data address", () => {
    // A blob or object address per frame is held by the engine's other
    // processes until the page's collector runs, and a data address is a
    // text larger than the frame: minutes of the camera's bytes either way.
    const madeBlobs = vi.spyOn(globalThis, "Blob");
    const madeUrls = vi.spyOn(URL, "createObjectURL");
    const dataAddresses = vi.spyOn(JpegPicture.prototype, "url", "get");
    const env = fakeEnvironment();
    const presenter = new CameraFramePresenter(env, () => undefined);
    const names = new Set<string | null>();
    for (let n = 1; n <= 50; n += 1) {
      const shown = picture(n);
      presenter.frame(shown, at(n % 60), "STREAM");
      env.tick();
      expect(presenter.view.previewUrl).toBe(`camera-frame:${shown.serial}`);
      names.add(presenter.view.previewUrl);
    }
    expect(names.size).toBe(50);
    expect(madeBlobs).not.toHaveBeenCalled();
    expect(madeUrls).not.toHaveBeenCalled();
    expect(dataAddresses).not.toHaveBeenCalled();
    presenter.stop();
    expect(presenter.view).toEqual(IDLE_CAMERA_FRAMES);
  });

  it("keeps no frame alive but the newest while its display frame is held back", async () => {
    offerFrameCounts({});
    const env = fakeEnvironment();
    const presenter = new CameraFramePresenter(env, () => undefined);
    const before = frameCounts();
    for (let n = 1; n <= 60; n += 1) presenter.frame(picture(n), at(n % 60), "STREAM");
    await collectGarbage();
    expect(frameCounts().picturesAlive! - before.picturesAlive!).toBeLessThanOrEqual(1);
    env.tick();
    expect(presenter.view.picture?.serial).toBe(before.picturesMade + 60);
  });

  it("presents at once where there are no animation frames", () => {
    const env = fakeEnvironment({ animationFrames: false });
    const views: CameraFramesView[] = [];
    const presenter = new CameraFramePresenter(env, (view) => views.push(view));
    presenter.frame(picture(1), at(1), "STREAM");
    presenter.frame(picture(2), at(2), "STREAM");
    expect(views.map((view) => view.lastFrameAt)).toEqual([at(1), at(2)]);
  });

  it.each<[string, number[], number | null]>([
    ["one frame", [0], null],
    ["15 frames at 15 per second", Array.from({ length: 15 }, (_, i) => Math.round((i * 1000) / 15)), 15],
    ["frames older than two seconds drop out", [0, 100, 2_500, 3_000, 3_500], 2],
    ["a frame exactly two seconds old still counts", [1_000, 2_000, 3_000], 1],
  ])("fps over the frames shown in the last two seconds: %s", (_label, times, fps) => {
    const env = fakeEnvironment();
    const presenter = new CameraFramePresenter(env, () => undefined);
    for (const time of times) {
      presenter.frame(picture(time), at(1), "STREAM");
      env.setClock(time);
      env.tick(0);
    }
    if (fps === null) expect(presenter.view.fps).toBeNull();
    else expect(presenter.view.fps).toBeCloseTo(fps, 0);
  });

  it("stopping drops the waiting frame, cancels its presentation, closes the subscription and ignores late reports", () => {
    const env = fakeEnvironment();
    const presenter = new CameraFramePresenter(env, () => undefined);
    const subscription = { close: vi.fn() };
    presenter.attach(subscription);
    presenter.status("LIVE");
    presenter.frame(picture(1), at(1), "STREAM");
    env.tick();
    presenter.frame(picture(2), at(2), "STREAM");
    presenter.stop();
    expect(env.waiting()).toBe(0);
    expect(subscription.close).toHaveBeenCalledTimes(1);
    presenter.status("ERROR");
    presenter.frame(picture(3), at(3), "STREAM");
    env.tick();
    expect(presenter.view).toEqual(IDLE_CAMERA_FRAMES);
  });
});

const AVAILABLE = {
  state: "AVAILABLE",
  previewUrl: null,
  detail: "",
  streamPath: "/api/v1/camera/stream",
  snapshotPath: "/api/v1/camera/frame",
  targetFps: 15,
  resolution: "1280x720",
  lastFrameAt: null,
} as CameraStatus;
const LOCKED = { state: "LOCKED", previewUrl: null, detail: "Locked" } as CameraStatus;

function cameraService() {
  const subscriptions: Array<{ handlers: CameraHandlers; closed: boolean; paths: [string, string] }> = [];
  return {
    subscriptions,
    open: () => subscriptions.filter((s) => !s.closed).length,
    subscribeCamera(streamPath: string, snapshotPath: string, handlers: CameraHandlers) {
      const entry = { handlers, closed: false, paths: [streamPath, snapshotPath] as [string, string] };
      subscriptions.push(entry);
      return { close: () => (entry.closed = true) };
    },
  };
}

describe("useCameraFrames", () => {
  function render(status: CameraStatus | null, service = cameraService(), reloadKey = 0) {
    const env = fakeEnvironment();
    let props = { status, reloadKey };
    const rendered = renderWithApp(() => useCameraFrames(props.status, props.reloadKey, () => env), { service });
    return {
      env,
      service,
      ...rendered,
      setProps(next: Partial<typeof props>) {
        props = { ...props, ...next };
        rendered.rerender();
      },
    };
  }

  it("holds nothing while the camera is not available, or no status is known", () => {
    for (const status of [LOCKED, null]) {
      const { service, result, unmount } = render(status);
      expect(service.subscriptions).toHaveLength(0);
      expect(result.current).toEqual(IDLE_CAMERA_FRAMES);
      unmount();
    }
  });

  it("subscribes while shown, presents frames, and releases everything when the screen goes", () => {
    const { service, env, result, unmount } = render(AVAILABLE);
    expect(service.subscriptions.map((s) => s.paths)).toEqual([["/api/v1/camera/stream", "/api/v1/camera/frame"]]);
    const { handlers } = service.subscriptions[0];
    act(() => handlers.onStatus("LIVE"));
    const first = picture(1);
    act(() => {
      handlers.onDropped?.(2);
      handlers.onFrame(first, at(1), "STREAM");
      env.tick();
    });
    expect(result.current).toMatchObject({ state: "LIVE", previewUrl: first.name, picture: first, lastFrameAt: at(1), source: "STREAM", droppedFrames: 2 });
    unmount();
    expect(service.open()).toBe(0);
  });

  it("holds no stream while the page is hidden (a minimised window) and opens a fresh one when it shows again", () => {
    const { service, env, result } = render(AVAILABLE);
    act(() => {
      service.subscriptions[0].handlers.onFrame(picture(1), at(1), "STREAM");
      env.tick();
    });
    act(() => setDocumentVisible(false));
    expect(service.open()).toBe(0);
    expect(result.current).toEqual(IDLE_CAMERA_FRAMES);
    act(() => setDocumentVisible(true));
    expect(service.subscriptions).toHaveLength(2);
    expect(service.open()).toBe(1);
  });

  it("starts hidden without a stream", () => {
    setDocumentVisible(false);
    const { service } = render(AVAILABLE);
    expect(service.subscriptions).toHaveLength(0);
  });

  it.each<[string, (ctx: ReturnType<typeof render>) => void]>([
    ["the reload key changes", (ctx) => ctx.setProps({ reloadKey: 1 })],
    ["the phase changes", (ctx) => ctx.setApp({ connection: { ...LOCAL_CONNECTED, phase: "RECONNECTING" } })],
    ["the camera locks", (ctx) => ctx.setProps({ status: LOCKED })],
    ["the service changes", (ctx) => ctx.setApp({ service: cameraService() })],
  ])("starts afresh when %s: old stream closed, values cleared", (_label, change) => {
    const ctx = render(AVAILABLE);
    const first = picture(1);
    act(() => {
      ctx.service.subscriptions[0].handlers.onFrame(first, at(1), "STREAM");
      ctx.env.tick();
    });
    expect(ctx.result.current.previewUrl).toBe(first.name);
    act(() => change(ctx));
    expect(ctx.service.subscriptions[0].closed).toBe(true);
    expect(ctx.result.current).toEqual(IDLE_CAMERA_FRAMES);
  });
});
