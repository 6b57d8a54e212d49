import { describe, expect, it } from "vitest";
import { decodePlan, isWholePicture, type DecodePlan, type FrameFit } from "./frameFit";

const HD = { width: 1280, height: 720 };

describe("decodePlan", () => {
  it.each<[string, { width: number; height: number }, number, FrameFit, DecodePlan | null]>([
    // The dashboard's box: a narrow panel, taller than the picture's shape.
    ["dashboard box, cover", { width: 320, height: 250 }, 1, "cover", { crop: { x: 179, y: 0, width: 922, height: 720 }, width: 320, height: 250 }],
    ["dashboard box on a 2x display", { width: 320, height: 250 }, 2, "cover", { crop: { x: 179, y: 0, width: 922, height: 720 }, width: 640, height: 500 }],
    ["wide box, cover crops top and bottom", { width: 600, height: 200 }, 1, "cover", { crop: { x: 0, y: 146, width: 1280, height: 427 }, width: 600, height: 200 }],
    ["box of the picture's shape, cover crops nothing", { width: 640, height: 360 }, 1, "cover", { crop: { x: 0, y: 0, width: 1280, height: 720 }, width: 640, height: 360 }],
    ["fractional box and ratio round to device pixels", { width: 333.4, height: 187.6 }, 1.25, "cover", { crop: { x: 1, y: 0, width: 1278, height: 720 }, width: 417, height: 235 }],
    // The Camera screen's box: the whole picture, letterboxed.
    ["camera box, contain", { width: 1100, height: 619 }, 1, "contain", { crop: { x: 0, y: 0, width: 1280, height: 720 }, width: 1100, height: 619 }],
    ["tall box, contain fits the width", { width: 400, height: 600 }, 1, "contain", { crop: { x: 0, y: 0, width: 1280, height: 720 }, width: 400, height: 225 }],
    ["wide box, contain fits the height", { width: 900, height: 300 }, 1, "contain", { crop: { x: 0, y: 0, width: 1280, height: 720 }, width: 533, height: 300 }],
    // Never scaled up: a box larger than the picture decodes the visible part as it stands.
    ["box larger than the picture, contain", { width: 1900, height: 1000 }, 1, "contain", { crop: { x: 0, y: 0, width: 1280, height: 720 }, width: 1280, height: 720 }],
    ["box larger than the picture, cover", { width: 1000, height: 1000 }, 2, "cover", { crop: { x: 280, y: 0, width: 720, height: 720 }, width: 720, height: 720 }],
    ["a ratio that is not a number counts as 1", { width: 320, height: 180 }, Number.NaN, "cover", { crop: { x: 0, y: 0, width: 1280, height: 720 }, width: 320, height: 180 }],
    ["a box without area", { width: 0, height: 250 }, 1, "cover", null],
    ["a box smaller than half a device pixel", { width: 0.4, height: 0.4 }, 1, "contain", null],
  ])("%s", (_label, box, ratio, fit, expected) => {
    expect(decodePlan(HD, box, ratio, fit)).toEqual(expected);
  });

  it("a picture without area has no plan", () => {
    expect(decodePlan({ width: 0, height: 720 }, { width: 320, height: 180 }, 1, "cover")).toBeNull();
  });

  it("cover keeps the box's shape, contain the picture's, over many boxes", () => {
    for (const width of [97, 160, 320, 511, 800, 1279]) {
      for (const height of [61, 180, 250, 449, 719]) {
        const cover = decodePlan(HD, { width, height }, 1, "cover")!;
        expect(cover.crop.x + cover.crop.width).toBeLessThanOrEqual(1280);
        expect(cover.crop.y + cover.crop.height).toBeLessThanOrEqual(720);
        expect(Math.abs(cover.crop.width / cover.crop.height - width / height)).toBeLessThan(0.01 * (width / height));
        expect(cover.width).toBeLessThanOrEqual(Math.max(width, cover.crop.width));
        expect(Math.abs(cover.width / cover.height - width / height)).toBeLessThan(0.02 * (width / height));
        const contain = decodePlan(HD, { width, height }, 1, "contain")!;
        expect(contain.width).toBeLessThanOrEqual(width);
        expect(contain.height).toBeLessThanOrEqual(height);
        expect(contain.width === width || contain.height === height).toBe(true);
      }
    }
  });

  it("tells a plan that decodes the picture as it stands", () => {
    expect(isWholePicture(decodePlan(HD, { width: 1900, height: 1000 }, 1, "contain")!, HD)).toBe(true);
    expect(isWholePicture(decodePlan(HD, { width: 640, height: 360 }, 1, "contain")!, HD)).toBe(false);
    expect(isWholePicture(decodePlan(HD, { width: 1000, height: 1000 }, 2, "cover")!, HD)).toBe(false);
  });
});
