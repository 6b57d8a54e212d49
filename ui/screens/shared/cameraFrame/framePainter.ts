// Paints camera frames onto one canvas: each frame is decoded straight to a
// bitmap of the box's size (createImageBitmap of a detached picture element
// of an object address of its bytes, which lets go of its picture at once)
// and drawn into the same canvas, so a new frame changes pixels only, never the page's
// layout, and a frame leaves no picture element or cached picture behind for
// the engine to collect later.
//
// A frame outlives its paint by a frame or two at most, however slow the
// page is: one decode runs at a time; of the frames that arrive meanwhile
// only the newest waits, each newer one replacing it. A decode that does not
// end within DECODE_TIME_LIMIT_MS is given up: its frame is dropped and the
// waiting one decoded, and its bitmap, should it still come, closed unseen.
// While GIVEN_UP_LIMIT decodes given up are still under way no other begins,
// so a decoder that hangs for good holds a bounded number of frames. A bitmap
// lives from its decode to its draw, so a view holds at most one.
import { countFrameEvent, noteFrame } from "../../../client/frameCounters";
import type { JpegPicture } from "../../../client/jpeg";
import { decodingDocuments, type DecodingDocuments } from "./decodingDocuments";
import { decodePlan, isWholePicture, type FrameFit, type FrameSize } from "./frameFit";

/** How long a frame's decode may take before it is given up. */
export const DECODE_TIME_LIMIT_MS = 5_000;
/** How many decodes given up may still be under way before no other begins. */
export const GIVEN_UP_LIMIT = 2;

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
  name: string;
}

/** A decode under way. Its frame is let go of as soon as the decode ends or is given up. */
interface Decode {
  frame: Frame | null;
  timer: ReturnType<typeof setTimeout> | null;
  givenUp: boolean;
}

export class FramePainter<B extends PaintBitmap = PaintBitmap> {
  #surface: PaintSurface<B>;
  #onError: (name: string) => void;
  #decoding: Decode | null = null;
  #waiting: Frame | null = null;
  #givenUp = 0;
  #disposed = false;

  constructor(surface: PaintSurface<B>, onError: (name: string) => void) {
    this.#surface = surface;
    this.#onError = onError;
  }

  /** The newest frame to show, with the name a failure is reported under. */
  show(picture: JpegPicture, name: string): void {
    if (this.#disposed) return;
    const frame = { picture, name };
    if (this.#decoding || this.#givenUp >= GIVEN_UP_LIMIT) this.#waiting = frame;
    else this.#decode(frame);
  }

  /** Frames this painter holds: the one being decoded and the one waiting. */
  get framesHeld(): number {
    return (this.#decoding?.frame ? 1 : 0) + (this.#waiting ? 1 : 0);
  }

  /** Stops painting; a decode still running is dropped when it ends. */
  dispose(): void {
    this.#disposed = true;
    this.#waiting = null;
    const decoding = this.#decoding;
    if (decoding) {
      decoding.frame = null;
      if (decoding.timer !== null) clearTimeout(decoding.timer);
      decoding.timer = null;
    }
  }

  #decode(frame: Frame): void {
    const decode: Decode = { frame, timer: null, givenUp: false };
    this.#decoding = decode;
    countFrameEvent("decodesBegun");
    let decoding: Promise<B>;
    try {
      decoding = this.#surface.decode(frame.picture);
    } catch (error) {
      decoding = Promise.reject(error);
    }
    decode.timer = setTimeout(() => this.#giveUp(decode), DECODE_TIME_LIMIT_MS);
    decoding.then(
      (bitmap) => {
        countFrameEvent("bitmapsMade");
        const shown = this.#ended(decode);
        // Drawn even when a newer frame already waits: it is still newer than
        // the one on screen, and a decode slower than the frame interval must
        // not leave the picture standing still.
        if (!shown || this.#disposed) closeBitmap(bitmap);
        else {
          let drawn = false;
          try {
            this.#surface.draw(bitmap);
            drawn = true;
          } catch {
            // A draw that throws (a bitmap detached under it, say) loses
            // that frame only: the painter goes on with the next one.
          } finally {
            closeBitmap(bitmap);
          }
          if (drawn) noteFrame("painted", shown.picture.serial);
          else this.#failed(shown);
        }
        if (!decode.givenUp) this.#next();
      },
      () => {
        const failed = this.#ended(decode);
        if (failed) this.#failed(failed);
        if (!decode.givenUp) this.#next();
      },
    );
  }

  /** A frame that could not be shown is reported, unless a newer one already waits to replace it. */
  #failed(frame: Frame): void {
    if (!this.#disposed && !this.#waiting) this.#onError(frame.name);
  }

  /** Ends a decode's bookkeeping; answers its frame unless it was given up or the painter disposed. */
  #ended(decode: Decode): Frame | null {
    countFrameEvent("decodesEnded");
    if (decode.timer !== null) clearTimeout(decode.timer);
    decode.timer = null;
    if (decode.givenUp) {
      this.#givenUp -= 1;
      // A decoder that came back may take the frame that waited for it.
      if (!this.#decoding && this.#waiting && !this.#disposed) this.#next();
      return null;
    }
    const frame = decode.frame;
    decode.frame = null;
    return frame;
  }

  #giveUp(decode: Decode): void {
    decode.timer = null;
    if (this.#decoding !== decode) return;
    decode.givenUp = true;
    decode.frame = null;
    this.#givenUp += 1;
    countFrameEvent("decodesGivenUp");
    this.#next();
  }

  #next(): void {
    this.#decoding = null;
    if (this.#disposed || this.#givenUp >= GIVEN_UP_LIMIT) return;
    const waiting = this.#waiting;
    this.#waiting = null;
    if (waiting) this.#decode(waiting);
  }
}

function closeBitmap(bitmap: PaintBitmap): void {
  bitmap.close();
  countFrameEvent("bitmapsClosed");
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

/**
 * Decodes a frame for the canvas's box: only the part that shows (cover
 * crops), at the box's size in device pixels. A picture whose headers state
 * no size, or a canvas not laid out yet, is decoded as it stands and the
 * style sheet fits it.
 *
 * The frame is decoded from an object address of its bytes in a picture
 * element of a decoding document (decodingDocuments.ts), never added to
 * any page, which lets go of its picture, and the address is revoked, as
 * soon as the bitmap is made. Not from the blob itself (createImageBitmap of
 * the blob): the engine reads it through its network process, and every
 * such read left about a kilobyte there that was never given back (a
 * straight line of 15 MiB an hour with the camera live), where a picture
 * element's loads of the addresses settled there within minutes. Not from
 * a data address either: decodingDocuments.ts says what that cost.
 */
export async function decodeForBox(
  picture: JpegPicture,
  placement: CanvasPlacement,
  documents: DecodingDocuments = decodingDocuments(),
): Promise<ImageBitmap> {
  const box = placement.box();
  const source = picture.size;
  const plan = box && source && decodePlan(source, box, placement.devicePixelRatio(), placement.fit);
  const lease = documents.lease();
  let address: string | null = null;
  let image: HTMLImageElement | null = null;
  try {
    address = URL.createObjectURL(new Blob([picture.bytes], { type: "image/jpeg" }));
    image = lease.makeImage();
    image.src = address;
    await image.decode();
    if (!source || !plan || isWholePicture(plan, source)) return await createImageBitmap(image);
    const { crop } = plan;
    return await createImageBitmap(image, crop.x, crop.y, crop.width, crop.height, {
      resizeWidth: plan.width,
      resizeHeight: plan.height,
      resizeQuality: "medium",
    });
  } finally {
    // A picture element holds its decoded picture until the collector finds
    // the element; the bitmap has its own copy.
    image?.removeAttribute("src");
    if (address !== null) URL.revokeObjectURL(address);
    lease.release();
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
