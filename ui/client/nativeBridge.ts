// Drop-in replacements for fetch and WebSocket. Calls to a controller on the
// local network over TLS travel through the native transport, which trusts
// only the controller's own certificate authority; everything else goes to the
// web view's own network stack unchanged. Callers cannot tell the two apart.
import { invokeNative, isNativeShell, openNativeChannel, receivedBytes, type HostChannel } from "./hostBridge";
import { classifyOrigin } from "./origins";

export { isNativeShell };

export const TLS_ERROR_CODES: ReadonlySet<string> = new Set(["TLS_UNTRUSTED", "TLS_EXPIRED", "TLS_HOSTNAME_MISMATCH"]);
export type TlsErrorCode = "TLS_UNTRUSTED" | "TLS_EXPIRED" | "TLS_HOSTNAME_MISMATCH";

export function isTlsErrorCode(value: unknown): value is TlsErrorCode {
  return typeof value === "string" && TLS_ERROR_CODES.has(value);
}

/** A TLS failure of the native transport: the controller's certificate was refused. */
export class LocalTlsTransportError extends Error {
  readonly code: TlsErrorCode;

  constructor(code: TlsErrorCode, message: string) {
    super(message);
    this.name = "LocalTlsTransportError";
    this.code = code;
  }
}

/** Statuses whose web response carries no body. */
export const NULL_BODY_STATUSES: ReadonlySet<number> = new Set([204, 205, 304]);
/** The time-out sent with every native request, whatever the caller's own signal. */
export const NATIVE_REQUEST_TIMEOUT_MS = 10_000;

const STREAM_MEDIA_TYPE = "multipart/x-mixed-replace";

/**
 * The most of a stream's body that waits for its reader. The host hands on
 * a stream only as fast as the page takes its messages, but a reader that
 * stops reading without cancelling would let the rest pile up here: past
 * this the stream ends with `STREAM_OVERFLOW_MESSAGE` instead.
 */
export const STREAM_QUEUE_LIMIT_BYTES = 8 * 1024 * 1024;
export const STREAM_OVERFLOW_MESSAGE = "Local camera stream overflowed: the page did not keep up.";

/** The request record the native transport receives. */
export interface LocalHttpRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: string | null;
  timeoutMs: number;
}

/** The native transport's answer to one request. */
export interface LocalHttpResponse {
  status: number;
  statusText: string;
  headers: [string, string][];
  bodyBase64: string;
  url: string;
}

export interface LocalHttpStreamStart {
  streamId: number;
  response: LocalHttpResponse;
}

/** The rejection record of the native transport commands. */
export interface LocalTransportError {
  code: string;
  message: string;
}

interface ChannelMessage {
  event?: unknown;
  data?: unknown;
}

// ---------------------------------------------------------------------------
// Routing

/** True when a URL must travel over the native transport. */
export function shouldUseNativeBridge(url: string): boolean {
  if (!isNativeShell()) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "https:" && parsed.protocol !== "wss:") return false;
  return classifyOrigin(`${parsed.protocol}//${parsed.host}`) === "LOCAL";
}

// ---------------------------------------------------------------------------
// Errors

/** Turns a native rejection value into the error the web view's own fetch would raise. */
export function mapNativeError(value: unknown): Error {
  if (typeof value === "object" && value !== null && "code" in value && "message" in value) {
    const code = String((value as { code: unknown }).code);
    const message = String((value as { message: unknown }).message);
    if (code === "TIMEOUT") return new DOMException(message, "TimeoutError");
    if (isTlsErrorCode(code)) return new LocalTlsTransportError(code, message);
    return new TypeError(message === "" ? "Failed to fetch" : message);
  }
  if (value instanceof Error) return value;
  return new TypeError("Failed to fetch");
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason instanceof Error ? signal.reason : new DOMException("Aborted", "AbortError");
}

/** Settles with the promise, or rejects early when the signal fires first. */
export function raceAbort<T>(promise: Promise<T>, signal?: AbortSignal | null): Promise<T> {
  if (!signal) return promise;
  if (signal.aborted) {
    promise.catch(() => undefined);
    return Promise.reject(abortReason(signal));
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortReason(signal));
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}

// ---------------------------------------------------------------------------
// Records <-> web objects

/** The body the native side sent is not the Base64 it promises. */
export const MALFORMED_NATIVE_BODY_MESSAGE = "The native transport sent a malformed body.";

type Base64Decoder = (text: string) => Uint8Array<ArrayBuffer>;

// The engine's own decoder where it has one: bodies and stream chunks run to
// megabytes, and a per-byte loop in script costs seconds for a camera frame.
function builtInDecoder(): Base64Decoder | undefined {
  const decoder = (Uint8Array as unknown as { fromBase64?: unknown }).fromBase64;
  return typeof decoder === "function" ? (decoder.bind(Uint8Array) as Base64Decoder) : undefined;
}

function decodeWithAtob(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * The bytes of a standard Base64 text; a missing or empty text gives none.
 * Anything else that is not valid Base64 fails with a type error, the kind a
 * broken network body gives in the web view's own fetch.
 */
export function base64ToBytes(text: unknown): Uint8Array<ArrayBuffer> {
  if (text === undefined || text === null || text === "") return new Uint8Array(0);
  if (typeof text !== "string") throw new TypeError(MALFORMED_NATIVE_BODY_MESSAGE);
  try {
    return (builtInDecoder() ?? decodeWithAtob)(text);
  } catch {
    throw new TypeError(MALFORMED_NATIVE_BODY_MESSAGE);
  }
}

/**
 * The bytes of a Base64 member of a native answer or message: as the host
 * delivered them when it sent bytes, else decoded from the text.
 */
export function bodyBytes(holder: unknown, key: string): Uint8Array<ArrayBuffer> {
  const delivered = receivedBytes(holder, key);
  if (delivered) return delivered;
  const text = holder !== null && typeof holder === "object" ? (holder as Record<string, unknown>)[key] : undefined;
  return base64ToBytes(text);
}

function inputUrl(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

function buildRequestRecord(url: string, init: RequestInit | undefined): LocalHttpRequest {
  const headers: [string, string][] = [];
  new Headers(init?.headers ?? undefined).forEach((value, name) => headers.push([name, value]));
  return {
    method: (init?.method ?? "GET").toUpperCase(),
    url,
    headers,
    body: typeof init?.body === "string" ? init.body : null,
    timeoutMs: NATIVE_REQUEST_TIMEOUT_MS,
  };
}

function isStreamRequest(record: LocalHttpRequest): boolean {
  const accept = record.headers.find(([name]) => name === "accept");
  return accept !== undefined && accept[1].toLowerCase().includes(STREAM_MEDIA_TYPE);
}

function buildResponse(answer: LocalHttpResponse, body: BodyInit | null, requestedUrl: string): Response {
  const headers = new Headers();
  for (const pair of Array.isArray(answer.headers) ? answer.headers : []) {
    try {
      headers.append(String(pair[0]), String(pair[1]));
    } catch {
      // A pair the web headers object refuses is left out.
    }
  }
  const response = new Response(NULL_BODY_STATUSES.has(answer.status) ? null : body, {
    status: answer.status,
    statusText: answer.statusText ?? "",
    headers,
  });
  Object.defineProperty(response, "url", { value: answer.url || requestedUrl, configurable: true });
  return response;
}

// ---------------------------------------------------------------------------
// fetch

/** fetch with the local controller transport underneath where it applies. */
export function nativeFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const url = inputUrl(input);
  if (!shouldUseNativeBridge(url)) return fetch(input, init);
  const record = buildRequestRecord(url, init);
  return isStreamRequest(record) ? startStream(record, init?.signal ?? null) : plainRequest(record, init?.signal ?? null);
}

async function plainRequest(record: LocalHttpRequest, signal: AbortSignal | null): Promise<Response> {
  let answer: LocalHttpResponse;
  try {
    answer = await raceAbort(invokeNative<LocalHttpResponse>("local_https_request", { req: record }), signal);
  } catch (error) {
    if (signal?.aborted) throw error;
    throw mapNativeError(error);
  }
  const bytes = bodyBytes(answer, "bodyBase64");
  const response = buildResponse(answer, bytes, record.url);
  deliveredBodies.set(response, bytes);
  return response;
}

/**
 * The bytes of each answer the native transport delivered whole, by its
 * response. Read back through the response instead, a body of megabytes is
 * copied again by the engine in one go on the page's thread: a few hundred
 * milliseconds for the 16 MiB an answer may hold.
 */
const deliveredBodies = new WeakMap<Response, Uint8Array<ArrayBuffer>>();

/**
 * The whole body of a response, as `arrayBuffer()` gives it: the bytes the
 * native transport delivered where it did and nobody read the body yet,
 * else read from the response.
 */
export async function responseBytes(response: Response): Promise<Uint8Array<ArrayBuffer>> {
  const delivered = deliveredBodies.get(response);
  if (delivered !== undefined && !response.bodyUsed) {
    deliveredBodies.delete(response);
    return delivered;
  }
  return new Uint8Array(await response.arrayBuffer());
}

async function startStream(record: LocalHttpRequest, signal: AbortSignal | null): Promise<Response> {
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

// ---------------------------------------------------------------------------
// WebSocket

/** The parts of a web WebSocket the console uses. */
export interface BridgedSocket {
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: { data: string }) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  send(text: string): void;
  close(): void;
}

/** WebSocket with the local controller transport underneath where it applies. */
export function nativeWebSocket(url: string): BridgedSocket | WebSocket {
  if (!shouldUseNativeBridge(url)) return new WebSocket(url);
  return new NativeSocket(url);
}

class NativeSocket implements BridgedSocket {
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: { data: string }) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;

  #wsId: number | undefined;
  #closed = false;
  #opened = false;
  #queue: string[] = [];
  // A local_ws_send is under way; the next text waits for its answer.
  #sending = false;
  #channel: HostChannel;
  // Ids already told to close: the native side is told once per id.
  #closeSent = false;
  // The leading parts of a text the host sends in pieces (one that is too
  // large for one delivery); its last piece comes as `text`.
  #parts: string[] = [];

  constructor(url: string) {
    this.#channel = openNativeChannel((raw) => this.#onChannel(raw as ChannelMessage));
    invokeNative<number>("local_ws_connect", { url, onEvent: this.#channel }).then(
      (id) => this.#onConnected(id),
      (rejection: unknown) => this.#onConnectFailed(rejection),
    );
  }

  send(text: string): void {
    if (this.#closed) return;
    this.#queue.push(text);
    this.#pump();
  }

  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    this.#queue = [];
    this.#parts = [];
    if (this.#wsId !== undefined) {
      const id = this.#wsId;
      this.#wsId = undefined;
      this.#release(id);
    }
  }

  #release(id: number): void {
    if (this.#closeSent) return;
    this.#closeSent = true;
    this.#channel.close();
    invokeNative("local_ws_close", { wsId: id }).catch(() => undefined);
  }

  // The host may run successive commands on different threads, so two sends
  // in flight at once can overtake each other. Each text leaves only after the
  // previous send has been answered, which keeps the page's order on the wire.
  // Texts wait here until both the socket id and the open are known.
  #pump(): void {
    if (this.#sending || !this.#opened) return;
    const wsId = this.#wsId;
    if (this.#closed || wsId === undefined || this.#queue.length === 0) return;
    const message = this.#queue.shift() as string;
    this.#sending = true;
    const next = () => {
      this.#sending = false;
      this.#pump();
    };
    invokeNative("local_ws_send", { wsId, message }).then(next, () => {
      try {
        if (!this.#closed) this.onerror?.(new Event("error"));
      } finally {
        next();
      }
    });
  }

  #onConnected(id: number): void {
    if (this.#closed) {
      this.#release(id);
      return;
    }
    this.#wsId = id;
    this.#pump();
  }

  #onConnectFailed(rejection: unknown): void {
    this.#channel.close();
    if (this.#closed) return;
    this.#closed = true;
    this.#queue = [];
    const code = typeof rejection === "object" && rejection !== null && (rejection as { code?: unknown }).code === "UNAUTHORIZED" ? 4401 : 1006;
    this.onerror?.(new Event("error"));
    this.onclose?.({ code, reason: "" });
  }

  #onChannel(message: ChannelMessage): void {
    if (this.#closed) return;
    switch (message.event) {
      case "open":
        this.#opened = true;
        try {
          this.onopen?.(new Event("open"));
        } finally {
          this.#pump();
        }
        break;
      case "part": {
        const data = message.data as { message?: unknown } | undefined;
        this.#parts.push(String(data?.message ?? ""));
        break;
      }
      case "text": {
        const data = message.data as { message?: unknown } | undefined;
        let text = String(data?.message ?? "");
        if (this.#parts.length > 0) {
          this.#parts.push(text);
          text = this.#parts.join("");
          this.#parts = [];
        }
        this.onmessage?.({ data: text });
        break;
      }
      case "error":
        // Nothing more of a text cut short by the failure will come.
        this.#parts = [];
        this.onerror?.(new Event("error"));
        break;
      case "closed": {
        const data = (message.data ?? {}) as { code?: unknown; reason?: unknown };
        this.#closed = true;
        this.#queue = [];
        this.#parts = [];
        // The socket ended on the native side; its table entry still needs
        // the close command. When the id has not arrived yet, the connect
        // answer releases it.
        if (this.#wsId !== undefined) {
          const id = this.#wsId;
          this.#wsId = undefined;
          this.#release(id);
        }
        this.onclose?.({ code: Number(data.code), reason: String(data.reason ?? "") });
        break;
      }
      default:
        break;
    }
  }
}
