import { afterEach, describe, expect, it, vi } from "vitest";
import { MOTION_STORAGE_KEY, readMotionPreference } from "./motion";
import { createLaunchClaim, createStartupClaim } from "./startupClaim";

afterEach(() => {
  window.localStorage.clear();
  delete (window as { kestrelvaneHost?: unknown }).kestrelvaneHost;
  vi.resetModules();
});

describe("page claim", () => {
  it("belongs to the first token for good", () => {
    const claim = createStartupClaim();
    const first = {};
    const second = {};
    expect(claim.claim(first)).toBe(true);
    expect(claim.claim(second)).toBe(false);
    expect(claim.claim(first)).toBe(true);
  });
});

describe("launch claim", () => {
  it.each([
    [true, true],
    [false, false],
    ["true", false],
    [null, false],
  ])("the native answer %o grants %o", async (answer, granted) => {
    await expect(createLaunchClaim(async () => answer)()).resolves.toBe(granted);
  });

  it("asks the host once per page and hands out the same promise", async () => {
    const ask = vi.fn(async () => true);
    const claim = createLaunchClaim(ask);
    const first = claim();
    expect(claim()).toBe(first);
    await first;
    expect(await claim()).toBe(true);
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it("turns a rejection or a throw into a refusal", async () => {
    await expect(createLaunchClaim(() => Promise.reject(new Error("down")))()).resolves.toBe(false);
    await expect(
      createLaunchClaim(() => {
        throw new Error("no bridge");
      })(),
    ).resolves.toBe(false);
  });

  it("claimStartupLaunch calls claim_startup_animation without arguments", async () => {
    const invoke = vi.fn(async () => true);
    (window as { kestrelvaneHost?: unknown }).kestrelvaneHost = { invoke, Channel: class {} };
    const { claimStartupLaunch } = await import("./startupClaim");
    expect(await claimStartupLaunch()).toBe(true);
    expect(await claimStartupLaunch()).toBe(true);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("claim_startup_animation", {});
  });

  it("claimStartupLaunch outside the native host is refused", async () => {
    const { claimStartupLaunch } = await import("./startupClaim");
    expect(await claimStartupLaunch()).toBe(false);
  });
});

describe("motion preference", () => {
  it.each([
    ["full", "system", "full"],
    ["reduced", "full", "reduced"],
    ["system", "full", "system"],
    ["REDUCED", "full", "full"],
    [null, "full", "full"],
    [null, undefined, "system"],
  ] as const)("stored %o with fallback %o reads %o", (stored, fallback, read) => {
    if (stored !== null) window.localStorage.setItem(MOTION_STORAGE_KEY, stored);
    expect(readMotionPreference(fallback)).toBe(read);
  });

  it("falls back when storage cannot be read", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(readMotionPreference("full")).toBe("full");
    spy.mockRestore();
  });
});
