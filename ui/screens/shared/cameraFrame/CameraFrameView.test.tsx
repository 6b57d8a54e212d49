import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { IDLE_CAMERA_FRAMES, type CameraFramesView } from "../../../shell/queries/cameraFrames";
import { CameraFrameView } from "./CameraFrameView";
import type { FrameFit } from "./frameFit";
import { JpegPicture } from "../../../client/jpeg";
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
  previewUrl: picture?.name ?? `camera-frame:none-${n}`,
  lastFrameAt: "2030-01-01T12:00:00.000Z",
  source: "STREAM",
  fps: null,
  picture,
});

/**
 * Blobs, object addresses and picture elements that say which picture they
 * were given (`label`, the bytes behind the address as text; `type`, its
 * media type; `address`, the address itself), made in the decoding document
 * (whose window, here, is the page's own), with counts of what the page
 * makes, revokes and lets go of.
 */
function pictureBlobs() {
  let images = 0;
  const blobs: Array<{ bytes: Uint8Array; type: string }> = [];
  const addresses = new Map<string, { bytes: Uint8Array; type: string }>();
  const revoked: string[] = [];
  const letGo: string[] = [];
  vi.stubGlobal(
    "Blob",
    class {
      constructor(parts: Uint8Array[], options?: { type?: string }) {
        blobs.push({ bytes: parts[0], type: options?.type ?? "" });
      }
    },
  );
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
    const address = `blob:kestrelvane://localhost/${addresses.size + 1}`;
    addresses.set(address, blobs.at(-1)!);
    return address;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((address: string) => void revoked.push(address));
  vi.spyOn(HTMLIFrameElement.prototype, "contentWindow", "get").mockReturnValue(window);
  vi.stubGlobal(
    "Image",
    class {
      label = "";
      type = "";
      address = "";
      constructor() {
        images += 1;
      }
      set src(address: string) {
        const blob = addresses.get(address);
        this.address = address;
        this.type = blob?.type ?? "";
        this.label = blob ? new TextDecoder().decode(blob.bytes) : `not an object address: ${address.slice(0, 16)}`;
      }
      decode() {
        return Promise.resolve();
      }
      removeAttribute(name: string) {
        if (name === "src") letGo.push(this.label);
      }
    },
  );
  return { imagesMade: () => images, blobsMade: () => blobs.length, addressesMade: () => [...addresses.keys()], revoked, letGo };
}

/** A page that decodes bitmaps from the frames' bytes; the test finishes each decode by hand. */
function paintingPage() {
  const blobs = pictureBlobs();
  const decodes: Array<{ picture: string; type: string; resolve: () => void; reject: () => void }> = [];
  const drawn: string[] = [];
  const sources: unknown[] = [];
  vi.stubGlobal("createImageBitmap", (source: { label: string; type: string }) =>
    new Promise((resolve, reject) => {
      sources.push(source);
      const { label: picture, type } = source;
      decodes.push({
        picture,
        type,
        resolve: () => resolve({ width: 1280, height: 720, close: () => undefined, picture }),
        reject: () => reject(new DOMException("The source image could not be decoded.", "InvalidStateError")),
      });
    }),
  );
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement, kind: string) {
    if (kind !== "bitmaprenderer") return null;
    return { transferFromImageBitmap: (bitmap: { picture: string }) => drawn.push(bitmap.picture) } as never;
  } as never);
  return { decodes, drawn, sources, ...blobs };
}

describe("CameraFrameView", () => {
  it("shows nothing without a frame", () => {
    const { container } = render(<CameraFrameView frames={IDLE_CAMERA_FRAMES} alt="Live fish tank camera stream" fit="contain" />);
    expect(container.innerHTML).toBe("");
  });

  it("paints every frame into one canvas that carries the alternative text", async () => {
    const page = paintingPage();
    const { rerender } = render(<CameraFrameView frames={live(1)} alt="Live fish tank camera stream" className="camera-picture" fit="contain" />);
    const canvas = screen.getByRole("img", { name: "Live fish tank camera stream" });
    expect(canvas.tagName).toBe("CANVAS");
    expect(canvas.className).toBe("camera-picture");
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    await act(async () => page.decodes[0].resolve());
    rerender(<CameraFrameView frames={live(2)} alt="Live fish tank camera stream" className="camera-picture" fit="contain" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(2));
    await act(async () => page.decodes[1].resolve());
    expect(page.drawn).toEqual(["frame 1", "frame 2"]);
    // The same element throughout: a new frame never replaces it.
    expect(screen.getByRole("img")).toBe(canvas);
  });

  it("decodes each frame from an object address of its bytes in a detached picture element that lets go of it, the address revoked", async () => {
    const page = paintingPage();
    const { rerender } = render(<CameraFrameView frames={live(1)} alt="camera" fit="contain" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    await act(async () => page.decodes[0].resolve());
    rerender(<CameraFrameView frames={live(2)} alt="camera" fit="contain" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(2));
    await act(async () => page.decodes[1].reject());
    expect(page.decodes.map((decode) => [decode.picture, decode.type])).toEqual([
      ["frame 1", "image/jpeg"],
      ["frame 2", "image/jpeg"],
    ]);
    expect(page.imagesMade()).toBe(2);
    // Each picture element lets go of its picture, and its address is
    // revoked, whether its decode ended well or not.
    expect(page.letGo).toEqual(["frame 1", "frame 2"]);
    expect(page.revoked).toEqual(page.addressesMade());
    expect(page.addressesMade()).toHaveLength(2);
    expect(document.querySelectorAll("img")).toHaveLength(0);
  });

  it("never decodes a blob itself nor a data address, and leaves no address unrevoked, over many frames", async () => {
    // A blob decoded itself is read through the engine's network process,
    // which kept something of each read; a data address is longer than the
    // frame, and the engine hands every load's address to the console's own
    // process.
    const page = paintingPage();
    const frames = 20;
    const { rerender } = render(<CameraFrameView frames={live(1)} alt="camera" fit="contain" />);
    for (let n = 1; n <= frames; n += 1) {
      if (n > 1) rerender(<CameraFrameView frames={live(n)} alt="camera" fit="contain" />);
      await vi.waitFor(() => expect(page.decodes).toHaveLength(n));
      await act(async () => page.decodes[n - 1].resolve());
    }
    expect(page.drawn).toHaveLength(frames);
    expect(page.sources.every((source) => source instanceof Image)).toBe(true);
    expect(page.sources.map((source) => (source as { address: string }).address)).toEqual(page.addressesMade());
    expect(page.addressesMade().every((address) => address.startsWith("blob:"))).toBe(true);
    expect(new Set(page.revoked)).toEqual(new Set(page.addressesMade()));
    // The decoding document is the page's one hidden blank frame.
    const decoding = document.querySelectorAll("iframe");
    expect(decoding).toHaveLength(1);
    expect(decoding[0].hidden).toBe(true);
  });

  it("reports a frame that cannot be decoded with its name", async () => {
    const page = paintingPage();
    const onLoadError = vi.fn();
    const frames = live(7);
    render(<CameraFrameView frames={frames} alt="camera" fit="contain" onLoadError={onLoadError} />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    await act(async () => page.decodes[0].reject());
    expect(onLoadError).toHaveBeenCalledExactlyOnceWith(frames.previewUrl);
  });

  it("reports a frame the engine refuses at once with its name", async () => {
    paintingPage();
    vi.stubGlobal("createImageBitmap", () => {
      throw new DOMException("The source image could not be decoded.", "InvalidStateError");
    });
    const frames = live(8);
    const onLoadError = vi.fn();
    render(<CameraFrameView frames={frames} alt="camera" fit="contain" onLoadError={onLoadError} />);
    await vi.waitFor(() => expect(onLoadError).toHaveBeenCalledExactlyOnceWith(frames.previewUrl));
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
    const frames = live(3, picture);
    // The picture element shows the frame's own data address where it has the bytes, and the frame's name, which loads nothing, where it has not.
    expect(image.getAttribute("src")).toBe(picture ? picture.url : frames.previewUrl);
    fireEvent.error(image);
    expect(onLoadError).toHaveBeenCalledExactlyOnceWith(frames.previewUrl);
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
  pictureBlobs();
  vi.stubGlobal("createImageBitmap", ({ label: picture }: { label: string }, ...rest: unknown[]) =>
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
/** What a frame's picture element says it was given: the picture's bytes as text. */
const labelOf = (frames: CameraFramesView) => new TextDecoder().decode(frames.picture!.bytes);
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
    expect(page.decodes[0].args).toEqual([labelOf(frames), ...expected]);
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
    expect(page.decodes[0].args).toEqual([new TextDecoder().decode(cut[0].bytes), 179, 0, 922, 720, { resizeWidth: 640, resizeHeight: 500, resizeQuality: "medium" }]);
  });

  it("skips frames that arrive during a decode for the newest, and holds at most one bitmap", async () => {
    const page = boxedPage(320, 180, 1);
    const first = hd(1);
    const { rerender } = render(<CameraFrameView frames={first} alt="camera" fit="cover" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    rerender(<CameraFrameView frames={hd(2)} alt="camera" fit="cover" />);
    const newest = hd(3);
    rerender(<CameraFrameView frames={newest} alt="camera" fit="cover" />);
    await finish(page.decodes[0]);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(2));
    expect(page.decodes[1].args[0]).toBe(labelOf(newest));
    await finish(page.decodes[1]);
    expect(page.drawn.map((bitmap) => bitmap.picture)).toEqual([labelOf(first), labelOf(newest)]);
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
    expect(page.decodes[1].args).toEqual([labelOf(frames), 0, 0, 1280, 720, { resizeWidth: 640, resizeHeight: 360, resizeQuality: "medium" }]);
    await finish(page.decodes[1]);
    const canvas = screen.getByRole("img") as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([640, 360]);
  });

  it("decodes a picture whose size it cannot read as it stands", async () => {
    const page = boxedPage(320, 180, 1);
    const frames = live(1);
    render(<CameraFrameView frames={frames} alt="camera" fit="cover" />);
    await vi.waitFor(() => expect(page.decodes).toHaveLength(1));
    expect(page.decodes[0].args).toEqual(["frame 1"]);
  });
});
