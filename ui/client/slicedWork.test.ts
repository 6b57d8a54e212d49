import { describe, expect, it, vi } from "vitest";
import {
  ANSWER_TEXT_LIMIT_BYTES,
  LongTextCutter,
  PARSE_SLICE_BYTES,
  WHOLE_PARSE_BYTES,
  everyInTurns,
  parseJsonBody,
  parseJsonText,
} from "./slicedWork";
import { nextTurn } from "./nextTurn";
import { randomFrom } from "./testSupport/seededRandom";

const encode = (text: string) => new TextEncoder().encode(text);

describe("parseJsonBody", () => {
  const large = (count: number) =>
    Array.from({ length: count }, (_, i) => ({ sensorId: `s${i}`, note: i % 7 === 0 ? "\u00e9\u2014\u{1F41F}\\\"" : `n${i}`, value: i / 3 }));

  it.each<[string, unknown]>([
    ["a small list", [{ a: 1 }, null, "x"]],
    ["a large list whose characters of several bytes fall across slices", large(40_000)],
    ["a large object of escapes within the text limit", { text: '\\"\n\t\u0001'.repeat(8_000), other: ["\u00e9".repeat(30_000)] }],
  ])("gives %s as JSON.parse does", async (_label, value) => {
    const text = JSON.stringify(value);
    expect(await parseJsonBody(encode(text))).toEqual(JSON.parse(text));
  });

  it.each<[string, string]>([
    ["ten million characters of three bytes each", "kestrel\u2014".repeat(1_250_000)],
    ["escapes", '\\"\n\t\u0001'.repeat(200_000)],
    ["characters outside the Basic Multilingual Plane", "\u{1F41F}".repeat(300_000)],
  ])("cuts a text of %s in a large body, and keeps the rest of the answer", async (_label, long) => {
    const answer = { items: [{ id: "a", reason: long }, { id: "b", reason: "short \u2014 \\\"kept\\\"" }], total: 2 };
    const parsed = (await parseJsonBody(encode(JSON.stringify(answer)))) as typeof answer;
    const cut = parsed.items[0].reason;
    expect(cut.endsWith("\u2026")).toBe(true);
    const kept = cut.slice(0, -1);
    expect(long.startsWith(kept)).toBe(true);
    // Counted as the answer's bytes: the text with its escapes, less its quotes.
    const keptBytes = encode(JSON.stringify(kept)).length - 2;
    expect(keptBytes).toBeGreaterThanOrEqual(ANSWER_TEXT_LIMIT_BYTES);
    expect(keptBytes).toBeLessThan(ANSWER_TEXT_LIMIT_BYTES + 6);
    expect(parsed).toEqual({ ...answer, items: [{ id: "a", reason: cut }, answer.items[1]] });
  });

  it("parses a large body a slice per turn, and a small one at once", async () => {
    const turn = vi.fn(nextTurn);
    const bytes = encode(JSON.stringify(large(40_000)));
    await parseJsonBody(bytes, turn);
    expect(turn).toHaveBeenCalledTimes(Math.ceil(bytes.length / PARSE_SLICE_BYTES) - 1);
    turn.mockClear();
    await parseJsonBody(encode(JSON.stringify(large(10))), turn);
    expect(turn).not.toHaveBeenCalled();
    expect(WHOLE_PARSE_BYTES).toBeGreaterThan(JSON.stringify(large(10)).length);
  });

  it.each([
    ["a small body", "[1, 2"],
    ["a large body", `[${"1,".repeat(WHOLE_PARSE_BYTES)}`],
    ["a large body with trailing text", `${JSON.stringify(large(20_000))} x`],
    ["a large body whose long text does not end", `["${"x".repeat(2 * WHOLE_PARSE_BYTES)}`],
    ["a large body with a bare line break past a long text's cut", `["${"x".repeat(2 * WHOLE_PARSE_BYTES)}\n"]`],
    ["a large body with a broken escape past a long text's cut", `["${"x".repeat(2 * WHOLE_PARSE_BYTES)}\\x"]`],
    ["a large body with a broken \\u escape past a long text's cut", `["${"x".repeat(2 * WHOLE_PARSE_BYTES)}\\u12G4"]`],
  ])("fails %s that is no JSON with a syntax error", async (_label, text) => {
    await expect(parseJsonBody(encode(text))).rejects.toThrow(SyntaxError);
  });
});

describe("LongTextCutter", () => {
  const LIMIT = 16;
  const cutBytes = (bytes: Uint8Array, sliceAt: number[]) => {
    const cutter = new LongTextCutter(LIMIT);
    const out: Uint8Array[] = [];
    let from = 0;
    for (const at of [...sliceAt, bytes.length]) {
      out.push(...cutter.push(bytes.subarray(from, Math.max(from, at))));
      from = Math.max(from, at);
    }
    const joined = new Uint8Array(out.reduce((n, part) => n + part.length, 0));
    let at = 0;
    for (const part of out) {
      joined.set(part, at);
      at += part.length;
    }
    return joined;
  };
  const cutAll = (text: string, sliceAt: number[]) => new TextDecoder("utf-8", { fatal: true }).decode(cutBytes(encode(text), sliceAt));

  // Each text as the answer gives it, then as the cutter leaves it.
  it.each<[string, string, string]>([
    ["texts within the limit", '["0123456789abcdef",{"k":"v"}]', '["0123456789abcdef",{"k":"v"}]'],
    ["a long text", '{"k":"0123456789abcdefXYZ","n":1}', '{"k":"0123456789abcdef\u2026","n":1}'],
    ["a long member name", '{"0123456789abcdefXYZ":1}', '{"0123456789abcdef\u2026":1}'],
    ["escaped quotes and backslashes", '["\\\\\\"0123456789abcdefXYZ\\"\\\\", "x\\\\"]', '["\\\\\\"0123456789ab\u2026", "x\\\\"]'],
    ["an escape across the limit", '["0123456789abcd\\u00e9XYZ"]', '["0123456789abcd\\u00e9\u2026"]'],
    ["characters of three bytes", '["\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014"]', '["\u2014\u2014\u2014\u2014\u2014\u2014\u2026"]'],
    ["characters of four bytes", '["\u{1F41F}\u{1F41F}\u{1F41F}\u{1F41F}\u{1F41F}\u{1F41F}"]', '["\u{1F41F}\u{1F41F}\u{1F41F}\u{1F41F}\u2026"]'],
    // A character outside the Basic Multilingual Plane written as two escapes stays whole.
    ["a pair of escapes whose first ends at the limit", '["0123456789\\uD83D\\uDE00XYZ"]', '["0123456789\\uD83D\\uDE00\u2026"]'],
    ["a pair of escapes in small letters whose first ends at the limit", '["0123456789\\ud83d\\ude00XYZ"]', '["0123456789\\ud83d\\ude00\u2026"]'],
    ["a pair of escapes whose first crosses the limit", '["01234567890\\uD83D\\uDE00XYZ"]', '["01234567890\\uD83D\\uDE00\u2026"]'],
    ["a first escape of a pair followed by another escape", '["0123456789\\uD83D\\u00e9XYZ"]', '["0123456789\\uD83D\u2026"]'],
    ["a first escape of a pair followed by another first", '["0123456789\\uD83D\\uD83D\\uDE00"]', '["0123456789\\uD83D\u2026"]'],
    ["a first escape of a pair followed by a plain character", '["0123456789\\uD83Dxyz"]', '["0123456789\\uD83D\u2026"]'],
    ["a first escape of a pair followed by a broken escape", '["0123456789\\uD83D\\uDG00"]', '["0123456789\\uD83D\u2026\u0001"]'],
    // What no JSON text may hold stays refused once dropped, also at the byte the cut starts at.
    ["a bare control character where the cut starts", '["0123456789abcdef\u0001XYZ"]', '["0123456789abcdef\u2026\u0001"]'],
    ["a bare control character after the cut", '["0123456789abcdefX\u001fZ"]', '["0123456789abcdef\u2026\u0001"]'],
    ["a first escape of a pair that ends the text", '["0123456789\\uD83D"]', '["0123456789\\uD83D"]'],
  ])("%s, at every slice boundary", (_label, text, expected) => {
    const length = encode(text).length;
    for (let at = 0; at <= length; at += 1) expect(cutAll(text, [at])).toBe(expected);
    expect(cutAll(text, Array.from({ length }, (_, i) => i))).toBe(expected);
  });

  // Bytes that are no UTF-8: a run of continuation bytes is cut after at most
  // three of them, so the limit holds for any bytes, while a character that
  // is whole is never split.
  const bytesOf = (...parts: (string | number[])[]) => Uint8Array.from(parts.flatMap((part) => (typeof part === "string" ? [...encode(part)] : part)));
  it.each<[string, Uint8Array, Uint8Array]>([
    ["a text of continuation bytes only", bytesOf('["', Array(4096).fill(0x80), '"]'), bytesOf('["', Array(LIMIT).fill(0x80), "\u2026", '"]')],
    [
      "a whole character followed by continuation bytes across the limit",
      bytesOf('["0123456789abcde', [0xf0, 0x9f, 0x90, 0x9f], Array(40).fill(0xbf), '"]'),
      bytesOf('["0123456789abcde', [0xf0, 0x9f, 0x90, 0x9f], "\u2026", '"]'),
    ],
    [
      "a character of three bytes followed by continuation bytes across the limit",
      bytesOf('["0123456789abcd', [0xe2], Array(40).fill(0x80), '"]'),
      bytesOf('["0123456789abcd', [0xe2, 0x80, 0x80, 0x80], "\u2026", '"]'),
    ],
  ])("%s, at every slice boundary", (_label, bytes, expected) => {
    for (let at = 0; at <= bytes.length; at += 1) expect(cutBytes(bytes, [at])).toEqual(expected);
    expect(cutBytes(bytes, Array.from({ length: bytes.length }, (_, i) => i))).toEqual(expected);
  });
});

describe("parseJsonText", () => {
  // Characters of two UTF-16 units placed so that one straddles each slice's end.
  const straddling = (() => {
    const head = '{"text":"';
    const fill = "a".repeat(PARSE_SLICE_BYTES - head.length - 1);
    return `${head}${`${fill}\u{1F41F}`.repeat(4)}"}`;
  })();

  it.each<[string, string]>([
    ["a small message", '{"type":"EVENT","n":[1,2,3]}'],
    ["a large list", JSON.stringify(Array.from({ length: 40_000 }, (_, i) => ({ sensorId: `s${i}`, value: i / 3 })))],
    ["characters of two units across the slices' ends", straddling],
    ["one text of ten million characters with escapes", JSON.stringify({ unit: 'degC\u2014\\"'.repeat(1_000_000) })],
  ])("gives %s as JSON.parse does", async (_label, text) => {
    expect(await parseJsonText(text)).toEqual(JSON.parse(text));
  });

  it("parses a large text a slice per turn, and a small one at once", async () => {
    const turn = vi.fn(nextTurn);
    const text = JSON.stringify({ unit: "x".repeat(4 * PARSE_SLICE_BYTES) });
    await parseJsonText(text, turn);
    expect(turn).toHaveBeenCalledTimes(Math.ceil(text.length / PARSE_SLICE_BYTES) - 1);
    turn.mockClear();
    await parseJsonText("[1]", turn);
    expect(turn).not.toHaveBeenCalled();
  });

  it.each([
    ["a small text", "[1, 2"],
    ["a large text", `[${"1,".repeat(WHOLE_PARSE_BYTES)}`],
    ["a large text with trailing text", `{"unit":"${"u".repeat(WHOLE_PARSE_BYTES)}"} x`],
  ])("fails %s that is no JSON with a syntax error", async (_label, text) => {
    await expect(parseJsonText(text)).rejects.toThrow(SyntaxError);
  });
});

describe("parseJsonBody and parseJsonText against the plain parse", () => {
  type Random = () => number;
  const pick = <T,>(random: Random, items: readonly T[]): T => items[Math.floor(random() * items.length)];

  // Lexemes as a controller may write them. Member names that look like list
  // indexes, repeat, or name what a plain object inherits come after others.
  const NAMES = ['"meta"', '"name"', '"0"', '"7"', '"4294967294"', '"4294967295"', '"01"', '"-1"', '"length"', '"__proto__"', '"\\u005f_proto__"', '"constructor"', '"toString"', '"a\\u0000b"', '""', '"\\uD83D\\uDE00"'];
  const NUMBERS = ["0", "-0", "7", "-1.5", "0.1", "1E+2", "-0.0e-0", "1e308", "1e400", "5e-324", "9007199254740993", "123456789012345678901234567890", "2.2250738585072011e-308"];
  const TEXTS = ['"plain"', '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u00e9\\u2014"', '"\\uD83D\\uDE00"', '"\\uD83D"', '"\\uDE00x"', '"\u{1F41F}"', '"\u2028\u2029"', '"\uFEFF"', '"\uD800"', '"\u00e9\u2014"'];
  const SPACES = ["", "", " ", "\n", "\r\n\t "];
  /**
   * What each body writes inside a text at, or just around, every slice
   * start: U+FEFF (which a decoder drops from the start of what it decodes),
   * then one of these.
   */
  const AFTER_FEFF = ["\u2028", "\u{1F41F}", "\\uD83D\\uDE00", "\\u00e9", "\\\\", "\u00e9", "\uD800", ""];

  const value = (random: Random, depth: number): string => {
    const space = () => pick(random, SPACES);
    const roll = random();
    const count = 1 + Math.floor(random() * 5);
    if (depth > 0 && roll < 0.2) return `[${Array.from({ length: count }, () => space() + value(random, depth - 1) + space()).join(",")}]`;
    if (depth > 0 && roll < 0.4) {
      return `{${Array.from({ length: count }, () => `${space()}${pick(random, NAMES)}${space()}:${space()}${value(random, depth - 1)}`).join(",")}}`;
    }
    if (roll < 0.6) return pick(random, NUMBERS);
    if (roll < 0.9) return pick(random, TEXTS);
    return pick(random, ["true", "false", "null"]);
  };

  /**
   * A list or object of random members, `size` long as `measure` counts,
   * with `mark` written inside a text that starts at each of `marks`.
   */
  const body = (random: Random, size: number, measure: (text: string) => number, marks: number[], mark: string) => {
    const object = random() < 0.5;
    const parts = [object ? "{" : "["];
    let length = 1;
    let members = 0;
    // Random members may repeat a name; the texts that carry the marks and
    // the padding have names of their own, so no later member replaces them.
    const lead = (name = pick(random, NAMES)) => (members++ > 0 ? "," : "") + (object ? `${name}:` : "");
    const add = (part: string) => {
      parts.push(part);
      length += measure(part);
    };
    const fill = (until: number) => {
      for (;;) {
        const member = lead() + value(random, 3);
        if (length + measure(member) > until - 64) break;
        add(member);
      }
      const head = `${lead(`"pad${members}"`)}"`;
      add(head + "x".repeat(until - length - measure(head)));
    };
    for (const at of marks) {
      fill(at);
      add(`${mark}"`);
    }
    fill(size - 2);
    add('"');
    add(object ? "}" : "]");
    return parts.join("");
  };

  type Path = "bytes" | "text";
  type Body = string | Uint8Array;
  const measureOf = (path: Path) => (path === "bytes" ? (text: string) => encode(text).length : (text: string) => text.length);
  const splice = (input: Body, at: number, drop: number, insert: string | number[]): Body => {
    if (typeof input === "string") return input.slice(0, at) + insert + input.slice(at + drop);
    const added = typeof insert === "string" ? encode(insert) : Uint8Array.from(insert);
    const out = new Uint8Array(input.length - Math.min(drop, input.length - at) + added.length);
    out.set(input.subarray(0, at));
    out.set(added, at);
    out.set(input.subarray(at + drop), at + added.length);
    return out;
  };
  /** One edit, often at or around a slice start: most leave no JSON, some do. */
  const mutate = (random: Random, input: Body): Body => {
    const starts = Array.from({ length: Math.floor(input.length / PARSE_SLICE_BYTES) }, (_, i) => (i + 1) * PARSE_SLICE_BYTES);
    const near = (pick(random, [0, input.length - 1, ...starts, ...starts]) ?? 0) + Math.floor(random() * 7) - 3;
    const at = Math.max(0, Math.min(input.length - 1, random() < 0.7 ? near : Math.floor(random() * input.length)));
    const inserts: (string | number[])[] = [",", ":", "]", "}", '"', "\\", "0", "-", ".", "e", "t", "x", " ", "\u0001", "\uFEFF", "\u2028", "\uD800", [0x80], [0xff], [0xef, 0xbb]];
    const insert = typeof input === "string" ? pick(random, inserts.filter((item) => typeof item === "string")) : pick(random, inserts);
    switch (Math.floor(random() * 4)) {
      case 0:
        return splice(input, at, 0, insert);
      case 1:
        return splice(input, at, 1 + Math.floor(random() * 3), "");
      case 2:
        return splice(input, at, 1, insert);
      default:
        return input.slice(0, at);
    }
  };

  /**
   * Whether `actual` is `expected` cut as a long text of a body is cut: its
   * first characters, written in at least the limit's bytes, then an
   * ellipsis, never half of a pair of UTF-16 units that the answer held whole.
   */
  const isCutOf = (actual: string, expected: string) => {
    if (!actual.endsWith("\u2026")) return false;
    const kept = actual.slice(0, -1);
    const last = kept.charCodeAt(kept.length - 1);
    const next = expected.charCodeAt(kept.length);
    const splitsPair = last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
    return kept.length < expected.length && expected.startsWith(kept) && !splitsPair && encode(kept).length >= ANSWER_TEXT_LIMIT_BYTES - 8;
  };

  /**
   * Where two parsed values first differ (kinds, prototypes, members and their
   * order, -0), or nothing. With `cut`, a text longer than the limit may be
   * given cut.
   */
  const difference = (actual: unknown, expected: unknown, cut = false): string | undefined => {
    const same = (one: unknown, other: unknown) =>
      Object.is(one, other) || (cut && typeof one === "string" && typeof other === "string" && encode(other).length > ANSWER_TEXT_LIMIT_BYTES && isCutOf(one, other));
    const pending: [unknown, unknown, string][] = [[[actual], [expected], "$"]];
    for (let next = pending.pop(); next !== undefined; next = pending.pop()) {
      const [a, b, at] = next as [Record<string, unknown>, Record<string, unknown>, string];
      if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return `${at}: not the same kind of value`;
      const names = Object.keys(b);
      const actualNames = Object.keys(a);
      if (actualNames.length !== names.length) return `${at}: ${actualNames.length} members where JSON.parse gives ${names.length}`;
      for (let i = 0; i < names.length; i += 1) {
        const name = names[i];
        if (!same(actualNames[i], name)) return `${at}: member ${JSON.stringify(actualNames[i])} where JSON.parse gives ${JSON.stringify(name)}`;
        const [one, other] = [a[actualNames[i]], b[name]];
        if (typeof other === "object" && other !== null && typeof one === "object" && one !== null) pending.push([one, other, `${at}[${JSON.stringify(name)}]`]);
        else if (!same(one, other)) return `${at}[${JSON.stringify(name)}]: ${String(one)} where JSON.parse gives ${String(other)}`;
      }
    }
    return undefined;
  };

  const numbers = Array.from({ length: 60_000 }, (_, i) => i).join(", ");
  const fixtures: [string, string][] = [
    ["list-index names after another member", `{"meta":{"unit":"degC"},"0":[${numbers}]}`],
    ["a list-index name in a rule's parameters", `[{"ruleId":"r1","params":{"name":"pump","7":[${numbers}]}}]`],
    ["a member named __proto__ and a repeated member in an object across slices", `{"__proto__":{"x":1},"a":[${numbers}],"a":2,"__proto__":[3]}`],
    ["deep nesting", `${'{"a":['.repeat(60_000)}1${"]}".repeat(60_000)}`],
    ["a byte-order mark first", `\uFEFF[${numbers}]`],
    ["a bare control character in a member name", `{"meta":{"unit":"degC"},"na\u0001me":[${numbers}]}`],
  ];
  const cases: [string, Path, () => Body][] = [];
  for (const path of ["bytes", "text"] as const) {
    const input = (text: string) => (path === "bytes" ? encode(text) : text);
    for (const [label, text] of fixtures) cases.push([`${path}: ${label}`, path, () => input(text)]);
    let seed = path === "bytes" ? 1 : 1_000;
    for (const size of [WHOLE_PARSE_BYTES - 1, WHOLE_PARSE_BYTES + 1, 2 * PARSE_SLICE_BYTES - 1, 2 * PARSE_SLICE_BYTES + 1]) {
      for (const shift of [-2, -1, 0, 1]) {
        seed += 1;
        const bodySeed = seed;
        const marks = Array.from({ length: Math.floor(size / PARSE_SLICE_BYTES) }, (_, i) => (i + 1) * PARSE_SLICE_BYTES + shift).filter((at) => at < size - 128);
        const mark = `\uFEFF${AFTER_FEFF[bodySeed % AFTER_FEFF.length]}`;
        const base = (() => {
          let made: Body | undefined;
          return () => (made ??= input(body(randomFrom(bodySeed), size, measureOf(path), marks, mark)));
        })();
        const name = `${path}: seed ${bodySeed}, ${size} long, ${JSON.stringify(mark)} at slice starts ${shift >= 0 ? "+" : ""}${shift}`;
        cases.push([name, path, base]);
        for (let edit = 1; edit <= 6; edit += 1) {
          const editSeed = bodySeed * 100 + edit;
          cases.push([`${name}, edit ${edit}`, path, () => mutate(randomFrom(editSeed), base())]);
        }
      }
    }
  }

  // A text longer than the limit with something written at, or a few bytes
  // around, the byte at which its cut starts: what the plain parse refuses
  // there must fail the cut body too, and what it accepts comes back cut.
  const AT_CUT: [string, string][] = [
    ["a bare 0x01", "\u0001"],
    ["a bare 0x00", "\u0000"],
    ["a bare 0x1F", "\u001f"],
    ["a bare line break", "\n"],
    ["a backslash that escapes a plain letter", "\\"],
    ["a broken \\u escape", "\\u12G4"],
    ["an escaped backslash", "\\\\"],
    ["an escaped quote", '\\"'],
    ["an escaped line break", "\\n"],
    ["a \\u escape", "\\u00e9"],
    ["a pair of escapes", "\\uD83D\\uDE00"],
    ["a first escape of a pair alone", "\\uD83D"],
    ["a character of four bytes", "\u{1F41F}"],
    ["the end of the text and the start of another", '","'],
  ];
  const PLACES: [string, (text: string) => string][] = [
    ["a text in a list", (text) => `["${text}"]`],
    ["a text whose cut falls at a slice start", (text) => `[${" ".repeat(PARSE_SLICE_BYTES - ANSWER_TEXT_LIMIT_BYTES - 2)}"${text}"]`],
    ["a member name", (text) => `{"${text}":1}`],
  ];
  for (const [place, write] of PLACES) {
    for (const [what, insert] of AT_CUT) {
      for (let offset = -3; offset <= 3; offset += 1) {
        const text = `${"x".repeat(ANSWER_TEXT_LIMIT_BYTES + offset)}${insert}${"y".repeat(300_000)}`;
        cases.push([`bytes: ${place}, ${what} at the cut ${offset >= 0 ? "+" : ""}${offset}`, "bytes", () => encode(write(text))]);
      }
    }
  }

  const noWait = async () => undefined;
  it.each(cases)("%s", async (_label, path, make) => {
    const input = make();
    let expected: { value: unknown } | undefined;
    try {
      expected = { value: JSON.parse(typeof input === "string" ? input : new TextDecoder().decode(input)) };
    } catch {
      expected = undefined;
    }
    const parsed = path === "text" ? parseJsonText(input as string, noWait) : parseJsonBody(input as Uint8Array, noWait);
    if (expected === undefined) await expect(parsed).rejects.toThrow(SyntaxError);
    else expect(difference(await parsed, expected.value, path === "bytes")).toBeUndefined();
  });
});

describe("everyInTurns", () => {
  it.each<[string, number[], boolean, number]>([
    ["all pass", [1, 2, 3, 4, 5], true, 2],
    ["one fails", [1, 2, -3, 4, 5], false, 1],
    ["nothing to check", [], true, 0],
  ])("%s", async (_label, items, expected, turns) => {
    const turn = vi.fn(async () => undefined);
    expect(await everyInTurns(items, (n) => n > 0, 2, turn)).toBe(expected);
    expect(turn).toHaveBeenCalledTimes(turns);
  });
});
