// The size a JPEG states in its headers, read without decoding it: enough to
// plan how a frame is decoded before the engine is asked to.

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

// The stated size of each frame made from bytes in hand, kept beside the
// blob: a view that plans its decode then need not read the first 64 KiB of
// every frame back out of the blob (a copy and a trip through the engine's
// blob store, 15 times a second) to learn what the bytes already said.
const statedSizes = new WeakMap<Blob, JpegSize | null>();

/** A JPEG blob of `bytes` (copied), with its stated size noted for `statedJpegSize`. */
export function jpegBlob(bytes: Uint8Array<ArrayBuffer>): Blob {
  const blob = new Blob([bytes], { type: "image/jpeg" });
  statedSizes.set(blob, jpegSize(bytes.subarray(0, JPEG_HEAD_BYTES)));
  return blob;
}

/**
 * The size a blob made by `jpegBlob` states (null when its head states none),
 * or undefined for any other blob, whose head must then be read.
 */
export function statedJpegSize(blob: Blob): JpegSize | null | undefined {
  return statedSizes.get(blob);
}
