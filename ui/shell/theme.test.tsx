import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeMedia, type FakeMedia } from "./testSupport/fakeEnvironment";
import { LIGHT_SCHEME_QUERY, THEME_STORAGE_KEY, useOperatorTheme } from "./theme";

let media: FakeMedia;
beforeEach(() => {
  media = installFakeMedia();
  document.documentElement.removeAttribute("data-operator-theme");
});
afterEach(() => {
  cleanup();
  media.restore();
  window.localStorage.clear();
  vi.restoreAllMocks();
});

const useTheme = () => useOperatorTheme(THEME_STORAGE_KEY);

describe("operator theme", () => {
  it.each([
    ["light", false, "light"],
    ["dark", true, "dark"],
    ["system", true, "light"],
    ["system", false, "dark"],
    ["Light", true, "dark"],
    ["blue", true, "dark"],
    [null, true, "dark"],
  ])("stored %o with a light system %o gives %s", (stored, systemLight, theme) => {
    if (stored !== null) window.localStorage.setItem(THEME_STORAGE_KEY, stored);
    media.set(LIGHT_SCHEME_QUERY, systemLight);
    const { result } = renderHook(useTheme);
    expect(result.current[0]).toBe(theme);
    expect(document.documentElement.getAttribute("data-operator-theme")).toBe(theme);
  });

  it("is dark when local storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const { result } = renderHook(useTheme);
    expect(result.current[0]).toBe("dark");
  });

  it("toggles from dark to light, storing the choice, and back", () => {
    const { result } = renderHook(useTheme);
    act(() => result.current[1]());
    expect(result.current[0]).toBe("light");
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBe("light");
    expect(document.documentElement.getAttribute("data-operator-theme")).toBe("light");
    act(() => result.current[1]());
    expect(result.current[0]).toBe("dark");
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBe("dark");
  });

  it("follows the system live while \"system\" was stored at mount, and keeps the root's theme after unmount", () => {
    window.localStorage.setItem(THEME_STORAGE_KEY, "system");
    media.set(LIGHT_SCHEME_QUERY, true);
    const { result, unmount } = renderHook(useTheme);
    expect(result.current[0]).toBe("light");
    act(() => media.set(LIGHT_SCHEME_QUERY, false));
    expect(result.current[0]).toBe("dark");
    act(() => media.set(LIGHT_SCHEME_QUERY, true));
    expect(result.current[0]).toBe("light");
    unmount();
    expect(document.documentElement.getAttribute("data-operator-theme")).toBe("light");
  });

  it("ignores system changes when a theme was stored", () => {
    window.localStorage.setItem(THEME_STORAGE_KEY, "dark");
    const { result } = renderHook(useTheme);
    act(() => media.set(LIGHT_SCHEME_QUERY, true));
    expect(result.current[0]).toBe("dark");
  });
});
