// The error kinds of controller calls.

/** A failed controller call: HTTP status (0 without an answer), a code and an operator-facing message. */
export class TransportError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = "TransportError";
    this.status = status;
    this.code = code;
  }
}

/**
 * The code of an answer the controller gave in time that the page could not
 * take in within its own limit. Its status is 0, as the page holds no answer,
 * yet the controller answered: no network failure.
 */
export const ANSWER_COPY_TIMEOUT = "ANSWER_COPY_TIMEOUT";

export const INVALID_RESPONSE_MESSAGE = "Invalid controller response or request.";

/**
 * Raised when an answer or a request argument breaks the client's checks. A
 * plain error on purpose: it carries no status and no code, so session
 * recovery never mistakes it for a controller refusal.
 */
export function failInvalidResponse(): never {
  throw new Error(INVALID_RESPONSE_MESSAGE);
}

export const SESSION_REQUIRED_MESSAGE = "A validated KestrelVane session is required.";
export const TIMEOUT_MESSAGE = "KestrelVane did not respond within 10 seconds.";
export const OFFLINE_MESSAGE = "KestrelVane is unreachable.";
export const INVALID_CSV_MESSAGE = "The controller did not return a CSV file.";
export const NOT_JPEG_MESSAGE = "The controller did not return a JPEG camera frame.";
export const INVALID_FRAME_MESSAGE = "The controller returned an invalid camera frame.";

/**
 * What else, besides an error with a message, a screen shows as the text of
 * a failure. Screens differ on purpose: each keeps what its operator sees.
 */
export interface MessageRule {
  /** An error with an empty message shows that empty text rather than the fallback. */
  keepEmpty?: boolean;
  /** A thrown text is its own message. */
  text?: boolean;
  /** A plain object with a message counts as an error (the host rejects with those). */
  plainObject?: boolean;
}

/** The text of a failure: the error's message, else the fallback, by the screen's rule. */
export function errorMessage(error: unknown, fallback: string, rule: MessageRule = {}): string {
  if (error instanceof Error) return error.message !== "" || rule.keepEmpty ? error.message : fallback;
  if (rule.text && typeof error === "string" && error !== "") return error;
  if (rule.plainObject && typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return fallback;
}
