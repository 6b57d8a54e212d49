// Paints camera frames onto one canvas: each frame's JPEG is loaded from its
// data address into a detached picture element, made a bitmap of the box's
// size (createImageBitmap) and drawn into the same canvas, so a new frame
// changes pixels only, never the page's layout. One decode runs at a time; of
// the frames that arrive meanwhile only the newest is decoded next, the
// others never are. A bitmap lives from its decode to its draw, so a view
// holds at most one.
import type { JpegPicture } from "../../../client/jpeg";
import { decodePlan, isWholePicture, type FrameFit, type FrameSize } from "./frameFit";

/** A decoded picture; closed as soon as it is drawn or no longer wanted. */
export interface PaintBitmap {
  readonly width: number;
  readonly height: number;
  close(): void;
}

export interface PaintSurface<B extends PaintBitmap = PaintBitmap> {
  decode(picture: JpegPicture): Promise<B>;
  /** Draws the bitmap; the surface takes the bitmap's size only when it differs from the last one. */
  draw(bitmap: B): void;
}

interface Frame {
  picture: JpegPicture;
  url: string;
}

export class FramePainter<B extends PaintBitmap = PaintBitmap> {
  #surface: PaintSurface<B>;
  #onError: (url: string) => void;
  #decoding: Frame | null = null;
  #waiting: Frame | null = null;
  #disposed = false;

  constructor(surface: PaintSurface<B>, onError: (url: string) => void) {
    this.#surface = surface;
    this.#onError = onError;
  }

  /** The newest frame to show, with the address a failure is reported under. */
  show(picture: JpegPicture, url: string): void {
    if (this.#disposed) return;
    const frame = { picture, url };
    if (this.#decoding) this.#waiting = frame;
    else this.#decode(frame);
  }

  /** Stops painting; a decode still running is dropped when it ends. */
  dispose(): void {
    this.#disposed = true;
    this.#waiting = null;
  }

  #decode(frame: Frame): void {
    this.#decoding = frame;
    let decoding: Promise<B>;
    try {
      decoding = this.#surface.decode(frame.picture);
    } catch (error) {
      decoding = Promise.reject(error);
    }
    decoding.then(
      (bitmap) => {
        // Drawn even when a newer frame already waits: it is still newer than
        // the one on screen, and a decode slower than the frame interval must
        // not leave the picture standing still.
        if (this.#disposed) bitmap.close();
        else {
          try {
            this.#surface.draw(bitmap);
          } finally {
            bitmap.close();
          }
        }
        this.#next();
      },
      () => {
        // A frame that was already replaced is no longer the one shown.
        if (!this.#disposed && !this.#waiting) this.#onError(frame.url);
        this.#next();
      },
    );
  }

  #next(): void {
    this.#decoding = null;
    const waiting = this.#waiting;
    this.#waiting = null;
    if (waiting && !this.#disposed) this.#decode(waiting);
  }
}

/** Whether this page can decode frames to bitmaps and draw them on a canvas. */
export function canPaintBitmaps(): boolean {
  return typeof createImageBitmap === "function" && typeof HTMLCanvasElement !== "undefined" && typeof Image === "function";
}

/** Where the canvas stands: its box in CSS pixels (null before it is laid out) and the display's pixel ratio. */
export interface CanvasPlacement {
  fit: FrameFit;
  box(): FrameSize | null;
  devicePixelRatio(): number;
}

/** The picture loaded into a picture element of its own, outside the page. */
function loadedPicture(picture: JpegPicture): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("The camera frame could not be decoded."));
    image.src = picture.url;
  });
}

/**
 * Decodes a frame for the canvas's box: only the part that shows (cover
 * crops), at the box's size in device pixels. A picture whose headers state
 * no size, or a canvas not laid out yet, is decoded as it stands and the
 * style sheet fits it.
 */
export async function decodeForBox(picture: JpegPicture, placement: CanvasPlacement): Promise<ImageBitmap> {
  const image = await loadedPicture(picture);
  try {
    const box = placement.box();
    const source = picture.size;
    const plan = box && source && decodePlan(source, box, placement.devicePixelRatio(), placement.fit);
    if (!source || !plan || isWholePicture(plan, source)) return await createImageBitmap(image);
    const { crop } = plan;
    return await createImageBitmap(image, crop.x, crop.y, crop.width, crop.height, {
      resizeWidth: plan.width,
      resizeHeight: plan.height,
      resizeQuality: "medium",
    });
  } finally {
    // The element holds its decoded picture until the collector finds it,
    // which under a fast camera is hundreds of MiB of frames later: once
    // the bitmap is made it lets go of the picture at once.
    image.removeAttribute("src");
  }
}

/**
 * A canvas surface. Its backing store takes the decoded bitmap's size, which
 * is the box's in device pixels; the style sheet's fit then maps it onto the
 * box one to one. The bitmap renderer hands the decoded bitmap to the canvas
 * without another copy; where it is missing, the 2D context draws it.
 */
export function canvasSurface(canvas: HTMLCanvasElement, placement: CanvasPlacement): PaintSurface<ImageBitmap> | null {
  const fit = (bitmap: ImageBitmap) => {
    // Setting a canvas's size clears it and may change its layout: only when the frame's size changes.
    if (canvas.width !== bitmap.width) canvas.width = bitmap.width;
    if (canvas.height !== bitmap.height) canvas.height = bitmap.height;
  };
  const decode = (picture: JpegPicture) => decodeForBox(picture, placement);
  const renderer = canvas.getContext("bitmaprenderer") as ImageBitmapRenderingContext | null;
  if (renderer) {
    return {
      decode,
      draw(bitmap) {
        fit(bitmap);
        renderer.transferFromImageBitmap(bitmap);
      },
    };
  }
  const context = canvas.getContext("2d");
  if (!context) return null;
  return {
    decode,
    draw(bitmap) {
      fit(bitmap);
      context.drawImage(bitmap, 0, 0);
    },
  };
}
