// What the native bridge's tests share: a fake host per test, a native
// answer with defaults, and the URLs and headers they ask for.
import { afterEach, beforeEach, vi } from "vitest";
import type { LocalHttpResponse } from "../nativeBridge";
import { installFakeHost, type FakeHost } from "./fakeHost";

export const LOCAL = "https://10.42.0.1:8443/api/v1/system/state";
export const STREAM_HEADERS = { Accept: "Multipart/X-Mixed-Replace; boundary=frame" };

export function answer(partial: Partial<LocalHttpResponse> = {}): LocalHttpResponse {
  return { status: 200, statusText: "OK", headers: [], bodyBase64: "", url: "", ...partial };
}

/** A fake host installed afresh before each test of the enclosing block and removed after it, with the stubbed globals. */
export function fakeHostForEachTest(): FakeHost {
  const host = {} as FakeHost;
  beforeEach(() => {
    Object.assign(host, installFakeHost());
  });
  afterEach(() => {
    host.uninstall();
    vi.unstubAllGlobals();
  });
  return host;
}
