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

/**
 * The plain requests the native transport is still working on, by their
 * idempotency key (with how many carry it). A caller's abort settles its own
 * call at once, but the host runs the request on to its own deadlines, and
 * only its answer says that it is over: an answer, or a failure after which
 * the connection was reset and nothing of the request can arrive any more.
 */
const runningByKey = new Map<string, number>();

/** Whether a plain request under this idempotency key is still with the native transport, its caller's abort notwithstanding. */
export function isNativeRequestRunning(idempotencyKey: string): boolean {
  return runningByKey.has(idempotencyKey);
}

function idempotencyKeyOf(record: LocalHttpRequest): string | null {
  return record.headers.find(([name]) => name === "idempotency-key")?.[1] ?? null;
}

/** The native call of a request, counted as running until the host answers it. */
function callNative(record: LocalHttpRequest): Promise<LocalHttpResponse> {
  const call = invokeNative<LocalHttpResponse>("local_https_request", { req: record });
  const key = idempotencyKeyOf(record);
  if (key === null) return call;
  runningByKey.set(key, (runningByKey.get(key) ?? 0) + 1);
  const over = () => {
    const left = (runningByKey.get(key) ?? 1) - 1;
    if (left > 0) runningByKey.set(key, left);
    else runningByKey.delete(key);
  };
  call.then(over, over);
  return call;
}

async function plainRequest(record: LocalHttpRequest, signal: AbortSignal | null): Promise<Response> {
  let answer: LocalHttpResponse;
  try {
    answer = await raceAbort(callNative(record), signal);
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
