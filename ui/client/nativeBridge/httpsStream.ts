// A long response (the camera's MJPEG stream) over the native transport: the
// answer's head at once, then its body as a readable stream fed by the
// stream's channel, and the native stream stopped once whatever ended it.
import { invokeNative, openNativeChannel, type HostChannel } from "../hostBridge";
import { bodyBytes, buildResponse, type ChannelMessage, type LocalHttpRequest, type LocalHttpStreamStart } from "./records";
import { abortReason, mapNativeError, raceAbort } from "./transportError";

const STREAM_MEDIA_TYPE = "multipart/x-mixed-replace";

/**
 * The most of a stream's body that waits for its reader. The host hands on
 * a stream only as fast as the page takes its messages, but a reader that
 * stops reading without cancelling would let the rest pile up here: past
 * this the stream ends with `STREAM_OVERFLOW_MESSAGE` instead.
 */
export const STREAM_QUEUE_LIMIT_BYTES = 8 * 1024 * 1024;
export const STREAM_OVERFLOW_MESSAGE = "Local camera stream overflowed: the page did not keep up.";

/** A request whose accept header asks for a stream of parts. */
export function isStreamRequest(record: LocalHttpRequest): boolean {
  const accept = record.headers.find(([name]) => name === "accept");
  return accept !== undefined && accept[1].toLowerCase().includes(STREAM_MEDIA_TYPE);
}

export async function startStream(record: LocalHttpRequest, signal: AbortSignal | null): Promise<Response> {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  let streamId: number | undefined;
  let stopped = false;
  let stopSent = false;
  let channel: HostChannel | undefined;

  // The native side keeps a stream's entry until it is told to stop it, also
  // after the stream ended by itself; tell it exactly once per id.
  const releaseNative = () => {
    if (stopSent || streamId === undefined) return;
    stopSent = true;
    channel?.close();
    invokeNative("local_https_stream_stop", { streamId }).catch(() => undefined);
  };
  const stop = () => {
    if (!stopped) stopped = true;
    releaseNative();
  };

  const body = new ReadableStream<Uint8Array>(
    {
      start(c) {
        controller = c;
      },
      cancel() {
        stop();
      },
    },
    // Counted in bytes: the room left is how far the reader may fall behind.
    new ByteLengthQueuingStrategy({ highWaterMark: STREAM_QUEUE_LIMIT_BYTES }),
  );

  channel = openNativeChannel((raw) => {
    if (stopped) return;
    const message = raw as ChannelMessage;
    if (message.event === "chunk") {
      const data = message.data as { bytesBase64?: unknown } | undefined;
      let bytes: Uint8Array<ArrayBuffer>;
      try {
        bytes = bodyBytes(data, "bytesBase64");
      } catch (error) {
        // A chunk that cannot be read makes the rest of the body meaningless:
        // end the reader with the error and the native stream with it.
        stop();
        controller.error(error);
        return;
      }
      controller.enqueue(bytes);
      if ((controller.desiredSize ?? 0) < 0) {
        stop();
        controller.error(new TypeError(STREAM_OVERFLOW_MESSAGE));
      }
    } else if (message.event === "end") {
      stop();
      controller.close();
    } else if (message.event === "error") {
      stop();
      controller.error(mapNativeError(message.data));
    }
  });

  const call = invokeNative<LocalHttpStreamStart>("local_https_stream_start", { req: record, onEvent: channel });
  // An answer that arrives after the caller gave up still names a native
  // stream; stop it.
  call.then(
    (answer) => {
      streamId = answer.streamId;
      if (stopped) releaseNative();
    },
    () => undefined,
  );

  let answer: LocalHttpStreamStart;
  try {
    answer = await raceAbort(call, signal);
  } catch (error) {
    stop();
    channel.close();
    if (signal?.aborted) throw error;
    throw mapNativeError(error);
  }
  streamId = answer.streamId;
  if (stopped) releaseNative();
  if (signal?.aborted) {
    stop();
    throw new DOMException("Aborted", "AbortError");
  }
  signal?.addEventListener("abort", () => {
    if (stopped) return;
    stop();
    controller.error(abortReason(signal));
  }, { once: true });
  return buildResponse(answer.response, body, record.url);
}
