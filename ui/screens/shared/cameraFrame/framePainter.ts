// Paints camera frames onto one canvas: each frame's JPEG is decoded into a
// bitmap (createImageBitmap, which the engine decodes away from the page's
// layout) and drawn into the same canvas, so a new frame changes pixels only,
// never the page's layout. One decode runs at a time; of the frames that
// arrive meanwhile only the newest is decoded next, the others never are.
// A bitmap lives from its decode to its draw, so a view holds at most one.
import { JPEG_HEAD_BYTES, jpegSize, statedJpegSize, type JpegSize } from "../../../client/jpeg";
import { decodePlan, isWholePicture, type FrameFit, type FrameSize } from "./frameFit";

/** A decoded picture; closed as soon as it is drawn or no longer wanted. */
export interface PaintBitmap {
  readonly width: number;
  readonly height: number;
  close(): void;
}

export interface PaintSurface<B extends PaintBitmap = PaintBitmap> {
  decode(picture: Blob): Promise<B>;
  /** Draws the bitmap; the surface takes the bitmap's size only when it differs from the last one. */
  draw(bitmap: B): void;
}

interface Frame {
  picture: Blob;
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
  show(picture: Blob, url: string): void {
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
  return typeof createImageBitmap === "function" && typeof HTMLCanvasElement !== "undefined";
}

/** Where the canvas stands: its box in CSS pixels (null before it is laid out) and the display's pixel ratio. */
export interface CanvasPlacement {
  fit: FrameFit;
  box(): FrameSize | null;
  devicePixelRatio(): number;
}

/**
 * Decodes a frame for the canvas's box: only the part that shows (cover
 * crops), at the box's size in device pixels. A picture whose size cannot be
 * read, or a canvas not laid out yet, is decoded as it stands and the style
 * sheet fits it.
 */
export function decodeForBox(picture: Blob, placement: CanvasPlacement): Promise<ImageBitmap> {
  const box = placement.box();
  if (!box) return createImageBitmap(picture);
  const decode = (source: JpegSize | null) => {
    const plan = source && decodePlan(source, box, placement.devicePixelRatio(), placement.fit);
    if (!source || !plan || isWholePicture(plan, source)) return createImageBitmap(picture);
    const { crop } = plan;
    return createImageBitmap(picture, crop.x, crop.y, crop.width, crop.height, {
      resizeWidth: plan.width,
      resizeHeight: plan.height,
      resizeQuality: "medium",
    });
  };
  // A frame cut from the stream comes with its size; only another picture is read for it.
  const stated = statedJpegSize(picture);
  if (stated !== undefined) return decode(stated);
  return picture
    .slice(0, JPEG_HEAD_BYTES)
    .arrayBuffer()
    .then((head) => decode(jpegSize(new Uint8Array(head))));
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
  const decode = (picture: Blob) => decodeForBox(picture, placement);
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
