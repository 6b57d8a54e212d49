// How a camera frame is fitted to the box it is shown in, worked out before
// it is decoded: the engine then decodes straight to the pixels the box shows
// instead of to the camera's full 1280 x 720, and the canvas holds no more
// pixels than the screen draws.

/** "cover" fills the box and crops the picture's overhang; "contain" shows it whole, letterboxed. */
export type FrameFit = "cover" | "contain";

export interface FrameSize {
  width: number;
  height: number;
}

/** What to decode: the part of the picture that shows, and the size to decode it to. */
export interface DecodePlan {
  /** The visible part of the picture, in the picture's own pixels. */
  crop: { x: number; y: number; width: number; height: number };
  /** The decoded bitmap's size in device pixels: never larger than the crop, so nothing is scaled up. */
  width: number;
  height: number;
}

/**
 * The decode of a picture of `source` size for a box of `box` CSS pixels on
 * a display of `devicePixelRatio`, or null when the box or the picture has no
 * area (nothing is gained by resizing; the picture is decoded as it stands).
 */
export function decodePlan(source: FrameSize, box: FrameSize, devicePixelRatio: number, fit: FrameFit): DecodePlan | null {
  const ratio = devicePixelRatio > 0 && Number.isFinite(devicePixelRatio) ? devicePixelRatio : 1;
  const boxWidth = Math.round(box.width * ratio);
  const boxHeight = Math.round(box.height * ratio);
  if (!(boxWidth > 0 && boxHeight > 0 && source.width > 0 && source.height > 0)) return null;

  if (fit === "contain") {
    const scale = Math.min(1, boxWidth / source.width, boxHeight / source.height);
    return {
      crop: { x: 0, y: 0, width: source.width, height: source.height },
      width: Math.max(1, Math.round(source.width * scale)),
      height: Math.max(1, Math.round(source.height * scale)),
    };
  }

  // Cover: the largest centred part of the picture with the box's shape.
  const boxAspect = boxWidth / boxHeight;
  const cropWidth = Math.max(1, Math.min(source.width, Math.round(source.height * boxAspect)));
  const cropHeight = Math.max(1, Math.min(source.height, Math.round(source.width / boxAspect)));
  const crop = {
    x: Math.floor((source.width - cropWidth) / 2),
    y: Math.floor((source.height - cropHeight) / 2),
    width: cropWidth,
    height: cropHeight,
  };
  if (boxWidth >= cropWidth || boxHeight >= cropHeight) return { crop, width: cropWidth, height: cropHeight };
  return { crop, width: boxWidth, height: boxHeight };
}

/** Whether the plan decodes the picture exactly as it stands. */
export function isWholePicture(plan: DecodePlan, source: FrameSize): boolean {
  return (
    plan.crop.width === source.width &&
    plan.crop.height === source.height &&
    plan.width === source.width &&
    plan.height === source.height
  );
}

/** How much of a JPEG is read to find its size: its headers (an Exif block included) come first. */
export const JPEG_HEAD_BYTES = 65_536;

const isStartOfFrame = (marker: number) =>
  marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;

/** The picture size a JPEG's frame header states, or null when the bytes hold none before the picture data. */
export function jpegSize(bytes: Uint8Array): FrameSize | null {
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
