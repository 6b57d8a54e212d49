// The page side of the camera benchmark over the real program: the product's
// controller client subscribes to the camera (native stream commands, bridge,
// splitter). Two ways to use the frames, chosen per run:
//   "receive": every frame's data address is made, as the view's picture
//              element shows it by;
//   "present": frames go through the camera preview's own presenter (newest
//              frame only, once per display frame) into a picture shown on
//              the page by the frame's data address;
//   "present-hidden": the same with the picture not displayed, which leaves
//              out decoding and drawing and so shows what they cost;
//   "view":    the camera view every screen draws frames with (CameraFrameView,
//              fed as the frame hook feeds it), in a box of the page;
//   "view-img": the same view made to fall back to its picture element (the
//              page's bitmap decoding hidden while it mounts), which shows
//              each frame by its data address, to set the canvas path against.
// Built into one script and run in the program's page by real_program_bench.mjs.
import { CAMERA_SNAPSHOT_PATH, CAMERA_STREAM_PATH, type CameraSubscription } from "../../ui/client/camera";
import { ControllerClient } from "../../ui/client/controllerClient";
import { createElement, useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { CameraFrameView } from "../../ui/screens/shared/cameraFrame/CameraFrameView";
import { CameraFramePresenter, IDLE_CAMERA_FRAMES, browserFrameEnvironment, openCameraFrames, type CameraFramesView } from "../../ui/shell/queries/cameraFrames";

export type BenchMode = "receive" | "present" | "present-hidden" | "view" | "view-img";

/** The box the frames are shown in, in CSS pixels. */
export const VIEW_BOX = "position:fixed;right:0;bottom:0;width:800px;height:450px;z-index:10000;background:#000";

interface BenchState {
  frames: number;
  bytes: number;
  presented: number;
  statuses: string[];
  subscription: CameraSubscription | null;
  presenter: CameraFramePresenter | null;
  picture: HTMLImageElement | null;
  root: Root | null;
  host: HTMLElement | null;
  errors: number;
}

const state: BenchState = {
  frames: 0,
  bytes: 0,
  presented: 0,
  statuses: [],
  subscription: null,
  presenter: null,
  picture: null,
  root: null,
  host: null,
  errors: 0,
};

// Counts the host's channel messages, to show how the native side cuts the stream.
let messages = 0;
const channelClass = (window as unknown as { kestrelvaneHost?: { Channel?: { prototype: { deliver?: (m: unknown) => void } } } })
  .kestrelvaneHost?.Channel;
const deliver = channelClass?.prototype.deliver;
if (channelClass && deliver) {
  channelClass.prototype.deliver = function (this: unknown, message: unknown) {
    messages += 1;
    deliver.call(this, message);
  };
}

function previewPicture(hidden: boolean): HTMLImageElement {
  const picture = document.createElement("img");
  picture.alt = "camera benchmark preview";
  picture.style.cssText = "position:fixed;right:0;bottom:0;width:640px;height:360px;object-fit:contain;z-index:10000;background:#000";
  if (hidden) picture.style.display = "none";
  // A frame the picture cannot load is counted, as the view's load errors are.
  picture.addEventListener("error", () => (state.errors += 1));
  document.body.appendChild(picture);
  return picture;
}

/** Runs `mount` with the page's bitmap decoding present or, for the picture element fallback, hidden. */
function withBitmapDecoding(present: boolean, mount: () => void): void {
  const page = window as { createImageBitmap?: typeof createImageBitmap };
  const decode = page.createImageBitmap;
  if (!present) page.createImageBitmap = undefined;
  try {
    mount();
  } finally {
    page.createImageBitmap = decode;
  }
}

const bench = {
  start(origin: string, token: string, cameraAccess: string, mode: BenchMode = "receive"): void {
    bench.stop();
    const client = new ControllerClient(origin);
    client.setAccessToken(token);
    client.cameraAccess = cameraAccess;
    if (mode === "view" || mode === "view-img") {
      const host = document.createElement("div");
      host.style.cssText = VIEW_BOX;
      document.body.appendChild(host);
      state.host = host;
      const subscriber = {
        subscribeCamera: (stream: string, snapshot: string, handlers: Parameters<ControllerClient["subscribeCamera"]>[2]) =>
          client.subscribeCamera(stream, snapshot, {
            onStatus: (status) => {
              state.statuses.push(status);
              handlers.onStatus(status);
            },
            onFrame: (frame, receivedAt, source) => {
              state.frames += 1;
              state.bytes += frame.bytes.length;
              handlers.onFrame(frame, receivedAt, source);
            },
          }),
      };
      // As the frame hook and a screen use it: one subscription while mounted.
      function BenchView() {
        const [view, setView] = useState<CameraFramesView>(IDLE_CAMERA_FRAMES);
        useEffect(() => {
          let shown: string | null = null;
          return openCameraFrames(subscriber, CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, browserFrameEnvironment(), (next) => {
            if (next.previewUrl && next.previewUrl !== shown) state.presented += 1;
            shown = next.previewUrl;
            setView(next);
          });
        }, []);
        return createElement(CameraFrameView, {
          frames: view,
          alt: "camera benchmark preview",
          className: "bench-frame",
          fit: "contain",
          onLoadError: () => (state.errors += 1),
        });
      }
      const style = document.createElement("style");
      style.textContent = ".bench-frame{display:block;width:100%;height:100%;object-fit:contain}";
      host.appendChild(style);
      const mount = document.createElement("div");
      mount.style.cssText = "width:100%;height:100%";
      host.appendChild(mount);
      const root = createRoot(mount);
      state.root = root;
      // The view chooses canvas or picture element once, as it mounts.
      withBitmapDecoding(mode === "view", () => flushSync(() => root.render(createElement(BenchView))));
      return;
    }
    if (mode === "present" || mode === "present-hidden") {
      const picture = previewPicture(mode === "present-hidden");
      state.picture = picture;
      let shownName: string | null = null;
      const presenter = new CameraFramePresenter(browserFrameEnvironment(), (view) => {
        if (view.previewUrl !== shownName) {
          shownName = view.previewUrl;
          // The name only says which frame it is; the picture shows the frame's data address.
          if (view.picture) {
            picture.src = view.picture.url;
            state.presented += 1;
          } else {
            picture.removeAttribute("src");
          }
        }
      });
      state.presenter = presenter;
      presenter.attach(
        client.subscribeCamera(CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, {
          onStatus: (status) => {
            state.statuses.push(status);
            presenter.status(status);
          },
          onFrame: (frame, receivedAt, source) => {
            state.frames += 1;
            state.bytes += frame.bytes.length;
            presenter.frame(frame, receivedAt, source);
          },
        }),
      );
      return;
    }
    state.subscription = client.subscribeCamera(CAMERA_STREAM_PATH, CAMERA_SNAPSHOT_PATH, {
      onStatus: (status) => state.statuses.push(status),
      onFrame: (frame) => {
        if (frame.url.length > 0) state.presented += 1;
        state.frames += 1;
        state.bytes += frame.bytes.length;
      },
    });
  },
  stats(): { frames: number; bytes: number; presented: number; messages: number; errors: number; visibility: string; element: string | null; statuses: string[] } {
    return {
      visibility: document.visibilityState,
      element: state.host?.querySelector(".bench-frame")?.tagName.toLowerCase() ?? null,
      errors: state.errors,
      frames: state.frames,
      bytes: state.bytes,
      presented: state.presented,
      messages,
      statuses: [...new Set(state.statuses)],
    };
  },
  stop(): void {
    state.subscription?.close();
    state.subscription = null;
    state.presenter?.stop();
    state.presenter = null;
    state.picture?.remove();
    state.picture = null;
    state.root?.unmount();
    state.root = null;
    state.host?.remove();
    state.host = null;
  },
};

(window as unknown as { kvCameraBench: typeof bench }).kvCameraBench = bench;
