import { describe, expect, it, vi } from "vitest";
import { toBase64 } from "../testSupport/fakeHost";
import { MALFORMED_NATIVE_BODY_MESSAGE, base64ToBytes } from "./records";

describe("base64ToBytes", () => {
  const decoded = (text: unknown) => Array.from(base64ToBytes(text));
  it.each<[string, unknown, number[] | null]>([
    ["nothing", undefined, []],
    ["null", null, []],
    ["an empty text", "", []],
    ["padded text", "AP+A", [0, 255, 128]],
    ["one byte with padding", "/w==", [255]],
    ["one byte without padding", "/w", [255]],
    ["a character outside the alphabet", "AP*A", null],
    ["the URL-safe alphabet", "AP-_", null],
    ["a lone trailing character", "AAAAA", null],
    ["padding inside", "A=AA", null],
    ["a number", 42, null],
  ])("%s", (_name, text, bytes) => {
    if (bytes === null) expect(() => base64ToBytes(text)).toThrow(new TypeError(MALFORMED_NATIVE_BODY_MESSAGE));
    else expect(decoded(text)).toEqual(bytes);
  });

  it("uses the engine's own decoder where there is one, with the same failure", () => {
    const decoder = vi.fn((text: string) => {
      if (text === "bad") throw new SyntaxError("not base64");
      return new Uint8Array([1, 2, 3]);
    });
    Object.defineProperty(Uint8Array, "fromBase64", { value: decoder, configurable: true, writable: true });
    try {
      expect(decoded("AQID")).toEqual([1, 2, 3]);
      expect(() => base64ToBytes("bad")).toThrow(new TypeError(MALFORMED_NATIVE_BODY_MESSAGE));
      expect(decoder.mock.calls.map(([text]) => text)).toEqual(["AQID", "bad"]);
    } finally {
      delete (Uint8Array as { fromBase64?: unknown }).fromBase64;
    }
  });

  it("decodes every byte value, in every position of a group", () => {
    const bytes = Uint8Array.from({ length: 3 * 256 + 2 }, (_v, i) => (i * 7) & 0xff);
    expect(decoded(toBase64(bytes))).toEqual(Array.from(bytes));
  });
});
