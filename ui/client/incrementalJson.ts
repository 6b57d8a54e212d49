// A JSON parser fed its text in pieces, so that a text of megabytes can be
// parsed a piece per turn of the page's event loop. It gives what JSON.parse
// gives for the whole text, and fails with a SyntaxError wherever JSON.parse
// fails. It stays exact by leaving the fine points to the platform: the
// escapes of a text are decoded by JSON.parse itself, a number by Number once
// it matches the JSON form, and members are made as JSON.parse makes them (a
// repeated name keeps the last value, "__proto__" is a member like any other).
// Most of a piece is handed to JSON.parse in one go: the items of a list
// that end within the piece, and a list or object that ends within it, are
// parsed together, so they are made as JSON.parse makes them and the page
// builds no throwaway text per value. Only what spans two pieces is read
// here a token at a time. The work of a piece is bounded by its length: a
// text that spans pieces is decoded piece by piece, never read again from
// its start.

// What the parser expects next, outside a text or a word.
const VALUE = 0; // at the start, after ":" and after a list's ","
const VALUE_OR_LIST_END = 1; // after "["
const NAME_OR_OBJECT_END = 2; // after "{"
const NAME = 3; // after an object's ","
const COLON = 4;
const COMMA_OR_END = 5; // after a member or an item
const NOTHING = 6; // after the whole value: white space only

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const LETTER_U = 0x75;
const COMMA = 0x2c;

/**
 * How much of a piece the search for values that end within it may read in
 * vain, in pieces' lengths: past it, the rest of the piece is read a token at
 * a time. A search reads in vain when the value at hand runs past the
 * piece, and each list or object opened inside it may be searched again;
 * without a bound a text nested thousands deep would be read thousands of
 * times over.
 */
const VAIN_SEARCH_PIECES = 4;

/** The characters a text runs on: all but the quote, the backslash and the control characters. */
const PLAIN_TEXT = /[^"\\\u0000-\u001f]*/y;
/** The characters of numbers, true, false and null: a run of them is judged whole. */
const WORD = /[0-9A-Za-z.+-]*/y;
const NUMBER = /^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$/;

type Container = unknown[] | Record<string, unknown>;

function syntaxError(what: string, position: number): SyntaxError {
  return new SyntaxError(`${what} in JSON at position ${position}`);
}

export class IncrementalJsonParser {
  private expecting = VALUE;
  /** The lists and objects not yet closed, the innermost last. */
  private readonly open: Container[] = [];
  private inner: Container | null = null;
  private innerIsList = false;
  /** The name of the member whose value comes next. */
  private name = "";
  private root: unknown = undefined;

  /**
   * A text under way: its characters decoded so far, and whether it is a
   * member's name. The parts are joined with "+" as they come, which links
   * them rather than copying: a text of megabytes is not copied whole in one
   * piece's turn.
   */
  private inText = false;
  private textSoFar = "";
  private textIsName = false;
  /** A number or literal under way: its characters so far. */
  private inWord = false;
  private wordParts: string[] = [];
  /** The start of an escape that the last piece cut, read again with the next piece. */
  private carry = "";
  /** Characters of the whole text before the current piece, for error positions. */
  private before = 0;
  /** What the search for whole values has read in vain in the current piece. */
  private searchedInVain = 0;

  push(piece: string): void {
    let text = piece;
    if (this.carry !== "") {
      text = this.carry + piece;
      this.before -= this.carry.length;
      this.carry = "";
    }
    const end = text.length;
    this.searchedInVain = 0;
    let at = 0;
    if (this.inText) at = this.readText(text, 0, false);
    else if (this.inWord) at = this.readWord(text, 0);
    while (at < end) {
      const code = text.charCodeAt(at);
      if (code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09) {
        at += 1;
        continue;
      }
      const expecting = this.expecting;
      if ((expecting === VALUE || expecting === VALUE_OR_LIST_END) && this.searchedInVain <= VAIN_SEARCH_PIECES * end) {
        const after = this.takeWholeValues(text, at);
        if (after > at) {
          at = after;
          continue;
        }
      }
      if (code === QUOTE) {
        if (expecting === NAME || expecting === NAME_OR_OBJECT_END) this.textIsName = true;
        else if (expecting === VALUE || expecting === VALUE_OR_LIST_END) this.textIsName = false;
        else throw this.unexpected(text, at);
        this.inText = true;
        at = this.readText(text, at + 1, true);
        continue;
      }
      if (expecting === VALUE || expecting === VALUE_OR_LIST_END) {
        if (code === 0x7b) this.openContainer({}, false);
        else if (code === 0x5b) this.openContainer([], true);
        else if (code === 0x5d && expecting === VALUE_OR_LIST_END) this.close();
        else if ((code >= 0x30 && code <= 0x39) || code === 0x2d || code === 0x74 || code === 0x66 || code === 0x6e) {
          this.inWord = true;
          at = this.readWord(text, at);
          continue;
        } else throw this.unexpected(text, at);
      } else if (expecting === COMMA_OR_END) {
        if (code === 0x2c) this.expecting = this.innerIsList ? VALUE : NAME;
        else if (code === (this.innerIsList ? 0x5d : 0x7d)) this.close();
        else throw this.unexpected(text, at);
      } else if (expecting === COLON && code === 0x3a) this.expecting = VALUE;
      else if (expecting === NAME_OR_OBJECT_END && code === 0x7d) this.close();
      else throw this.unexpected(text, at);
      at += 1;
    }
    this.before += end;
  }

  /** The value of the whole text; fails when the text ended too soon. */
  end(): unknown {
    if (this.inText || this.carry !== "") throw syntaxError("Unterminated string", this.before + this.carry.length);
    if (this.inWord) this.endWord("", this.before);
    if (this.expecting !== NOTHING) throw syntaxError("Unexpected end", this.before);
    return this.root;
  }

  /**
   * Reads a text from `from`, just after its quote or where the last piece
   * left it (`quoted`: the quote is at `from - 1`); answers where reading
   * goes on.
   */
  private readText(text: string, from: number, quoted: boolean): number {
    const end = text.length;
    let at = from;
    for (;;) {
      PLAIN_TEXT.lastIndex = at;
      PLAIN_TEXT.test(text);
      at = PLAIN_TEXT.lastIndex;
      if (at === end) {
        if (at > from) this.textSoFar += this.decode(text, from, at, false);
        return end;
      }
      const code = text.charCodeAt(at);
      if (code === QUOTE) {
        const value = this.textSoFar + this.decode(text, from, at, quoted);
        this.textSoFar = "";
        this.inText = false;
        if (this.textIsName) {
          this.name = value;
          this.expecting = COLON;
        } else this.add(value);
        return at + 1;
      }
      if (code !== BACKSLASH) throw syntaxError("Bad control character in string literal", this.before + at);
      const length = text.charCodeAt(at + 1) === LETTER_U ? 6 : 2;
      if (at + length > end) {
        // The escape goes on in the next piece: it is decoded with it.
        if (at > from) this.textSoFar += this.decode(text, from, at, false);
        this.carry = text.slice(at);
        return end;
      }
      at += length;
    }
  }

  /**
   * The characters of `text` from `from` to `to`, a part of a text with no
   * quote, no control character and no cut escape in it (`quoted`: quotes
   * stand on both sides). They always come from JSON.parse: a slice could
   * share its piece's memory, and so keep the whole piece for as long as the
   * text lives.
   */
  private decode(text: string, from: number, to: number, quoted: boolean): string {
    try {
      return JSON.parse(quoted ? text.slice(from - 1, to + 1) : `"${text.slice(from, to)}"`) as string;
    } catch {
      throw syntaxError("Bad escaped character", this.before + from);
    }
  }

  /**
   * Parses with JSON.parse what, from `at`, ends within the piece: in a list,
   * every item up to the last that ends here; elsewhere a list or object
   * that closes here. Answers where reading goes on: `at` when nothing ends
   * here (the value is then read a token at a time).
   */
  private takeWholeValues(text: string, at: number): number {
    const inList = this.innerIsList;
    const opener = text.charCodeAt(at);
    if (!inList && opener !== 0x7b && opener !== 0x5b) return at;
    const to = wholeValuesEnd(text, at, inList);
    if (to === at) {
      // Read to the piece's end, unless the list closes right here.
      if (opener !== 0x5d && opener !== 0x7d) this.searchedInVain += text.length - at;
      return at;
    }
    let value: unknown;
    try {
      value = JSON.parse(inList ? `[${text.slice(at, to)}]` : text.slice(at, to));
    } catch (error) {
      throw syntaxError(`${(error as Error).message}; in the values`, this.before + at);
    }
    if (!inList) this.add(value);
    else {
      const items = value as unknown[];
      const list = this.inner as unknown[];
      for (let index = 0; index < items.length; index += 1) list.push(items[index]);
      // The span starts at a value (white space was passed over), so it held one at least.
      this.expecting = COMMA_OR_END;
    }
    return to;
  }

  /** Reads a number or literal from `from`; answers where reading goes on. */
  private readWord(text: string, from: number): number {
    WORD.lastIndex = from;
    WORD.test(text);
    const to = WORD.lastIndex;
    // A word that reaches the end of the piece may go on in the next one.
    if (to === text.length) this.wordParts.push(text.slice(from));
    else this.endWord(text.slice(from, to), this.before + from);
    return to;
  }

  private endWord(last: string, position: number): void {
    const word = this.wordParts.length === 0 ? last : this.wordParts.join("") + last;
    this.wordParts = [];
    this.inWord = false;
    if (word === "true") this.add(true);
    else if (word === "false") this.add(false);
    else if (word === "null") this.add(null);
    else if (NUMBER.test(word)) this.add(Number(word));
    else throw syntaxError(`Unexpected word ${JSON.stringify(word.slice(0, 20))}`, position);
  }

  /** Puts a finished value in its place. */
  private add(value: unknown): void {
    const inner = this.inner;
    if (inner === null) {
      this.root = value;
      this.expecting = NOTHING;
      return;
    }
    if (this.innerIsList) (inner as unknown[]).push(value);
    // Assigning "__proto__" would set the object's prototype; JSON.parse makes a member of it.
    else if (this.name === "__proto__") Object.defineProperty(inner, "__proto__", { value, enumerable: true, writable: true, configurable: true });
    else (inner as Record<string, unknown>)[this.name] = value;
    this.expecting = COMMA_OR_END;
  }

  private openContainer(container: Container, isList: boolean): void {
    this.add(container);
    this.open.push(container);
    this.inner = container;
    this.innerIsList = isList;
    this.expecting = isList ? VALUE_OR_LIST_END : NAME_OR_OBJECT_END;
  }

  private close(): void {
    this.open.pop();
    const inner = this.open.length === 0 ? null : this.open[this.open.length - 1];
    this.inner = inner;
    this.innerIsList = Array.isArray(inner);
    this.expecting = inner === null ? NOTHING : COMMA_OR_END;
  }

  private unexpected(text: string, at: number): SyntaxError {
    return syntaxError(`Unexpected character ${JSON.stringify(text.charAt(at))}`, this.before + at);
  }
}

/**
 * Where the values that start at `from` and end within `text` end: with
 * `several` (the items of a list), just before the separator or the list's
 * close after the last item that ends here; otherwise just after the list
 * or object that opens at `from`. Answers `from` when nothing ends here.
 * Only the structure is followed (texts skipped whole, brackets counted);
 * JSON.parse judges the rest.
 */
function wholeValuesEnd(text: string, from: number, several: boolean): number {
  const end = text.length;
  let depth = 0;
  let lastEnd = from;
  let at = from;
  while (at < end) {
    const code = text.charCodeAt(at);
    if (code === QUOTE) {
      // The text's end: the next quote not escaped by an odd run of backslashes.
      let close = at;
      for (;;) {
        close = text.indexOf('"', close + 1);
        if (close < 0) return lastEnd;
        let backslashes = 0;
        while (text.charCodeAt(close - 1 - backslashes) === BACKSLASH) backslashes += 1;
        if (backslashes % 2 === 0) break;
      }
      at = close + 1;
      continue;
    }
    if (code === 0x7b || code === 0x5b) depth += 1;
    else if (code === 0x7d || code === 0x5d) {
      if (depth === 0) return several ? at : lastEnd;
      depth -= 1;
      if (depth === 0 && !several) return at + 1;
    } else if (code === COMMA && depth === 0) lastEnd = at;
    at += 1;
  }
  return lastEnd;
}
