// Cuts an MJPEG byte stream into JPEG frames as the bytes arrive. The
// multipart structure is never parsed: everything between the end of one frame
// and the next start marker (boundaries, part headers) is skipped as plain
// bytes. One growing buffer holds only the bytes of the frame in progress; each
// frame is copied once, into a picture of its own.
import { TransportError } from "./errors";
import { JpegPicture, jpegPicture } from "./jpeg";
import { nextTurn } from "./nextTurn";

/** The largest frame cut from the stream, markers included. */
export const MAX_JPEG_FRAME_BYTES = 8_388_608;
export const FIRST_SPLITTER_BUFFER_BYTES = 262_144;

export const OVERSIZED_FRAME_MESSAGE = "The camera stream returned an oversized frame.";
/**
 * The most bytes that may pass between the end of one frame and the end of
 * the next: the largest frame with room for its part head. A stream that
 * sends more without a frame (no markers, or part heads without pictures)
 * shows nothing however long it runs.
 */
export const MAX_BYTES_WITHOUT_FRAME = MAX_JPEG_FRAME_BYTES + 65_536;
export const NO_FRAME_MESSAGE = "The camera stream returned data without a frame.";
export const INVALID_JPEG_FRAME_MESSAGE = "The camera stream returned an invalid JPEG frame.";

const MARKER = 0xff;
const START_OF_IMAGE = 0xd8;
const END_OF_IMAGE = 0xd9;

/** Index of the two-byte marker FF <second> in bytes[from, to), or -1. */
function findMarker(bytes: Uint8Array, second: number, from: number, to: number): number {
  const view = bytes.subarray(0, to);
  let i = view.indexOf(MARKER, from);
  while (i !== -1 && i + 1 < to) {
    if (view[i + 1] === second) return i;
    i = view.indexOf(MARKER, i + 1);
  }
  return -1;
}

/**
 * The splitter's state, fed chunk by chunk. Kept apart from the stream
 * reading so it can be driven directly.
 */
export class MjpegSplitter {
  #buffer = new Uint8Array(FIRST_SPLITTER_BUFFER_BYTES);
  #start = 0;
  #end = 0;
  // Offset from the frame start where the end-marker search resumes; -1 while
  // no frame has begun.
  #scan = -1;
  // Bytes pushed since the end of the last frame.
  #sinceFrame = 0;
  #onFrame: (frame: Uint8Array<ArrayBuffer>) => void;
  count = 0;

  /** Hands each frame on as a picture of its own bytes. */
  constructor(onFrame: (frame: JpegPicture) => void) {
    this.#onFrame = (bytes) => onFrame(jpegPicture(bytes));
  }

  /**
   * A splitter that hands each frame on as a view of its own buffer, valid
   * only during the call: a caller that keeps few of the frames copies only those.
   */
  static ofBytes(onFrame: (frame: Uint8Array<ArrayBuffer>) => void): MjpegSplitter {
    const splitter = new MjpegSplitter(() => undefined);
    splitter.#onFrame = onFrame;
    return splitter;
  }

  /** Bytes held for the frame in progress. */
  get pendingBytes(): number {
    return this.#end - this.#start;
  }

  get bufferBytes(): number {
    return this.#buffer.length;
  }

  push(chunk: Uint8Array): void {
    this.#append(chunk);
    this.#sinceFrame += chunk.length;
    this.#cut();
    if (this.#sinceFrame > MAX_BYTES_WITHOUT_FRAME) throw new TransportError(0, "INVALID_CAMERA_FRAME", NO_FRAME_MESSAGE);
  }

  #append(chunk: Uint8Array): void {
    const pending = this.#end - this.#start;
    const needed = pending + chunk.length;
    if (needed > this.#buffer.length) {
      let size = this.#buffer.length;
      while (size < needed) size *= 2;
      const grown = new Uint8Array(size);
      grown.set(this.#buffer.subarray(this.#start, this.#end));
      this.#buffer = grown;
      this.#start = 0;
      this.#end = pending;
    } else if (this.#end + chunk.length > this.#buffer.length) {
      this.#buffer.copyWithin(0, this.#start, this.#end);
      this.#start = 0;
      this.#end = pending;
    }
    this.#buffer.set(chunk, this.#end);
    this.#end += chunk.length;
  }

  #cut(): void {
    const buffer = this.#buffer;
    while (this.#end - this.#start >= 4) {
      if (this.#scan < 0) {
        const begin = findMarker(buffer, START_OF_IMAGE, this.#start, this.#end);
        if (begin < 0) {
          // The last byte may be the first half of a start marker.
          this.#start = this.#end - 1;
          return;
        }
        this.#start = begin;
        this.#scan = 2;
        continue;
      }
      const close = findMarker(buffer, END_OF_IMAGE, this.#start + this.#scan, this.#end);
      if (close < 0) {
        const pending = this.#end - this.#start;
        if (pending > MAX_JPEG_FRAME_BYTES) throw new TransportError(0, "INVALID_CAMERA_FRAME", OVERSIZED_FRAME_MESSAGE);
        // Resume one byte back, so a marker split across chunks is found.
        this.#scan = Math.max(2, pending - 1);
        return;
      }
      const length = close + 2 - this.#start;
      if (length < 4 || length > MAX_JPEG_FRAME_BYTES) {
        throw new TransportError(0, "INVALID_CAMERA_FRAME", INVALID_JPEG_FRAME_MESSAGE);
      }
      const frame = buffer.subarray(this.#start, close + 2);
      this.#start = close + 2;
      this.#sinceFrame = this.#end - this.#start;
      this.#scan = -1;
      this.count += 1;
      // The view stays valid during the call: the buffer is not touched until the next push.
      this.#onFrame(frame);
      if (this.#start === this.#end) {
        this.#start = 0;
        this.#end = 0;
      }
    }
  }
}

/**
 * Reads the byte stream until it ends or the signal is aborted and hands each
 * JPEG frame to the callback as a picture of its own. Returns the
 * number of frames delivered; the bytes of an unfinished frame are dropped.
 * The reader is released in every case.
 */
export interface SplitOptions {
  /**
   * Hand on only the newest of the frames found before the page got a turn
   * to do anything else: frames that waited together in the stream are
   * superseded at once, and only the newest is kept.
   */
  keepNewest?: boolean;
  /** Called with the number of frames superseded this way, as they are. */
  onDropped?: (count: number) => void;
}

const NEXT_TURN = Symbol("next turn");

/**
 * Resolves once the page has had a turn for its other work: as a task of its
 * own, after every chunk already waiting has been read.
 */
const pageTurn = (): Promise<typeof NEXT_TURN> => nextTurn().then(() => NEXT_TURN);

export async function splitMjpegFrames(
  stream: ReadableStream<Uint8Array>,
  onFrame: (frame: JpegPicture) => void,
  signal?: AbortSignal | null,
  options: SplitOptions = {},
): Promise<number> {
  let newest: Uint8Array<ArrayBuffer> | null = null;
  let delivered = 0;
  const handOn = () => {
    if (newest === null) return;
    // Already a copy of its own (below): the picture takes it as it is.
    const frame = new JpegPicture(newest);
    newest = null;
    delivered += 1;
    onFrame(frame);
  };
  const splitter = options.keepNewest
    ? MjpegSplitter.ofBytes((frame) => {
        if (newest !== null) options.onDropped?.(1);
        newest = frame.slice();
      })
    : new MjpegSplitter(onFrame);
  const reader = stream.getReader();
  // An abort cancels the stream under a pending read, whatever the source
  // does with the signal itself, so a stalled stream cannot hold the reader.
  const onAbort = () => {
    reader.cancel(signal?.reason).catch(() => undefined);
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    while (!signal?.aborted) {
      let result: ReadableStreamReadResult<Uint8Array>;
      try {
        const read = reader.read();
        // A chunk that already waits answers the read before the next turn:
        // the newest frame is handed on only once nothing more waits.
        let first = newest === null ? await read : await Promise.race([read, pageTurn()]);
        if (first === NEXT_TURN) {
          if (!signal?.aborted) handOn();
          first = await read;
        }
        result = first;
      } catch (error) {
        // An abort errors the body under a pending read; that is an end.
        if (signal?.aborted) break;
        throw error;
      }
      if (result.done) break;
      try {
        splitter.push(result.value);
      } catch (error) {
        // The frames before a broken one are still shown.
        handOn();
        throw error;
      }
    }
    if (!signal?.aborted) handOn();
    return options.keepNewest ? delivered : splitter.count;
  } finally {
    signal?.removeEventListener("abort", onAbort);
    reader.releaseLock();
  }
}
