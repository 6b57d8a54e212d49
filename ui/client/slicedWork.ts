// Work on a controller answer of many megabytes, done in slices between which
// the page's thread serves the operator. An answer may hold up to 16 MiB:
// read, decoded and parsed in one go it holds the thread for a good part of a
// second on an idle machine, and for seconds on a busy one, with the clock,
// the clicks and the drawing stopped meanwhile.
import { parseChunked } from "@discoveryjs/json-ext";

/** Bodies up to this size are decoded and parsed in one go: a few milliseconds. */
export const WHOLE_PARSE_BYTES = 256 * 1024;
/** The bytes of a larger body parsed in one turn of the page's event loop. */
export const PARSE_SLICE_BYTES = 256 * 1024;

/**
 * Resolves on a later turn of the event loop, after whatever the page has
 * queued meanwhile (input, timers, drawing). A message channel rather than a
 * timer: timers are clamped when nested and held still by tests' fake clocks.
 */
export function nextTurn(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * The JSON value of a UTF-8 body. A large body is parsed a slice per turn;
 * either way a body that is no JSON fails with the parser's own error.
 */
export async function parseJsonBody(bytes: Uint8Array, turn: () => Promise<void> = nextTurn): Promise<unknown> {
  if (bytes.length <= WHOLE_PARSE_BYTES) return JSON.parse(new TextDecoder().decode(bytes));
  return parseChunked(async function* slices() {
    for (let at = 0; at < bytes.length; at += PARSE_SLICE_BYTES) {
      if (at > 0) await turn();
      yield bytes.subarray(at, at + PARSE_SLICE_BYTES);
    }
  });
}

/**
 * The JSON value of a text, as JSON.parse gives it. A large text (a realtime
 * message may hold 16 MiB) is parsed a slice per turn.
 */
export async function parseJsonText(text: string, turn: () => Promise<void> = nextTurn): Promise<unknown> {
  if (text.length <= WHOLE_PARSE_BYTES) return JSON.parse(text);
  return parseChunked(async function* slices() {
    for (let at = 0; at < text.length; at += PARSE_SLICE_BYTES) {
      if (at > 0) await turn();
      yield text.slice(at, at + PARSE_SLICE_BYTES);
    }
  });
}

/** Whether every item passes the check, checked `sliceItems` at a time per turn. */
export async function everyInTurns<T>(items: readonly T[], check: (item: T) => boolean, sliceItems = 2_000, turn: () => Promise<void> = nextTurn): Promise<boolean> {
  for (let at = 0; at < items.length; at += 1) {
    if (at > 0 && at % sliceItems === 0) await turn();
    if (!check(items[at])) return false;
  }
  return true;
}
