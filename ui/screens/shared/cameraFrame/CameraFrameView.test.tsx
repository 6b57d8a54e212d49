import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { IDLE_CAMERA_FRAMES, type CameraFramesView } from "../../../shell/queries/cameraFrames";
import { CameraFrameView } from "./CameraFrameView";
import type { FrameFit } from "./frameFit";
import type { JpegPicture } from "../../../client/jpeg";
import { jpegHead, jpegOfSize, pictureOfText } from "../../../client/testSupport/jpegPictures";
import { splitMjpegFrames } from "../../../client/mjpeg";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const jpeg = (n: number) => pictureOfText(`frame ${n}`);
const live = (n: number, picture: JpegPicture | null = jpeg(n)): CameraFramesView => ({
  ...IDLE_CAMERA_FRAMES,
  state: "LIVE",
  previewUrl: picture?.url ?? `data:image/jpeg;base64,${n}`,
  lastFrameAt: "2030-01-01T12:00:00.000Z",
  source: "STREAM",
  fps: null,
  picture,
});

/**
 * Detached picture elements that load a moment after their address is set,
 * as the engine loads a data address, or fail to where `fails` says so.
 */
function loadingImages(fails: (src: string) => boolean = () => false) {
  const holding = new Set<object>();
  vi.stubGlobal(
    "Image",
    class {
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      #src = "";
      get src() {
        return this.#src;
      }
      set src(value: string) {
        this.#src = value;
        holding.add(this);
        queueMicrotask(() => (fails(value) ? this.onerror?.() : this.onload?.()));
      }
      removeAttribute(name: string) {
        if (name === "src") holding.delete(this);
      }
    },
  );
  /** Picture elements that still hold a picture. */
  return { holding: () => holding.size };
}

/** A page that decodes bitmaps from loaded pictures; the test finishes each decode by hand. */
function paintingPage(fails?: (src: string) => boolean) {
  const images = loadingImages(fails);
  const decodes: Array<{ picture: string; resolve: () => void; reject: () => void }> = [];
  const drawn: string[] = [];
  vi.stubGlobal("createImageBitmap", ({ src: picture }: { src: string }) =>
    new Promise((resolve, reject) => {
      decodes.push({
        picture,
        resolve: () => resolve({ width: 1280, height: 720, close: () => undefined, picture }),
        reject: () => reject(new DOMException("The source image could not be decoded.", "InvalidStateError")),
      });
    }),
  );
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement, kind: string) {
    if (kind !== "bitmaprenderer") return null;
    return { transferFromImageBitmap: (bitmap: { picture: string }) => drawn.push(bitmap.picture) } as never;
  } as never);
  return { decodes, drawn, images };
}

describe("CameraFrameView", () => {
  it("shows nothing without a frame", () => {
    const { container } = render(<CameraFrameView frames={IDLE_CAMERA_FRAMES} alt="Live fish tank camera stream" fit="contain" />);
    expect(container.innerHTML).toBe("");
  });

  it("paints every frame into one canvas that carries the alternative text", async () => {
    const page = paintingPage();
    const first = live(1);
    const { rerender } = render(<CameraFrameView frames={first} alt="Live fish tank camera stream" className="camera-picture" fit="contain" />);
    const canvas = screen.getByRole("img", { name: "Live fish tank camera stream" });
    expect(canvas.tagName).toBe("CANVAS");
    expect(canvas.className).toBe("camera-picture");
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    await act(async () => page.decodes[0].resolve());
    const second = live(2);
    rerender(<CameraFrameView frames={second} alt="Live fish tank camera stream" className="camera-picture" fit="contain" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(2));
    await act(async () => page.decodes[1].resolve());
    expect(page.drawn).toEqual([first.previewUrl, second.previewUrl]);
    // The same element throughout: a new frame never replaces it.
    expect(screen.getByRole("img")).toBe(canvas);
  });

  it("lets go of each frame's picture element once its bitmap is made or its decode failed", async () => {
    const page = paintingPage();
    const { rerender } = render(<CameraFrameView frames={live(1)} alt="camera" fit="contain" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    expect(page.images.holding()).toBe(1);
    await act(async () => page.decodes[0].resolve());
    expect(page.images.holding()).toBe(0);
    rerender(<CameraFrameView frames={live(2)} alt="camera" fit="contain" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(2));
    await act(async () => page.decodes[1].reject());
    expect(page.images.holding()).toBe(0);
  });

  it("reports a frame that cannot be decoded with its address", async () => {
    const page = paintingPage();
    const onLoadError = vi.fn();
    const frames = live(7);
    render(<CameraFrameView frames={frames} alt="camera" fit="contain" onLoadError={onLoadError} />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    await act(async () => page.decodes[0].reject());
    expect(onLoadError).toHaveBeenCalledExactlyOnceWith(frames.previewUrl);
  });

  it("reports a frame the engine cannot load at all with its address", async () => {
    const frames = live(8);
    const page = paintingPage((src) => src === frames.previewUrl);
    const onLoadError = vi.fn();
    render(<CameraFrameView frames={frames} alt="camera" fit="contain" onLoadError={onLoadError} />);
    await vi.waitFor(() => expect(onLoadError).toHaveBeenCalledExactlyOnceWith(frames.previewUrl));
    expect(page.decodes).toHaveLength(0);
  });

  it.each<[string, () => void, JpegPicture | null]>([
    ["the page cannot decode bitmaps", () => vi.stubGlobal("createImageBitmap", undefined), jpeg(1)],
    ["the frame's bytes are not given", () => paintingPage(), null],
  ])("falls back to a picture element when %s, with the same error report", (_label, arrange, picture) => {
    arrange();
    const onLoadError = vi.fn();
    render(<CameraFrameView frames={live(3, picture)} alt="Live fish tank camera stream" fit="contain" onLoadError={onLoadError} />);
    const image = screen.getByRole("img", { name: "Live fish tank camera stream" });
    expect(image.tagName).toBe("IMG");
    const url = live(3, picture).previewUrl;
    expect(image.getAttribute("src")).toBe(url);
    fireEvent.error(image);
    expect(onLoadError).toHaveBeenCalledExactlyOnceWith(url);
  });
});

interface BoxBitmap {
  picture: string;
  width: number;
  height: number;
  closed: boolean;
  close(): void;
}

/**
 * A page whose canvas is laid out in a box of `width` x `height` CSS pixels on
 * a display of `ratio`, with a resize observer the test drives by hand and
 * decodes the test finishes by hand.
 */
function boxedPage(width: number, height: number, ratio: number) {
  const decodes: Array<{ args: unknown[]; resolve: () => void }> = [];
  const bitmaps: BoxBitmap[] = [];
  const drawn: BoxBitmap[] = [];
  let mostAlive = 0;
  const alive = () => bitmaps.filter((bitmap) => !bitmap.closed).length;
  vi.stubGlobal("devicePixelRatio", ratio);
  loadingImages();
  vi.stubGlobal("createImageBitmap", ({ src: picture }: { src: string }, ...rest: unknown[]) =>
    new Promise((resolve) => {
      const options = (rest.at(-1) ?? {}) as { resizeWidth?: number; resizeHeight?: number };
      decodes.push({
        args: [picture, ...rest],
        resolve: () => {
          const bitmap: BoxBitmap = {
            picture,
            width: options.resizeWidth ?? 1280,
            height: options.resizeHeight ?? 720,
            closed: false,
            close: () => void (bitmap.closed = true),
          };
          bitmaps.push(bitmap);
          mostAlive = Math.max(mostAlive, alive());
          resolve(bitmap);
        },
      });
    }),
  );
  vi.spyOn(HTMLCanvasElement.prototype, "getBoundingClientRect").mockReturnValue({ width, height } as DOMRect);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement, kind: string) {
    if (kind !== "bitmaprenderer") return null;
    return { transferFromImageBitmap: (bitmap: BoxBitmap) => drawn.push(bitmap) } as never;
  } as never);
  const observers: Array<(entries: Array<{ contentRect: { width: number; height: number } }>) => void> = [];
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: (typeof observers)[number]) {
        observers.push(callback);
      }
      observe() {}
      disconnect() {}
    },
  );
  const resize = (next: { width: number; height: number }) => act(() => observers.forEach((callback) => callback([{ contentRect: next }])));
  return { decodes, drawn, bitmaps, resize, mostAlive: () => mostAlive };
}

const hd = (n: number) => live(n, jpegOfSize(1280, 720, `frame ${n}`));
const finish = async (decode: { resolve: () => void }) => act(async () => decode.resolve());

describe("CameraFrameView decoding for its box", () => {
  it.each<[FrameFit, unknown[], [number, number]]>([
    // The dashboard's panel: the middle of the picture, cropped to the box's shape.
    ["cover", [179, 0, 922, 720, { resizeWidth: 640, resizeHeight: 500, resizeQuality: "medium" }], [640, 500]],
    // The Camera screen: the whole picture, fitted inside the box.
    ["contain", [0, 0, 1280, 720, { resizeWidth: 640, resizeHeight: 360, resizeQuality: "medium" }], [640, 360]],
  ])("%s: decodes the visible part at the box's size in device pixels and sizes the canvas to it", async (fit, expected, canvasSize) => {
    const page = boxedPage(320, 250, 2);
    const frames = hd(1);
    render(<CameraFrameView frames={frames} alt="camera" fit={fit} />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    expect(page.decodes[0].args).toEqual([frames.previewUrl, ...expected]);
    await finish(page.decodes[0]);
    const canvas = screen.getByRole("img") as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual(canvasSize);
    expect(page.drawn).toHaveLength(1);
  });

  it("a frame cut from the stream is decoded for the box by the size its headers state", async () => {
    const cut: JpegPicture[] = [];
    const part = Uint8Array.from([...new TextEncoder().encode("--frame\r\n\r\n"), ...jpegHead(1280, 720), 1, 2, 3, 0xff, 0xd9]);
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(part);
        controller.close();
      },
    });
    await splitMjpegFrames(stream, (frame) => cut.push(frame), null, { keepNewest: true });
    expect(cut).toHaveLength(1);
    expect(cut[0].size).toEqual({ width: 1280, height: 720 });
    const page = boxedPage(320, 250, 2);
    render(<CameraFrameView frames={live(1, cut[0])} alt="camera" fit="cover" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    expect(page.decodes[0].args).toEqual([cut[0].url, 179, 0, 922, 720, { resizeWidth: 640, resizeHeight: 500, resizeQuality: "medium" }]);
  });

  it("skips frames that arrive during a decode for the newest, and holds at most one bitmap", async () => {
    const page = boxedPage(320, 180, 1);
    const { rerender } = render(<CameraFrameView frames={hd(1)} alt="camera" fit="cover" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    rerender(<CameraFrameView frames={hd(2)} alt="camera" fit="cover" />);
    const newest = hd(3);
    rerender(<CameraFrameView frames={newest} alt="camera" fit="cover" />);
    await finish(page.decodes[0]);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(2));
    expect(page.decodes[1].args[0]).toBe(newest.previewUrl);
    await finish(page.decodes[1]);
    expect(page.drawn.map((bitmap) => bitmap.picture)).toEqual([page.decodes[0].args[0], newest.previewUrl]);
    expect(page.bitmaps.every((bitmap) => bitmap.closed)).toBe(true);
    expect(page.mostAlive()).toBe(1);
  });

  it("decodes the frame on screen again when its box changes size, not when it stays", async () => {
    const page = boxedPage(320, 180, 1);
    const frames = hd(1);
    render(<CameraFrameView frames={frames} alt="camera" fit="cover" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    await finish(page.decodes[0]);
    page.resize({ width: 320.2, height: 179.9 });
    page.resize({ width: 640, height: 360 });
    await vi.waitFor(() => expect(page.decodes).toHaveLength(2));
    expect(page.decodes[1].args).toEqual([frames.previewUrl, 0, 0, 1280, 720, { resizeWidth: 640, resizeHeight: 360, resizeQuality: "medium" }]);
    await finish(page.decodes[1]);
    const canvas = screen.getByRole("img") as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([640, 360]);
  });

  it("decodes a picture whose size it cannot read as it stands", async () => {
    const page = boxedPage(320, 180, 1);
    const frames = live(1);
    render(<CameraFrameView frames={frames} alt="camera" fit="cover" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    expect(page.decodes[0].args).toEqual([frames.previewUrl]);
  });
});
