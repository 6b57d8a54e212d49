// @vitest-environment node
import { describe, expect, it } from "vitest";
import { IncrementalJsonParser } from "./incrementalJson";

/** The outcome of parsing `pieces` one after another: the value, or the error. */
function parsePieces(pieces: string[]): { value: unknown } | { error: unknown } {
  const parser = new IncrementalJsonParser();
  try {
    for (const piece of pieces) parser.push(piece);
    return { value: parser.end() };
  } catch (error) {
    return { error };
  }
}

/** The ways to cut a text: whole, in two at every point, and a UTF-16 unit per piece. */
function cuts(text: string): string[][] {
  const ways = [[text], text.split("")];
  for (let at = 0; at <= text.length; at += 1) ways.push([text.slice(0, at), text.slice(at)]);
  return ways;
}

describe("IncrementalJsonParser", () => {
  // Each text is cut every way; every way must give what JSON.parse gives, a
  // value or a SyntaxError.
  it.each<[string, string]>([
    ["names that look like list indexes after another member", '{"meta":{"unit":"degC"},"0":[0,1,2],"7":{"length":1}}'],
    ["a repeated member, the last winning in the first one's place", '{"a":1,"b":2,"a":[3]}'],
    ["__proto__ as a member, written plainly and escaped", '{"__proto__":{"x":1},"\\u005f_proto__":[2],"constructor":3}'],
    ["escapes of every kind, a pair and lone halves", '["\\"\\\\\\/\\b\\f\\n\\r\\t","\\u00e9\\uD83D\\uDE00","\\uD800","x\\uDC00"]'],
    ["characters outside the plane, U+2028 and U+FEFF in texts", '["\u{1F41F}\u2028\u2029\uFEFF\uD800"]'],
    ["numbers of every form", "[0,-0,-0.0e-0,1E+2,0.1,1e400,5e-324,9007199254740993,123456789012345678901234567890]"],
    ["literals and white space", " \t\n\r[ true , false\n,null ]\r\n"],
    ["empty containers and texts", '[{},[],"",{"":""}]'],
    ["a bare value", "-12.5e-1"],
    ["a bare text", '"a\\u00e9"'],
    ["deep nesting", `${"[".repeat(300)}1${"]".repeat(300)}`],
    ["texts ending in escaped backslashes, with commas and brackets inside", '["a\\\\", "b,c]", {"d\\\\":"e}", "f\\"":[","]}, "\\\\\\""]'],
    ["white space around items and members", '{ "a" : [ 1 , 2 ] , "b" : { "c" : [ ] , "d" : { } } , "e" : [ { } , [ ] ] }'],
    // Texts that are no JSON.
    ["nothing", ""],
    ["white space only", " \n"],
    ["a byte-order mark", "\uFEFF[1]"],
    ["U+2028 between items", "[1,\u20282]"],
    ["a number with a leading zero", "[01]"],
    ["a number with a bare point", "[1.]"],
    ["a number with a bare exponent", "[1e]"],
    ["a plus sign", "[+1]"],
    ["a cut literal", "[tru]"],
    ["a long literal", "[nulll]"],
    ["two values", "[1 2]"],
    ["a value after the end", '{"a":1} 2'],
    ["a missing colon", '{"a" 1}'],
    ["a trailing comma", "[1,]"],
    ["a trailing comma before white space", "[1, ]"],
    ["a leading comma", "[ ,1]"],
    ["two commas", "[1,,2]"],
    ["a trailing comma in an object", '{"a":1, }'],
    ["a name that is no text", "{a:1}"],
    ["a bare control character in a text", '["a\u0001b"]'],
    ["a bare control character in a name", '{"a\u001fb":1}'],
    ["a bad escape", '["\\x"]'],
    ["a short \\u escape", '["\\u12"]'],
    ["a \\u escape with a letter beyond f", '["\\u12g4"]'],
    ["a text that does not end", '["abc'],
    ["an escape that does not end", '["abc\\u00'],
    ["a list that does not end", "[1,[2]"],
    ["a mismatched close", '{"a":[1}]'],
  ])("%s", (_label, text) => {
    let expected: { value: unknown } | undefined;
    try {
      expected = { value: JSON.parse(text) };
    } catch {
      expected = undefined;
    }
    for (const pieces of cuts(text)) {
      const outcome = parsePieces(pieces);
      if (expected === undefined) expect("error" in outcome && outcome.error).toBeInstanceOf(SyntaxError);
      else expect(outcome).toStrictEqual(expected);
    }
  });
});
