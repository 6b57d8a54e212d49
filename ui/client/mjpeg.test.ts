// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => vi.restoreAllMocks());
import { TransportError } from "./errors";
import type { JpegPicture } from "./jpeg";
import {
  FIRST_SPLITTER_BUFFER_BYTES,
  INVALID_JPEG_FRAME_MESSAGE,
  MAX_BYTES_WITHOUT_FRAME,
  MAX_JPEG_FRAME_BYTES,
  MjpegSplitter,
  NO_FRAME_MESSAGE,
  OVERSIZED_FRAME_MESSAGE,
  splitMjpegFrames,
} from "./mjpeg";
import { chunksOf, concat, cutAt, fakeJpeg, manualStream, multipartBody } from "./testSupport/mjpeg";

async function split(chunks: Uint8Array[], signal?: AbortSignal): Promise<{ count: number; frames: Uint8Array[]; pictures: JpegPicture[] }> {
  const pictures: JpegPicture[] = [];
  const { stream } = manualStream(chunks, true);
  const count = await splitMjpegFrames(stream, (frame) => pictures.push(frame), signal);
  return { count, frames: pictures.map((picture) => picture.bytes), pictures };
}

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error,
  );
}

const A = fakeJpeg(300, 1);
const B = fakeJpeg(41, 2);
const TWO = multipartBody([A, B]);

describe("splitting", () => {
  it("skips boundaries and part headers and hands each frame on as a picture of its own bytes, never a blob", async () => {
    // The engine holds a blob's bytes in its other processes until the page's
    // collector finalizes it: with the camera live, minutes of frames.
    const madeBlobs = vi.spyOn(globalThis, "Blob");
    const { count, frames, pictures } = await split([TWO]);
    expect(count).toBe(2);
    expect(frames).toEqual([A, B]);
    // A picture element that must show a frame takes its own data address.
    expect(pictures.map((picture) => picture.url)).toEqual([A, B].map((frame) => `data:image/jpeg;base64,${Buffer.from(frame).toString("base64")}`));
    expect(madeBlobs).not.toHaveBeenCalled();
  });

  it("finds the same frames wherever the chunks are cut", async () => {
    // Small frames keep the run short; every single cut point is tried, so
    // markers split across chunks (FF | D9, FF | D8) are covered.
    const small = [fakeJpeg(12, 1), fakeJpeg(5, 2)];
    const body = multipartBody(small);
    const expected = Buffer.concat(small);
    for (let at = 1; at < body.length; at += 1) {
      const { frames } = await split(cutAt(body, [at]));
      expect(frames.map((f) => f.length), `cut at ${at}`).toEqual([12, 5]);
      expect(Buffer.concat(frames).equals(expected), `cut at ${at}`).toBe(true);
    }
    for (const size of [1, 2, 3, 5, 64]) {
      expect((await split(chunksOf(TWO, size))).frames, `chunks of ${size}`).toEqual([A, B]);
    }
  });

  it("finds an end marker split between two chunks", async () => {
    const end = TWO.indexOf(0xff, TWO.indexOf(0xd8) + 1) + 1;
    expect([TWO[end - 1], TWO[end]]).toEqual([0xff, 0xd9]);
    expect((await split(cutAt(TWO, [end]))).frames).toEqual([A, B]);
  });

  it("delivers several frames of one chunk in order", async () => {
    const frames = [fakeJpeg(10, 3), fakeJpeg(4), fakeJpeg(500, 4), fakeJpeg(77, 5)];
    expect((await split([concat(frames)])).frames).toEqual(frames);
  });

  it("drops a frame the stream ends inside of, after delivering the finished ones", async () => {
    const C = fakeJpeg(1000, 6);
    const body = multipartBody([A, B, C]);
    const { count, frames } = await split([body.slice(0, body.length - 600)]);
    expect(count).toBe(2);
    expect(frames).toEqual([A, B]);
  });

  it("produces nothing from bytes without a start marker", async () => {
    expect((await split([new TextEncoder().encode("--kvframe\r\nContent-Type: image/jpeg\r\n\r\n")])).count).toBe(0);
  });
});

describe("frame limits", () => {
  it("delivers a frame of exactly 8,388,608 bytes, whole or in pieces", async () => {
    const big = fakeJpeg(MAX_JPEG_FRAME_BYTES, 7);
    const body = multipartBody([big, B]);
    for (const chunks of [[body], chunksOf(body, 65_536), cutAt(body, [body.length - 50])]) {
      const { frames } = await split(chunks);
      expect(frames.map((f) => f.length)).toEqual([MAX_JPEG_FRAME_BYTES, B.length]);
      // Compared as buffers: a deep comparison of 8 MiB element by element takes minutes.
      expect(Buffer.compare(frames[0], big)).toBe(0);
    }
  });

  it("refuses an unfinished frame whose pending bytes pass the limit", async () => {
    const unfinished = fakeJpeg(MAX_JPEG_FRAME_BYTES + 100, 8).subarray(0, MAX_JPEG_FRAME_BYTES + 1);
    // Exactly at the limit the splitter still waits for the end marker.
    expect((await split(chunksOf(unfinished.subarray(0, MAX_JPEG_FRAME_BYTES), 65_536))).count).toBe(0);
    const error = await failureOf(split(chunksOf(unfinished, 65_536)));
    expect(error).toBeInstanceOf(TransportError);
    expect(error).toMatchObject({ status: 0, code: "INVALID_CAMERA_FRAME", message: OVERSIZED_FRAME_MESSAGE });
  });

  it("refuses a finished frame one byte over the limit", async () => {
    const error = await failureOf(split([fakeJpeg(MAX_JPEG_FRAME_BYTES + 1, 9)]));
    expect(error).toMatchObject({ status: 0, code: "INVALID_CAMERA_FRAME", message: INVALID_JPEG_FRAME_MESSAGE });
  });

  it("delivers the frames before an oversized one", async () => {
    const delivered: JpegPicture[] = [];
    const { stream } = manualStream([multipartBody([A]), ...chunksOf(fakeJpeg(MAX_JPEG_FRAME_BYTES + 10).subarray(0, MAX_JPEG_FRAME_BYTES + 5), 1 << 20)], true);
    await expect(splitMjpegFrames(stream, (frame) => delivered.push(frame))).rejects.toThrow(OVERSIZED_FRAME_MESSAGE);
    expect(delivered).toHaveLength(1);
    expect(stream.locked).toBe(false);
  });
});

describe("bytes without a frame", () => {
  const filler = (length: number) => new Uint8Array(length).fill(0x41);
  const part = new TextEncoder().encode("--kvframe\r\nContent-Type: image/jpeg\r\n\r\n");

  it.each<[string, Uint8Array[]]>([
    ["from the start", chunksOf(filler(MAX_BYTES_WITHOUT_FRAME + 1), 65_536)],
    ["after a frame", [multipartBody([A]), ...chunksOf(filler(MAX_BYTES_WITHOUT_FRAME + 1), 65_536)]],
    ["as part heads without a picture", chunksOf(concat(Array.from({ length: Math.ceil((MAX_BYTES_WITHOUT_FRAME + 1) / part.length) }, () => part)), 65_536)],
  ])("end the stream once more of them than any frame holds have passed, %s", async (_when, chunks) => {
    const error = await failureOf(split(chunks));
    expect(error).toBeInstanceOf(TransportError);
    expect(error).toMatchObject({ status: 0, code: "INVALID_CAMERA_FRAME", message: NO_FRAME_MESSAGE });
  });

  it("leave a stream alone up to that bound, and count afresh after each frame", async () => {
    const gap = filler(MAX_BYTES_WITHOUT_FRAME - 2 * A.length);
    const chunks = [gap, multipartBody([A]), gap, multipartBody([A]), filler(MAX_BYTES_WITHOUT_FRAME - A.length)];
    expect((await split(chunks.flatMap((chunk) => chunksOf(chunk, 1 << 20)))).count).toBe(2);
    // The largest frame with its part head stays within the bound.
    expect(MAX_BYTES_WITHOUT_FRAME).toBeGreaterThan(MAX_JPEG_FRAME_BYTES + 1024);
  });
});

describe("keeping only the newest frame", () => {
  const macrotask = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("hands on only the newest of the frames that were waiting together, and counts the others", async () => {
    const frames = [fakeJpeg(10, 3), fakeJpeg(4), fakeJpeg(500, 4), fakeJpeg(77, 5)];
    const delivered: JpegPicture[] = [];
    const dropped: number[] = [];
    const { stream } = manualStream([multipartBody(frames.slice(0, 2)), multipartBody(frames.slice(2))], true);
    const count = await splitMjpegFrames(stream, (frame) => delivered.push(frame), null, {
      keepNewest: true,
      onDropped: (n) => dropped.push(n),
    });
    expect(count).toBe(1);
    expect(await Promise.all(delivered.map((picture) => picture.bytes))).toEqual([frames[3]]);
    expect(dropped.reduce((a, b) => a + b, 0)).toBe(3);
  });

  it("hands on every frame of a reader that keeps up", async () => {
    const source = manualStream();
    const delivered: JpegPicture[] = [];
    const dropped: number[] = [];
    const result = splitMjpegFrames(source.stream, (frame) => delivered.push(frame), null, {
      keepNewest: true,
      onDropped: (n) => dropped.push(n),
    });
    for (const frame of [A, B, A]) {
      source.push(multipartBody([frame]));
      await macrotask();
      await macrotask();
    }
    expect(delivered).toHaveLength(3);
    source.end();
    expect(await result).toBe(3);
    expect(dropped).toEqual([]);
  });

  it("waits for the page's turns on one message channel, however many frames it reads", async () => {
    // Each channel is two ports for the collector and an entry in the engine's
    // other process; one a turn was dozens a second under load.
    const channels = vi.spyOn(globalThis, "MessageChannel");
    const delivered: JpegPicture[] = [];
    for (let round = 0; round < 3; round += 1) {
      const { stream } = manualStream(Array.from({ length: 20 }, (_, n) => multipartBody([fakeJpeg(64 + n, n)])), true);
      await splitMjpegFrames(stream, (frame) => delivered.push(frame), null, { keepNewest: true });
    }
    expect(delivered.length).toBeGreaterThanOrEqual(3);
    expect(channels.mock.calls.length).toBeLessThanOrEqual(1);
  });

  it("still refuses an oversized frame and releases the reader", async () => {
    const { stream } = manualStream([multipartBody([A]), ...chunksOf(fakeJpeg(MAX_JPEG_FRAME_BYTES + 10).subarray(0, MAX_JPEG_FRAME_BYTES + 5), 1 << 20)], true);
    await expect(splitMjpegFrames(stream, () => undefined, null, { keepNewest: true })).rejects.toThrow(OVERSIZED_FRAME_MESSAGE);
    expect(stream.locked).toBe(false);
  });
});

describe("buffer and reading", () => {
  it("keeps one buffer of the first size for a long run of ordinary frames", () => {
    let count = 0;
    const splitter = new MjpegSplitter(() => (count += 1));
    const body = multipartBody([fakeJpeg(120_000, 10), fakeJpeg(90_000, 11)]);
    for (let round = 0; round < 200; round += 1) for (const chunk of chunksOf(body, 16_384)) splitter.push(chunk);
    expect(count).toBe(400);
    expect(splitter.bufferBytes).toBe(FIRST_SPLITTER_BUFFER_BYTES);
    // Only the bytes after the last frame (its part trailer) are held.
    expect(splitter.pendingBytes).toBeLessThan(4);
  });

  it("doubles the buffer for a large frame and holds only the frame in progress", () => {
    const splitter = new MjpegSplitter(() => undefined);
    const big = fakeJpeg(1_000_000, 12);
    splitter.push(big.subarray(0, 600_000));
    expect(splitter.bufferBytes).toBe(1_048_576);
    expect(splitter.pendingBytes).toBe(600_000);
    splitter.push(big.subarray(600_000));
    expect(splitter.count).toBe(1);
    expect(splitter.pendingBytes).toBe(0);
    expect(splitter.bufferBytes).toBe(1_048_576);
  });

  it("holds at most one byte of data without a start marker", () => {
    const splitter = new MjpegSplitter(() => undefined);
    for (let i = 0; i < 100; i += 1) splitter.push(new Uint8Array(10_000).fill(0x41));
    expect(splitter.pendingBytes).toBe(1);
  });

  it("stops at an abort, keeps the frames so far and releases the reader", async () => {
    const abort = new AbortController();
    const source = manualStream([multipartBody([A])]);
    const delivered: JpegPicture[] = [];
    const result = splitMjpegFrames(source.stream, (frame) => {
      delivered.push(frame);
      abort.abort();
    }, abort.signal);
    source.push(multipartBody([B]));
    expect(await result).toBe(1);
    expect(delivered).toHaveLength(1);
    expect(source.stream.locked).toBe(false);
  });

  it("returns when the body errors under a pending read after an abort", async () => {
    const abort = new AbortController();
    const source = manualStream();
    const result = splitMjpegFrames(source.stream, () => undefined, abort.signal);
    abort.abort();
    source.fail(new DOMException("Aborted", "AbortError"));
    expect(await result).toBe(0);
  });

  it("an abort cancels a stalled stream under a pending read", async () => {
    const abort = new AbortController();
    const source = manualStream([multipartBody([A])]);
    const result = splitMjpegFrames(source.stream, () => undefined, abort.signal);
    await new Promise((resolve) => setTimeout(resolve, 5));
    abort.abort();
    expect(await result).toBe(1);
    expect(source.cancelled).toBe(true);
    expect(source.stream.locked).toBe(false);
  });

  it("passes a read failure on and still releases the reader", async () => {
    const source = manualStream([multipartBody([A])]);
    const result = splitMjpegFrames(source.stream, () => undefined);
    source.fail(new TypeError("network"));
    await expect(result).rejects.toThrow("network");
    expect(source.stream.locked).toBe(false);
  });
});
