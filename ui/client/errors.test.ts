import { describe, expect, it } from "vitest";
import { errorMessage, type MessageRule } from "./errors";

describe("the text of a failure", () => {
  const plain: MessageRule = {};
  const keepEmpty: MessageRule = { keepEmpty: true };
  const withText: MessageRule = { keepEmpty: true, text: true };
  const withObjects: MessageRule = { plainObject: true };
  it.each<[string, unknown, MessageRule, string]>([
    ["an error's message", new Error("Refused."), plain, "Refused."],
    ["an empty message falls back", new Error(""), plain, "fallback"],
    ["an empty message kept", new Error(""), keepEmpty, ""],
    ["a text ignored", "busy", plain, "fallback"],
    ["a text taken", "busy", withText, "busy"],
    ["an empty text falls back", "", withText, "fallback"],
    ["a plain object ignored", { message: "Plain." }, keepEmpty, "fallback"],
    ["a plain object taken", { message: "Plain." }, withObjects, "Plain."],
    ["a plain object without a message", { message: 3 }, withObjects, "fallback"],
    ["nothing", undefined, withText, "fallback"],
  ])("%s", (_label, error, rule, text) => {
    expect(errorMessage(error, "fallback", rule)).toBe(text);
  });
});
