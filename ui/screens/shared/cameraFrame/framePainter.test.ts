import { afterEach, describe, expect, it, vi } from "vitest";
import { frameCounts, offerFrameCounts } from "../../../client/frameCounters";
import { collectGarbage } from "../../../client/testSupport/collectGarbage";
import { pictureOfText, textOfPicture } from "../../../client/testSupport/jpegPictures";
import { DECODE_TIME_LIMIT_MS, FramePainter, GIVEN_UP_LIMIT, type PaintBitmap, type PaintSurface } from "./framePainter";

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
    const before = frameCounts();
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
    const after = frameCounts();
    expect([after.framesPainted - before.framesPainted, after.bitmapsMade - before.bitmapsMade, after.bitmapsClosed - before.bitmapsClosed]).toEqual([2, 2, 2]);
    expect([after.decodesBegun - before.decodesBegun, after.decodesEnded - before.decodesEnded]).toEqual([2, 2]);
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

  describe("a draw that throws", () => {
    /** A fake surface whose draw throws for the frames named, each once, as a detached bitmap makes it. */
    const throwingOnce = (...names: string[]) => {
      const fake = fakeSurface();
      const draw = fake.surface.draw.bind(fake.surface);
      const pending = new Set(names);
      fake.surface.draw = (bitmap) => {
        if (pending.delete(bitmap.name)) throw new DOMException("The image source is detached", "InvalidStateError");
        draw(bitmap);
      };
      return fake;
    };
    const unhandled: unknown[] = [];
    const noteUnhandled = (reason: unknown) => void unhandled.push(reason);
    afterEach(() => {
      process.off("unhandledRejection", noteUnhandled);
      unhandled.length = 0;
    });

    it.each<[string, boolean, string[]]>([
      ["with a newer frame waiting: the frame is dropped unreported and the newer one drawn", true, []],
      ["with nothing waiting: the frame is reported, and the next frame shown still draws", false, ["frame:1"]],
    ])("%s", async (_label, newerWaits, reported) => {
      process.on("unhandledRejection", noteUnhandled);
      const fake = throwingOnce("1");
      const errors: string[] = [];
      const painter = new FramePainter(fake.surface, (name) => errors.push(name));
      const before = frameCounts();
      painter.show(frame("1"), "frame:1");
      if (newerWaits) painter.show(frame("2"), "frame:2");
      fake.decodes[0].resolve();
      await settle();
      if (!newerWaits) painter.show(frame("2"), "frame:2");
      expect(fake.decoded()).toEqual(["1", "2"]);
      fake.decodes[1].resolve();
      await settle();
      expect(fake.drawn).toEqual(["2"]);
      expect(errors).toEqual(reported);
      expect(fake.bitmaps.map((bitmap) => bitmap.closed)).toEqual([true, true]);
      const after = frameCounts();
      expect(after.framesPainted - before.framesPainted).toBe(1);
      expect(after.bitmapsClosed - before.bitmapsClosed).toBe(2);
      expect(painter.framesHeld).toBe(0);
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(unhandled).toEqual([]);
    });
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

/** A surface whose decodes never end, and which keeps nothing of the pictures it is given. */
function hangingSurface() {
  const decodes: Array<{ resolve: (bitmap: FakeBitmap) => void }> = [];
  const drawn: string[] = [];
  const surface: PaintSurface<FakeBitmap> = {
    decode: () => new Promise<FakeBitmap>((resolve) => decodes.push({ resolve })),
    draw: (bitmap) => void drawn.push(bitmap.name),
  };
  const bitmap = (name: string) => {
    const made: FakeBitmap = { name, width: 1, height: 1, closed: false, close: () => (made.closed = true) };
    return made;
  };
  return { surface, decodes, drawn, bitmap };
}

describe("FramePainter with a decoder that does not answer", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A painter on a hanging surface, on the fake clock, shown `count` frames; with the counts before them. */
  const hangingPainter = (count: number) => {
    vi.useFakeTimers();
    const hanging = hangingSurface();
    const painter = new FramePainter(hanging.surface, () => undefined);
    const before = frameCounts();
    for (let n = 1; n <= count; n += 1) painter.show(frame(String(n)), `frame:${n}`);
    return { hanging, painter, before };
  };

  it("gives a decode up after its time limit, decodes the newest waiting frame and closes the late bitmap unseen", async () => {
    const { hanging, before } = hangingPainter(3);
    vi.advanceTimersByTime(DECODE_TIME_LIMIT_MS - 1);
    expect(hanging.decodes).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(hanging.decodes).toHaveLength(2);
    expect(frameCounts().decodesGivenUp - before.decodesGivenUp).toBe(1);
    const late = hanging.bitmap("1");
    hanging.decodes[0].resolve(late);
    hanging.decodes[1].resolve(hanging.bitmap("3"));
    await vi.advanceTimersByTimeAsync(0);
    expect(hanging.drawn).toEqual(["3"]);
    expect(late.closed).toBe(true);
    // No give-up is counted for a decode that ended in time.
    vi.advanceTimersByTime(DECODE_TIME_LIMIT_MS * 2);
    expect(frameCounts().decodesGivenUp - before.decodesGivenUp).toBe(1);
  });

  it("begins no decode while as many as it allows are given up and still under way, and resumes with the newest frame", async () => {
    const { hanging, painter } = hangingPainter(0);
    for (let n = 1; n <= 20; n += 1) {
      painter.show(frame(String(n)), `frame:${n}`);
      vi.advanceTimersByTime(DECODE_TIME_LIMIT_MS);
    }
    expect(hanging.decodes).toHaveLength(GIVEN_UP_LIMIT);
    expect(painter.framesHeld).toBe(1);
    hanging.decodes[0].resolve(hanging.bitmap("late"));
    await vi.advanceTimersByTimeAsync(0);
    expect(hanging.decodes).toHaveLength(GIVEN_UP_LIMIT + 1);
    hanging.decodes.at(-1)!.resolve(hanging.bitmap("20"));
    await vi.advanceTimersByTimeAsync(0);
    expect(hanging.drawn).toEqual(["20"]);
  });

  it("keeps no frame alive but the newest, however many frames come while its decodes hang", async () => {
    offerFrameCounts({});
    const { painter, before } = hangingPainter(0);
    for (let n = 1; n <= 60; n += 1) {
      painter.show(frame(String(n)), `frame:${n}`);
      if (n % 15 === 0) vi.advanceTimersByTime(DECODE_TIME_LIMIT_MS);
    }
    vi.useRealTimers();
    await collectGarbage();
    expect(frameCounts().picturesMade - before.picturesMade).toBe(60);
    expect(frameCounts().picturesAlive! - before.picturesAlive!).toBeLessThanOrEqual(1);
    expect(painter.framesHeld).toBe(1);
  });

  it("after dispose gives nothing up and holds no frame", () => {
    const { painter, before } = hangingPainter(2);
    painter.dispose();
    vi.advanceTimersByTime(DECODE_TIME_LIMIT_MS * 3);
    expect(frameCounts().decodesGivenUp).toBe(before.decodesGivenUp);
    expect(painter.framesHeld).toBe(0);
  });
});
