import { describe, expect, it } from "vitest";
import { boundList, boundText, listLimitNote } from "./displayLimits";

describe("boundList and its note", () => {
  const items = (n: number) => Array.from({ length: n }, (_, i) => i);

  it.each<[number, number, number, string | null]>([
    [0, 200, 0, null],
    [200, 200, 200, null],
    [201, 200, 200, "Showing the first 200 of 201 rules."],
    [100_000, 200, 200, "Showing the first 200 of 100,000 rules."],
    [1_234_567, 50, 50, "Showing the first 50 of 1,234,567 rules."],
  ])("%i items under a limit of %i show %i", (count, limit, shown, note) => {
    const list = boundList(items(count), limit);
    expect(list.shown).toHaveLength(shown);
    expect(list.shown[0]).toBe(count > 0 ? 0 : undefined);
    expect(list.total).toBe(count);
    expect(listLimitNote(list, "rules")).toBe(note);
  });
});

describe("boundText", () => {
  it.each<[string, string, number, string]>([
    ["short text stays", "pH low", 10, "pH low"],
    ["a text at the limit stays", "abcde", 5, "abcde"],
    ["a longer text is cut with an ellipsis", "abcdefgh", 5, "abcde\u2026"],
    ["a pair outside the BMP is not split", "abcd\u{1F41F}x", 5, "abcd\u2026"],
    ["a pair before the cut stays whole", "abc\u{1F41F}xy", 5, "abc\u{1F41F}\u2026"],
  ])("%s", (_label, text, limit, expected) => {
    expect(boundText(text, limit)).toBe(expected);
  });

  it("cuts a text of ten million characters to the default limit", () => {
    const cut = boundText("kestrel\u2014".repeat(1_250_000));
    expect(cut.length).toBe(301);
    expect(cut.endsWith("\u2026")).toBe(true);
  });
});
