// The records the native transport takes and gives, and their web
// counterparts: the request record built from fetch's arguments, the bytes of
// a Base64 body, and the web response built from an answer.
import { receivedBytes } from "../hostBridge";

/** Statuses whose web response carries no body. */
export const NULL_BODY_STATUSES: ReadonlySet<number> = new Set([204, 205, 304]);
/** The time-out sent with every native request, whatever the caller's own signal. */
export const NATIVE_REQUEST_TIMEOUT_MS = 10_000;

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

/** A message on a stream's or a socket's channel. */
export interface ChannelMessage {
  event?: unknown;
  data?: unknown;
}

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

export function inputUrl(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

export function buildRequestRecord(url: string, init: RequestInit | undefined): LocalHttpRequest {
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

export function buildResponse(answer: LocalHttpResponse, body: BodyInit | null, requestedUrl: string): Response {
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
