import { describe, expect, it } from "vitest";
import { pictureOfText, textOfPicture } from "../../../client/testSupport/jpegPictures";
import { FramePainter, type PaintBitmap, type PaintSurface } from "./framePainter";

interface FakeBitmap extends PaintBitmap {
  name: string;
  closed: boolean;
}

/** A surface whose decodes the test finishes by hand, in any order. */
function fakeSurface() {
  const decodes: Array<{ name: string; resolve: () => void; reject: () => void }> = [];
  const bitmaps: FakeBitmap[] = [];
  const drawn: string[] = [];
  const surface: PaintSurface<FakeBitmap> = {
    decode(picture) {
      const name = textOfPicture(picture);
      if (name === "throws") throw new Error("cannot decode");
      return new Promise<FakeBitmap>((resolve, reject) => {
        decodes.push({
          name,
          resolve: () => {
            const bitmap = { name, width: 1280, height: 720, closed: false, close: () => (bitmap.closed = true) };
            bitmaps.push(bitmap);
            resolve(bitmap);
          },
          reject: () => reject(new Error("bad jpeg")),
        });
      });
    },
    draw(bitmap) {
      expect(bitmap.closed).toBe(false);
      drawn.push(bitmap.name);
    },
  };
  return { surface, decodes, bitmaps, drawn, decoded: () => decodes.map((d) => d.name) };
}

const frame = (label: string) => pictureOfText(label);
const settle = () => new Promise<void>((resolve) => queueMicrotask(() => queueMicrotask(() => queueMicrotask(resolve))));

describe("FramePainter", () => {
  it("decodes one frame at a time and, of the frames that arrive meanwhile, only the newest", async () => {
    const fake = fakeSurface();
    const painter = new FramePainter(fake.surface, () => undefined);
    painter.show(frame("1"), "frame:1");
    painter.show(frame("2"), "frame:2");
    painter.show(frame("3"), "frame:3");
    expect(fake.decoded()).toEqual(["1"]);
    fake.decodes[0].resolve();
    await settle();
    // Frame 2 is never decoded; frame 1 is still newer than what the canvas shows.
    expect(fake.drawn).toEqual(["1"]);
    expect(fake.decoded()).toEqual(["1", "3"]);
    fake.decodes[1].resolve();
    await settle();
    expect(fake.drawn).toEqual(["1", "3"]);
    expect(fake.bitmaps.every((bitmap) => bitmap.closed)).toBe(true);
    painter.show(frame("4"), "frame:4");
    expect(fake.decoded()).toEqual(["1", "3", "4"]);
  });

  it.each<[string, (fake: ReturnType<typeof fakeSurface>, painter: FramePainter<FakeBitmap>) => Promise<void>, string[]]>([
    [
      "the shown frame fails to decode",
      async (fake, painter) => {
        painter.show(frame("1"), "frame:1");
        fake.decodes[0].reject();
        await settle();
      },
      ["frame:1"],
    ],
    [
      "decoding throws at once",
      async (_fake, painter) => {
        painter.show(frame("throws"), "frame:bad");
        await settle();
      },
      ["frame:bad"],
    ],
    [
      "a frame already replaced fails (not reported), its successor decodes",
      async (fake, painter) => {
        painter.show(frame("1"), "frame:1");
        painter.show(frame("2"), "frame:2");
        fake.decodes[0].reject();
        await settle();
        expect(fake.decoded()).toEqual(["1", "2"]);
        fake.decodes[1].resolve();
        await settle();
        expect(fake.drawn).toEqual(["2"]);
      },
      [],
    ],
  ])("load errors: %s", async (_label, steps, reported) => {
    const fake = fakeSurface();
    const errors: string[] = [];
    const painter = new FramePainter(fake.surface, (url) => errors.push(url));
    await steps(fake, painter);
    expect(errors).toEqual(reported);
  });

  it("keeps drawing while every decode is slower than the frames arrive", async () => {
    const fake = fakeSurface();
    const painter = new FramePainter(fake.surface, () => undefined);
    painter.show(frame("1"), "frame:1");
    for (let n = 2; n <= 6; n += 1) {
      painter.show(frame(String(n)), `blob:${n}`);
      painter.show(frame(`${n}b`), `blob:${n}b`);
      fake.decodes.at(-1)!.resolve();
      await settle();
    }
    expect(fake.drawn).toEqual(["1", "2b", "3b", "4b", "5b"]);
    expect(fake.bitmaps.every((bitmap) => bitmap.closed)).toBe(true);
  });

  it("after dispose draws nothing, reports nothing and releases a late bitmap", async () => {
    const fake = fakeSurface();
    const errors: string[] = [];
    const painter = new FramePainter(fake.surface, (url) => errors.push(url));
    painter.show(frame("1"), "frame:1");
    painter.show(frame("2"), "frame:2");
    painter.dispose();
    fake.decodes[0].resolve();
    await settle();
    painter.show(frame("3"), "frame:3");
    expect(fake.decoded()).toEqual(["1"]);
    expect(fake.drawn).toEqual([]);
    expect(fake.bitmaps[0].closed).toBe(true);
    expect(errors).toEqual([]);
  });
});
