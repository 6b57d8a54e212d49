import { afterEach, describe, expect, it, vi } from "vitest";
import { isHoldKey, watchHoldRelease } from "./holdRelease";

function heldButton() {
  const button = document.createElement("button");
  document.body.append(button);
  button.focus();
  const onRelease = vi.fn();
  const unwatch = watchHoldRelease(button, onRelease);
  return { button, onRelease, unwatch };
}

let visibility: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });

afterEach(() => {
  visibility = "visible";
  document.body.replaceChildren();
});

const settle = () => new Promise<void>((resolve) => queueMicrotask(resolve));

describe("hold release", () => {
  it.each([
    ["pointer release", () => window.dispatchEvent(new Event("pointerup"))],
    ["pointer cancel", () => window.dispatchEvent(new Event("pointercancel"))],
    ["window blur", () => window.dispatchEvent(new Event("blur"))],
    ["Space released anywhere", () => window.dispatchEvent(new KeyboardEvent("keyup", { key: " ", code: "Space" }))],
    ["Enter released anywhere", () => document.body.dispatchEvent(new KeyboardEvent("keyup", { key: "Enter", code: "Enter", bubbles: true }))],
    ["page hidden", () => {
      visibility = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
    }],
  ])("ends on %s", (_name, act) => {
    const { onRelease } = heldButton();
    act();
    act();
    expect(onRelease).toHaveBeenCalledTimes(1);
  });

  it("ends when focus leaves the held button", () => {
    const { button, onRelease } = heldButton();
    button.blur();
    expect(onRelease).toHaveBeenCalledTimes(1);
  });

  it("ends when the held button turns disabled", async () => {
    const { button, onRelease } = heldButton();
    button.disabled = true;
    await settle();
    expect(onRelease).toHaveBeenCalledTimes(1);
  });

  it("ends at once when the button is already disabled", () => {
    const button = document.createElement("button");
    button.disabled = true;
    const onRelease = vi.fn();
    watchHoldRelease(button, onRelease);
    expect(onRelease).toHaveBeenCalledTimes(1);
  });

  it("ignores other keys, a visible page and anything after unwatching", async () => {
    const { button, onRelease, unwatch } = heldButton();
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "ArrowLeft", code: "ArrowLeft" }));
    document.dispatchEvent(new Event("visibilitychange"));
    expect(onRelease).not.toHaveBeenCalled();
    unwatch();
    window.dispatchEvent(new Event("pointerup"));
    button.disabled = true;
    await settle();
    expect(onRelease).not.toHaveBeenCalled();
  });

  it.each([
    [{ key: " ", code: "Space" }, true],
    [{ key: "Enter", code: "NumpadEnter" }, true],
    [{ key: "Spacebar", code: "" }, true],
    [{ key: "a", code: "KeyA" }, false],
  ])("isHoldKey(%o) is %s", (event, expected) => {
    expect(isHoldKey(event)).toBe(expected);
  });
});
