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
