import { describe, expect, it } from "vitest";
import { mapNativeError, raceAbort } from "./transportError";

describe("mapNativeError", () => {
  const own = new RangeError("own");
  it.each<[string, unknown, string, string]>([
    ["timeout", { code: "TIMEOUT", message: "Timed out." }, "TimeoutError", "Timed out."],
    ["untrusted", { code: "TLS_UNTRUSTED", message: "Untrusted." }, "LocalTlsTransportError", "Untrusted."],
    ["hostname", { code: "TLS_HOSTNAME_MISMATCH", message: "Mismatch." }, "LocalTlsTransportError", "Mismatch."],
    ["network", { code: "NETWORK", message: "Refused." }, "TypeError", "Refused."],
    ["network, no message", { code: "NETWORK", message: "" }, "TypeError", "Failed to fetch"],
    ["redirect", { code: "REDIRECT_BLOCKED", message: "Redirect." }, "TypeError", "Redirect."],
    ["plain text", "INVALID_URL", "TypeError", "Failed to fetch"],
    ["code only", { code: "NETWORK" }, "TypeError", "Failed to fetch"],
    ["null", null, "TypeError", "Failed to fetch"],
  ])("%s", (_label, value, name, message) => {
    const error = mapNativeError(value);
    expect(error.name).toBe(name);
    expect(error.message).toBe(message);
  });

  it("passes an error object through unchanged", () => {
    expect(mapNativeError(own)).toBe(own);
  });
});

describe("raceAbort", () => {
  it("rejects with an AbortError when the signal's reason is no error", async () => {
    const abort = new AbortController();
    abort.abort("text reason");
    const error = await raceAbort(new Promise(() => undefined), abort.signal).catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "AbortError", message: "Aborted" });
  });
});
