// How a bridged call fails: a native rejection becomes the error the web
// view's own fetch would raise, and the caller's abort settles the call at
// once with the signal's reason.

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

/** The rejection record of the native transport commands. */
export interface LocalTransportError {
  code: string;
  message: string;
}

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

/** What an aborted call rejects with: the signal's reason when it is an error. */
export function abortReason(signal: AbortSignal): unknown {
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
