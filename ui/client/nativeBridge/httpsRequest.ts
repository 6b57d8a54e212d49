// fetch over the native transport: the request record goes to the host in
// one command and its answer comes back whole as a web response; a request
// for a stream of parts is handed to the stream instead.
import { invokeNative } from "../hostBridge";
import { bodyBytes, buildRequestRecord, buildResponse, inputUrl, type LocalHttpRequest, type LocalHttpResponse } from "./records";
import { shouldUseNativeBridge } from "./routing";
import { isStreamRequest, startStream } from "./httpsStream";
import { mapNativeError, raceAbort } from "./transportError";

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
