import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { IDLE_CAMERA_FRAMES, type CameraFramesView } from "../../shell/queries/cameraFrames";
import { CameraFrameView } from "./CameraFrameView";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const jpeg = (n: number) => new Blob([`frame ${n}`], { type: "image/jpeg" });
const live = (n: number, picture: Blob | null = jpeg(n)): CameraFramesView => ({
  ...IDLE_CAMERA_FRAMES,
  state: "LIVE",
  previewUrl: `blob:frame-${n}`,
  lastFrameAt: "2030-01-01T12:00:00.000Z",
  source: "STREAM",
  fps: null,
  picture,
});

/** A page that decodes bitmaps; the test finishes each decode by hand. */
function paintingPage() {
  const decodes: Array<{ picture: Blob; resolve: () => void; reject: () => void }> = [];
  const drawn: Blob[] = [];
  vi.stubGlobal("createImageBitmap", (picture: Blob) =>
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
    return { transferFromImageBitmap: (bitmap: { picture: Blob }) => drawn.push(bitmap.picture) } as never;
  } as never);
  return { decodes, drawn };
}

describe("CameraFrameView", () => {
  it("shows nothing without a frame", () => {
    const { container } = render(<CameraFrameView frames={IDLE_CAMERA_FRAMES} alt="Live fish tank camera stream" />);
    expect(container.innerHTML).toBe("");
  });

  it("paints every frame into one canvas that carries the alternative text", async () => {
    const page = paintingPage();
    const first = live(1);
    const { rerender } = render(<CameraFrameView frames={first} alt="Live fish tank camera stream" className="camera-picture" />);
    const canvas = screen.getByRole("img", { name: "Live fish tank camera stream" });
    expect(canvas.tagName).toBe("CANVAS");
    expect(canvas.className).toBe("camera-picture");
    await act(async () => page.decodes[0].resolve());
    const second = live(2);
    rerender(<CameraFrameView frames={second} alt="Live fish tank camera stream" className="camera-picture" />);
    await act(async () => page.decodes[1].resolve());
    expect(page.drawn).toEqual([first.picture, second.picture]);
    // The same element throughout: a new frame never replaces it.
    expect(screen.getByRole("img")).toBe(canvas);
  });

  it("reports a frame that cannot be decoded with its address", async () => {
    const page = paintingPage();
    const onLoadError = vi.fn();
    render(<CameraFrameView frames={live(7)} alt="camera" onLoadError={onLoadError} />);
    await act(async () => page.decodes[0].reject());
    expect(onLoadError).toHaveBeenCalledExactlyOnceWith("blob:frame-7");
  });

  it.each<[string, () => void, Blob | null]>([
    ["the page cannot decode bitmaps", () => vi.stubGlobal("createImageBitmap", undefined), jpeg(1)],
    ["the frame's bytes are not given", () => paintingPage(), null],
  ])("falls back to a picture element when %s, with the same error report", (_label, arrange, picture) => {
    arrange();
    const onLoadError = vi.fn();
    render(<CameraFrameView frames={live(3, picture)} alt="Live fish tank camera stream" onLoadError={onLoadError} />);
    const image = screen.getByRole("img", { name: "Live fish tank camera stream" });
    expect(image.tagName).toBe("IMG");
    expect(image.getAttribute("src")).toBe("blob:frame-3");
    fireEvent.error(image);
    expect(onLoadError).toHaveBeenCalledExactlyOnceWith("blob:frame-3");
  });
});
