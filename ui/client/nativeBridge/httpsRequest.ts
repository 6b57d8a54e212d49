// fetch over the native transport: the request record goes to the host in
// one command and its answer comes back whole as a web response; a request
// for a stream of parts is handed to the stream instead.
import { invokeNative } from "../hostBridge";
import { bodyBytes, buildRequestRecord, buildResponse, inputUrl, type LocalHttpRequest, type LocalHttpResponse } from "./records";
import { shouldUseNativeBridge } from "./routing";
import { isStreamRequest, startStream } from "./httpsStream";
import { abortReason, mapNativeError, raceAbort } from "./transportError";

/**
 * How long the page may take to take in an answer that the host already
 * holds whole: the parts of its body that the host parked for the page. The
 * host lets them go PARKED_ANSWER_KEEP_SECONDS (60 s) after parking, so the
 * page gives up well before.
 */
export const ANSWER_COPY_LIMIT_MS = 30_000;
export const ANSWER_COPY_TIMEOUT_MESSAGE = "The controller answered, but its answer could not be taken in within 30 seconds.";

/** The page could not take in, within its limit, an answer the host held whole. */
export class AnswerCopyTimeoutError extends Error {
  constructor() {
    super(ANSWER_COPY_TIMEOUT_MESSAGE);
    this.name = "AnswerCopyTimeoutError";
  }
}

/** What a caller of nativeFetch may ask beyond fetch's own options. */
export interface NativeFetchHooks {
  /**
   * Told once the controller's whole answer is in the host, on the native
   * path of a plain request; what is left is the page's own copy of it,
   * bounded by ANSWER_COPY_LIMIT_MS. Never told on the web view's path.
   */
  onAnswered?: () => void;
}

/** fetch with the local controller transport underneath where it applies. */
export function nativeFetch(input: RequestInfo | URL, init?: RequestInit, hooks: NativeFetchHooks = {}): Promise<Response> {
  const url = inputUrl(input);
  if (!shouldUseNativeBridge(url)) return fetch(input, init);
  const record = buildRequestRecord(url, init);
  const signal = init?.signal ?? null;
  return isStreamRequest(record) ? startStream(record, signal) : plainRequest(record, signal, hooks.onAnswered);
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

/**
 * The native call of a request, counted as running until the host answers
 * it. `onReply` is told when the answer has arrived; `copy` gives up on
 * taking in what of it the host parked.
 */
function callNative(record: LocalHttpRequest, onReply: () => void, copy: AbortSignal): Promise<LocalHttpResponse> {
  const key = idempotencyKeyOf(record);
  if (key !== null) runningByKey.set(key, (runningByKey.get(key) ?? 0) + 1);
  let running = key !== null;
  const over = () => {
    if (!running || key === null) return;
    running = false;
    const left = (runningByKey.get(key) ?? 1) - 1;
    if (left > 0) runningByKey.set(key, left);
    else runningByKey.delete(key);
  };
  const call = invokeNative<LocalHttpResponse>(
    "local_https_request",
    { req: record },
    {
      onReply: () => {
        over();
        onReply();
      },
      signal: copy,
    },
  );
  call.then(over, over);
  return call;
}

async function plainRequest(record: LocalHttpRequest, signal: AbortSignal | null, onAnswered?: () => void): Promise<Response> {
  // Stops the page's copy of the answer's parked bytes: the caller's abort,
  // or, once the host holds the answer, the copy's own limit.
  const copy = new AbortController();
  const callerGaveUp = () => copy.abort(abortReason(signal!));
  if (signal?.aborted) callerGaveUp();
  else signal?.addEventListener("abort", callerGaveUp, { once: true });
  let copyLimit: ReturnType<typeof setTimeout> | undefined;
  const answered = () => {
    copyLimit = setTimeout(() => copy.abort(new AnswerCopyTimeoutError()), ANSWER_COPY_LIMIT_MS);
    onAnswered?.();
  };
  let answer: LocalHttpResponse;
  try {
    // The copy's signal fires with the caller's too: the call settles at once either way.
    answer = await raceAbort(callNative(record, answered, copy.signal), copy.signal);
  } catch (error) {
    if (signal?.aborted || error instanceof AnswerCopyTimeoutError) throw error;
    throw mapNativeError(error);
  } finally {
    clearTimeout(copyLimit);
    signal?.removeEventListener("abort", callerGaveUp);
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
