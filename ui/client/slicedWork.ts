// Work on a controller answer of many megabytes, done in slices between which
// the page's thread serves the operator. An answer may hold up to 16 MiB:
// read, decoded and parsed in one go it holds the thread for a good part of a
// second on an idle machine, and for seconds on a busy one, with the clock,
// the clicks and the drawing stopped meanwhile.
import { IncrementalJsonParser } from "./incrementalJson";
import { nextTurn } from "./nextTurn";

/** Bodies up to this size are decoded and parsed in one go: a few milliseconds. */
export const WHOLE_PARSE_BYTES = 256 * 1024;
/** The bytes of a larger body parsed in one turn of the page's event loop. */
export const PARSE_SLICE_BYTES = 256 * 1024;

/**
 * The longest text of an answer the page keeps, in the answer's bytes. No
 * screen shows more than a few hundred characters of a controller text, and
 * the longest texts a console needs whole (tokens, certificates) take a few
 * kilobytes. A text of megabytes, parsed whole, holds the page's thread for
 * a second in one go and stays in the page's memory for as long as its
 * answer is cached.
 */
export const ANSWER_TEXT_LIMIT_BYTES = 64 * 1024;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const LETTER_U = 0x75;
const ELLIPSIS = new TextEncoder().encode("\u2026");
/** What a cut text ends with when its dropped part was no valid JSON text: a bare control character, which the parser refuses. */
const REFUSED = new Uint8Array([0x01]);
const ESCAPE_LETTERS = new Set([...'"\\/bfnrtu'].map((letter) => letter.charCodeAt(0)));
/** The value of a hex digit's byte, or -1. */
const hexValue = (byte: number) => {
  if (byte >= 0x30 && byte <= 0x39) return byte - 0x30;
  const letter = byte | 0x20;
  return letter >= 0x61 && letter <= 0x66 ? letter - 0x57 : -1;
};
/** A character's bytes: the lead and at most three continuation bytes. */
const MAX_CONTINUATION_BYTES = 3;

/**
 * Cuts every text (member names too) of a JSON body longer than `limitBytes`
 * as the bytes pass, before they are parsed: the text keeps its first
 * characters up to the limit and an ellipsis, and the rest is dropped unread.
 * A cut falls only between characters: never within an escape or within a
 * character's bytes, nor between the two escapes that write one character
 * outside the Basic Multilingual Plane. Bytes that are no UTF-8 are cut
 * after at most three continuation bytes in a row, so that no run of bytes
 * escapes the limit. Fed the body in slices, it answers the bytes to parse.
 */
export class LongTextCutter {
  private inText = false;
  /** The text's bytes so far, escapes counted as written. */
  private textBytes = 0;
  /** Continuation bytes (0x80-0xBF) right before the current byte. */
  private continuations = 0;
  /** A backslash was the last byte: the next one is escaped. */
  private escaping = false;
  /** Hex digits of a \u escape still to come, and the value of those read (-1 once one is no hex digit). */
  private hexLeft = 0;
  private escapeValue = 0;
  /** The last character was a \u escape of the first half of a pair (0xD800-0xDBFF). */
  private afterFirstHalf = false;
  private dropping = false;
  /**
   * The cut fell right after the first half of a pair and an escape follows:
   * its bytes are held until it shows whether it is the second half, which
   * is kept so that the pair stays whole.
   */
  private holding = false;
  private readonly held = new Uint8Array(6);
  private heldLength = 0;
  /** The dropped part held what no JSON text may hold: the parse must still fail. */
  private droppedInvalid = false;

  constructor(private readonly limitBytes: number = ANSWER_TEXT_LIMIT_BYTES) {}

  push(bytes: Uint8Array): Uint8Array[] {
    const kept: Uint8Array[] = [];
    let keepFrom = this.dropping ? -1 : 0;
    for (let at = 0; at < bytes.length; at += 1) {
      const byte = bytes[at];
      if (!this.inText) {
        if (byte === QUOTE) {
          this.inText = true;
          this.textBytes = 0;
          this.continuations = 0;
          this.afterFirstHalf = false;
        }
        continue;
      }
      if (this.holding) this.held[this.heldLength++] = byte;
      if (this.escaping) {
        this.escaping = false;
        if (byte === LETTER_U) {
          this.hexLeft = 4;
          this.escapeValue = 0;
        } else {
          if (this.dropping && !ESCAPE_LETTERS.has(byte)) this.droppedInvalid = true;
          this.afterFirstHalf = false;
          this.holding = false;
        }
      } else if (this.hexLeft > 0) {
        this.hexLeft -= 1;
        const digit = hexValue(byte);
        if (this.dropping && digit < 0) this.droppedInvalid = true;
        this.escapeValue = digit < 0 || this.escapeValue < 0 ? -1 : this.escapeValue * 16 + digit;
        if (this.hexLeft === 0) {
          const value = this.escapeValue;
          if (this.holding && value >= 0xdc00 && value <= 0xdfff) kept.push(this.held.slice(0, this.heldLength));
          this.holding = false;
          this.afterFirstHalf = value >= 0xd800 && value <= 0xdbff;
        }
      } else if (byte === QUOTE) {
        this.inText = false;
        if (this.dropping) {
          this.dropping = false;
          kept.push(ELLIPSIS);
          if (this.droppedInvalid) kept.push(REFUSED);
          this.droppedInvalid = false;
          keepFrom = at;
        }
        continue;
      } else {
        // A character starts here: no escape under way, and no continuation
        // byte unless three came before it.
        const continuation = (byte & 0xc0) === 0x80;
        if (!this.dropping && (!continuation || this.continuations >= MAX_CONTINUATION_BYTES) && this.textBytes >= this.limitBytes) {
          this.dropping = true;
          if (at > keepFrom) kept.push(bytes.subarray(keepFrom, at));
          keepFrom = -1;
          if (this.afterFirstHalf && byte === BACKSLASH) {
            this.holding = true;
            this.held[0] = byte;
            this.heldLength = 1;
          }
        }
        // Checked once the cut is decided, so that the byte the cut starts at
        // is checked as a dropped one.
        if (this.dropping && byte < 0x20) this.droppedInvalid = true;
        this.continuations = continuation ? this.continuations + 1 : 0;
        this.afterFirstHalf = false;
        if (byte === BACKSLASH) this.escaping = true;
      }
      this.textBytes += 1;
    }
    if (keepFrom >= 0 && keepFrom < bytes.length) kept.push(bytes.subarray(keepFrom));
    return kept;
  }
}

/**
 * The JSON value of a UTF-8 body. A large body is parsed a slice per turn,
 * its texts cut to `ANSWER_TEXT_LIMIT_BYTES` on the way (a smaller body
 * holds no text worth cutting); either way a body that is no JSON fails with
 * a SyntaxError. One decoder reads the slices in turn, so a character across
 * two slices stays whole and only a byte-order mark that opens the body is
 * dropped, as when the body is decoded whole.
 */
export async function parseJsonBody(bytes: Uint8Array, turn: () => Promise<void> = nextTurn): Promise<unknown> {
  if (bytes.length <= WHOLE_PARSE_BYTES) return JSON.parse(new TextDecoder().decode(bytes));
  const cutter = new LongTextCutter();
  const decoder = new TextDecoder();
  const parser = new IncrementalJsonParser();
  for (let at = 0; at < bytes.length; at += PARSE_SLICE_BYTES) {
    if (at > 0) await turn();
    for (const kept of cutter.push(bytes.subarray(at, at + PARSE_SLICE_BYTES))) parser.push(decoder.decode(kept, { stream: true }));
  }
  parser.push(decoder.decode());
  return parser.end();
}

/**
 * The JSON value of a text, as JSON.parse gives it. A large text (a realtime
 * message may hold 16 MiB) is parsed a slice per turn.
 */
export async function parseJsonText(text: string, turn: () => Promise<void> = nextTurn): Promise<unknown> {
  if (text.length <= WHOLE_PARSE_BYTES) return JSON.parse(text);
  const parser = new IncrementalJsonParser();
  for (let at = 0; at < text.length; at += PARSE_SLICE_BYTES) {
    if (at > 0) await turn();
    parser.push(text.slice(at, at + PARSE_SLICE_BYTES));
  }
  return parser.end();
}

/** Whether every item passes the check, checked `sliceItems` at a time per turn. */
export async function everyInTurns<T>(items: readonly T[], check: (item: T) => boolean, sliceItems = 500, turn: () => Promise<void> = nextTurn): Promise<boolean> {
  for (let at = 0; at < items.length; at += 1) {
    if (at > 0 && at % sliceItems === 0) await turn();
    if (!check(items[at])) return false;
  }
  return true;
}
