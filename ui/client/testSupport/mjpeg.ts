// MJPEG byte streams for tests: frames with real markers and a multipart
// framing around them, cut into chunks at chosen places.

/** A JPEG-like frame of the given total length: FF D8, filler without FF, FF D9. */
export function fakeJpeg(length: number, seed = 1): Uint8Array<ArrayBuffer> {
  if (length < 4) throw new Error("A frame has at least its two markers.");
  const frame = new Uint8Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 2; i < length - 2; i += 1) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    frame[i] = (x >>> 0) % 255; // never 0xFF
  }
  frame[0] = 0xff;
  frame[1] = 0xd8;
  frame[length - 2] = 0xff;
  frame[length - 1] = 0xd9;
  return frame;
}

const encoder = new TextEncoder();

/** Frames wrapped as the parts of a multipart/x-mixed-replace body. */
export function multipartBody(frames: Uint8Array[], boundary = "kvframe"): Uint8Array<ArrayBuffer> {
  const pieces: Uint8Array[] = [];
  for (const frame of frames) {
    pieces.push(encoder.encode(`--${boundary}\r\nContent-Type: image/jpeg\r\nContent-Length: ${frame.length}\r\n\r\n`));
    pieces.push(frame);
    pieces.push(encoder.encode("\r\n"));
  }
  return concat(pieces);
}

export function concat(pieces: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

/** Cuts bytes at the given offsets. */
export function cutAt(bytes: Uint8Array, offsets: number[]): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  let from = 0;
  for (const at of [...offsets, bytes.length]) {
    chunks.push(bytes.slice(from, at));
    from = at;
  }
  return chunks;
}

export function chunksOf(bytes: Uint8Array, size: number): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) chunks.push(bytes.slice(at, at + size));
  return chunks;
}

/** A byte stream that a test feeds by hand; notes whether its reader cancelled it. */
export interface ManualStream {
  stream: ReadableStream<Uint8Array>;
  push(chunk: Uint8Array): void;
  end(): void;
  fail(error: unknown): void;
  readonly cancelled: boolean;
}

export function manualStream(chunks: Uint8Array[] = [], end = false): ManualStream {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  let cancelled = false;
  const stream = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
      for (const chunk of chunks) c.enqueue(chunk);
      if (end) c.close();
    },
    cancel() {
      cancelled = true;
    },
  });
  return {
    stream,
    push: (chunk) => controller.enqueue(chunk),
    end: () => controller.close(),
    fail: (error) => controller.error(error),
    get cancelled() {
      return cancelled;
    },
  };
}
