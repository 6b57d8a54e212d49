// Saved preset pictures: fetched with the session's token, checked as a small
// PNG, JPEG or WebP image and handed over as a data: URL, so an image element
// can show it without a further authenticated request. Nothing is cached.

export const PRESET_IMAGE_REF_PATTERN = /^(?:preset-image-[a-f0-9]{64}|preset-[a-f0-9-]{36})\.(png|jpg|webp)$/;
export const MAX_PRESET_IMAGE_BYTES = 5_242_880;
export const PRESET_IMAGE_MEDIA_TYPES: ReadonlySet<string> = new Set(["image/png", "image/jpeg", "image/webp"]);
const BASE64_CHUNK_BYTES = 12_288;

export const INVALID_REFERENCE_MESSAGE = "Saved image reference is invalid.";
export const UNAVAILABLE_MESSAGE = "Saved image is unavailable.";
export const UNSUPPORTED_FORMAT_MESSAGE = "Saved image format is unsupported.";
export const TOO_LARGE_MESSAGE = "Saved image exceeds 5 MiB.";
export const INVALID_SIZE_MESSAGE = "Saved image size is invalid.";

export type FetchFunction = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

export interface PresetImageOptions {
  baseUrl: string;
  token?: string | null;
  fetch: FetchFunction;
  signal?: AbortSignal;
}

export function presetImagePath(imageRef: string): string {
  return `/api/v1/preset-images/${encodeURIComponent(imageRef)}`;
}

/** The media type of a Content-Type header: before the first ";", trimmed, lower case. */
export function mediaTypeOf(contentType: string | null): string {
  return (contentType ?? "").split(";")[0].trim().toLowerCase();
}

/** Standard Base64 of the bytes, encoded in pieces whose texts join to the whole. */
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += BASE64_CHUNK_BYTES) {
    const chunk = bytes.subarray(start, start + BASE64_CHUNK_BYTES);
    let binary = "";
    for (let i = 0; i < chunk.length; i += 1) binary += String.fromCharCode(chunk[i]);
    parts.push(btoa(binary));
  }
  return parts.join("");
}

/**
 * Reads a body while counting it, and gives up as soon as it passes the
 * limit: a controller that sends more than it may never makes the page hold
 * more than the limit.
 */
async function readLimited(response: Response, limit: number): Promise<Uint8Array | null> {
  if (!response.body) return new Uint8Array(0);
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      reader.cancel().catch(() => undefined);
      return null;
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}

/** Loads one saved preset picture as a data: URL. */
export async function fetchPresetImage(imageRef: string, options: PresetImageOptions): Promise<string> {
  if (typeof imageRef !== "string" || !PRESET_IMAGE_REF_PATTERN.test(imageRef)) throw new Error(INVALID_REFERENCE_MESSAGE);
  const headers: Record<string, string> = { Accept: "image/png,image/jpeg,image/webp" };
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  const response = await options.fetch(`${options.baseUrl}${presetImagePath(imageRef)}`, {
    method: "GET",
    headers,
    redirect: "error",
    cache: "no-store",
    signal: options.signal,
  });
  const discard = () => response.body?.cancel().catch(() => undefined);
  if (!response.ok || response.redirected) {
    discard();
    throw new Error(UNAVAILABLE_MESSAGE);
  }
  const mediaType = mediaTypeOf(response.headers.get("content-type"));
  if (!PRESET_IMAGE_MEDIA_TYPES.has(mediaType)) {
    discard();
    throw new Error(UNSUPPORTED_FORMAT_MESSAGE);
  }
  const declared = Number(response.headers.get("content-length"));
  if (response.headers.has("content-length") && Number.isFinite(declared) && declared > MAX_PRESET_IMAGE_BYTES) {
    discard();
    throw new Error(TOO_LARGE_MESSAGE);
  }
  const bytes = await readLimited(response, MAX_PRESET_IMAGE_BYTES);
  if (bytes === null || bytes.byteLength === 0) throw new Error(INVALID_SIZE_MESSAGE);
  return `data:${mediaType};base64,${bytesToBase64(bytes)}`;
}
