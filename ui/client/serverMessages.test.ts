import { describe, expect, it, vi } from "vitest";
import { resyncRequired } from "./testSupport/contractSamples";

// The validator module as the page would fetch it: the first fetch fails
// (a module that could not load), later ones succeed.
const fetches = vi.hoisted(() => ({ count: 0 }));
vi.mock("./messageValidators", async (importOriginal) => {
  fetches.count += 1;
  if (fetches.count === 1) throw new Error("module fetch failed");
  return importOriginal();
});

describe("loadServerMessageValidator", () => {
  it("forgets a failed fetch, then keeps the validator it fetched", async () => {
    const { loadServerMessageValidator, serverMessageValidatorLoaded, validateServerMessage } = await import("./serverMessages");
    await expect(loadServerMessageValidator()).rejects.toThrow();
    expect(serverMessageValidatorLoaded()).toBe(false);
    expect(validateServerMessage(resyncRequired())).toBe(false);
    const validate = await loadServerMessageValidator();
    expect(serverMessageValidatorLoaded()).toBe(true);
    expect(validateServerMessage(resyncRequired())).toBe(true);
    expect(validateServerMessage({ type: "SNAPSHOT" })).toBe(false);
    expect(await loadServerMessageValidator()).toBe(validate);
    expect(fetches.count).toBe(2);
  });
});
