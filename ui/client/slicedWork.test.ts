import { describe, expect, it, vi } from "vitest";
import {
  ANSWER_TEXT_LIMIT_BYTES,
  LongTextCutter,
  PARSE_SLICE_BYTES,
  WHOLE_PARSE_BYTES,
  everyInTurns,
  nextTurn,
  parseJsonBody,
  parseJsonText,
} from "./slicedWork";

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
  const cutAll = (text: string, sliceAt: number[]) => {
    const cutter = new LongTextCutter(LIMIT);
    const bytes = encode(text);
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
    return new TextDecoder("utf-8", { fatal: true }).decode(joined);
  };

  // Each text as the answer gives it, then as the cutter leaves it.
  it.each<[string, string, string]>([
    ["texts within the limit", '["0123456789abcdef",{"k":"v"}]', '["0123456789abcdef",{"k":"v"}]'],
    ["a long text", '{"k":"0123456789abcdefXYZ","n":1}', '{"k":"0123456789abcdef\u2026","n":1}'],
    ["a long member name", '{"0123456789abcdefXYZ":1}', '{"0123456789abcdef\u2026":1}'],
    ["escaped quotes and backslashes", '["\\\\\\"0123456789abcdefXYZ\\"\\\\", "x\\\\"]', '["\\\\\\"0123456789ab\u2026", "x\\\\"]'],
    ["an escape across the limit", '["0123456789abcd\\u00e9XYZ"]', '["0123456789abcd\\u00e9\u2026"]'],
    ["characters of three bytes", '["\u2014\u2014\u2014\u2014\u2014\u2014\u2014\u2014"]', '["\u2014\u2014\u2014\u2014\u2014\u2014\u2026"]'],
    ["characters of four bytes", '["\u{1F41F}\u{1F41F}\u{1F41F}\u{1F41F}\u{1F41F}\u{1F41F}"]', '["\u{1F41F}\u{1F41F}\u{1F41F}\u{1F41F}\u2026"]'],
  ])("%s, at every slice boundary", (_label, text, expected) => {
    const length = encode(text).length;
    for (let at = 0; at <= length; at += 1) expect(cutAll(text, [at])).toBe(expected);
    expect(cutAll(text, Array.from({ length }, (_, i) => i))).toBe(expected);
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
