// The size a JPEG states in its headers, read without decoding it: enough to
// plan how a frame is decoded before the engine is asked to.
import { countPicture } from "./frameCounters";

export interface JpegSize {
  width: number;
  height: number;
}

/** How much of a JPEG is read to find its size: its headers (an Exif block included) come first. */
export const JPEG_HEAD_BYTES = 65_536;

const isStartOfFrame = (marker: number) =>
  marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;

/** The picture size a JPEG's frame header states, or null when the bytes hold none before the picture data. */
export function jpegSize(bytes: Uint8Array): JpegSize | null {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1; // a fill byte before the marker
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      at += 2; // markers without a length
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null;
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    if (length < 2) return null;
    if (isStartOfFrame(marker)) {
      if (at + 9 > bytes.length) return null;
      const height = (bytes[at + 5] << 8) | bytes[at + 6];
      const width = (bytes[at + 7] << 8) | bytes[at + 8];
      return width > 0 && height > 0 ? { width, height } : null;
    }
    at += 2 + length;
  }
  return null;
}

/** Base64 text of `bytes`, by the engine's own encoder where it has one. */
function base64Of(bytes: Uint8Array): string {
  const encoder = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof encoder === "function") return encoder.call(bytes);
  // btoa takes text with a character per byte; made a piece at a time, as a
  // call takes only so many arguments.
  let text = "";
  for (let at = 0; at < bytes.length; at += 32_768) text += String.fromCharCode(...bytes.subarray(at, at + 32_768));
  return btoa(text);
}

/**
 * A camera frame: its JPEG bytes and the size its headers state, read once
 * when it is made, so a view plans its decode without reading the bytes again.
 *
 * The canvas view decodes the bytes from an object address of its own
 * (framePainter.ts says why). Only the fallback picture element shows a
 * frame from an address kept with it: its data address (`url`), made on
 * first use, the page's own text, freed with the frame. The engine reports
 * every load's whole address to the console's own process, so each load of
 * a data address costs that process in proportion to the frame's size.
 */
export class JpegPicture {
  readonly bytes: Uint8Array<ArrayBuffer>;
  /** The size the picture's headers state, or null when they state none. */
  readonly size: JpegSize | null;
  /** The picture's place among the page's camera pictures, counting from 1. */
  readonly serial: number;
  #url: string | null = null;

  /** Takes `bytes` as they are: the caller hands them over and does not change them. */
  constructor(bytes: Uint8Array<ArrayBuffer>) {
    this.bytes = bytes;
    this.size = jpegSize(bytes.subarray(0, JPEG_HEAD_BYTES));
    this.serial = countPicture(this);
  }

  /** A name of this frame, unique in the page, that costs nothing to make: what a view reports it under. */
  get name(): string {
    return `camera-frame:${this.serial}`;
  }

  /** The picture's data address ("data:image/jpeg;base64,..."), made on first use. */
  get url(): string {
    this.#url ??= `data:image/jpeg;base64,${base64Of(this.bytes)}`;
    return this.#url;
  }
}

/** A camera frame of a copy of `bytes`, which the caller may then reuse. */
export function jpegPicture(bytes: Uint8Array): JpegPicture {
  return new JpegPicture(bytes.slice() as Uint8Array<ArrayBuffer>);
}
