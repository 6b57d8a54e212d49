import { describe, expect, it, vi } from "vitest";
import { answer, fakeHostForEachTest, LOCAL } from "../testSupport/bridgeFixtures";
import { flush, toBase64 } from "../testSupport/fakeHost";
import { isNativeRequestRunning, nativeFetch, responseBytes } from "./httpsRequest";
import { MALFORMED_NATIVE_BODY_MESSAGE } from "./records";
import { LocalTlsTransportError } from "./transportError";

const host = fakeHostForEachTest();

describe("plain requests", () => {
  it("sends the request record and builds the web response from the answer", async () => {
    const pending = nativeFetch(new URL(LOCAL), {
      method: "post",
      headers: { "X-B": "2", Accept: "application/json", "x-b": "3" },
      body: '{"a":1}',
    });
    const [call] = host.calls;
    expect(call.name).toBe("local_https_request");
    expect(call.args.req).toEqual({
      method: "POST",
      url: LOCAL,
      headers: [
        ["accept", "application/json"],
        ["x-b", "2, 3"],
      ],
      body: '{"a":1}',
      timeoutMs: 10000,
    });
    call.resolve(
      answer({
        status: 201,
        statusText: "Created",
        headers: [
          ["content-type", "application/json"],
          ["bad header name", "skipped"],
          ["x-multi", "a"],
          ["x-multi", "b"],
        ],
        bodyBase64: toBase64('{"ok":true}'),
        url: "https://10.42.0.1:8443/api/v1/system/state",
      }),
    );
    const response = await pending;
    expect(response.status).toBe(201);
    expect(response.statusText).toBe("Created");
    expect(response.headers.get("content-type")).toBe("application/json");
    expect(response.headers.get("x-multi")).toBe("a, b");
    expect([...response.headers.keys()]).toEqual(["content-type", "x-multi"]);
    expect(response.redirected).toBe(false);
    expect(response.url).toBe(LOCAL);
    expect(await response.json()).toEqual({ ok: true });
  });

  it("takes a body the host delivered as bytes without decoding its text", async () => {
    const pending = nativeFetch(LOCAL);
    const bytes = new Uint8Array(70_000).map((_, i) => i % 251);
    // The text would fail to decode: only the delivered bytes may be read.
    const record = answer({ bodyBase64: "not*base64" });
    host.deliverAsBytes(record, "bodyBase64", bytes);
    host.calls[0].resolve(record);
    const response = await pending;
    expect(new Uint8Array(await response.arrayBuffer())).toEqual(bytes);
  });

  it("hands out the delivered body itself, never copied again through the response, and only while unread", async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => i % 251);
    const take = async () => {
      const pending = nativeFetch(LOCAL);
      const record = answer({ bodyBase64: "not*base64" });
      host.deliverAsBytes(record, "bodyBase64", bytes);
      host.calls[host.calls.length - 1].resolve(record);
      return pending;
    };

    const untouched = await take();
    const copy = vi.spyOn(untouched, "arrayBuffer");
    const body = await responseBytes(untouched);
    expect(body.buffer).toBe(bytes.buffer);
    expect(body).toEqual(bytes);
    expect(copy).not.toHaveBeenCalled();

    // A body read already is gone, as with the web's own responses.
    const read = await take();
    await read.text();
    await expect(responseBytes(read)).rejects.toThrow(TypeError);

    // A response the web view's fetch gave is read as usual.
    expect(new TextDecoder().decode(await responseBytes(new Response("plain")))).toBe("plain");
  });

  it("sends a non-text body as null and a missing method as GET", async () => {
    void nativeFetch(LOCAL, { body: new Blob(["x"]) });
    expect(host.calls[0].args.req).toMatchObject({ method: "GET", body: null, headers: [] });
  });

  it("gives a 204 answer no body and an empty answer URL the requested URL", async () => {
    host.auto.set("local_https_request", () => answer({ status: 204, statusText: "No Content", bodyBase64: "" }));
    const response = await nativeFetch(LOCAL);
    expect(response.body).toBeNull();
    expect(response.url).toBe(LOCAL);
  });

  it("rejects at once with the signal's reason when aborted while pending, and sends nothing more", async () => {
    const abort = new AbortController();
    const pending = nativeFetch(LOCAL, { signal: abort.signal });
    const reason = new Error("gone");
    abort.abort(reason);
    await expect(pending).rejects.toBe(reason);
    host.calls[0].resolve(answer());
    await flush();
    expect(host.calls.map((call) => call.name)).toEqual(["local_https_request"]);
  });

  it("counts a request as running, by its idempotency key, until the host ends it, past its caller's abort", async () => {
    const abort = new AbortController();
    const keyed = (key: string, signal?: AbortSignal) => nativeFetch(LOCAL, { method: "POST", headers: { "Idempotency-Key": key }, signal });
    const first = keyed("key-a", abort.signal);
    const second = keyed("key-a");
    const other = keyed("key-b");
    const unkeyed = nativeFetch(LOCAL);
    expect([isNativeRequestRunning("key-a"), isNativeRequestRunning("key-b")]).toEqual([true, true]);
    abort.abort(new Error("page time-out"));
    await expect(first).rejects.toThrow("page time-out");
    // The caller gave up, but the host still works on the request.
    expect(isNativeRequestRunning("key-a")).toBe(true);
    host.calls[0].reject({ code: "TIMEOUT", message: "timed out" });
    await flush();
    // Another request under the same key is still out.
    expect(isNativeRequestRunning("key-a")).toBe(true);
    host.calls[1].resolve(answer());
    host.calls[2].reject({ code: "NETWORK", message: "unreachable" });
    host.calls[3].resolve(answer());
    await Promise.allSettled([second, other, unkeyed]);
    expect([isNativeRequestRunning("key-a"), isNativeRequestRunning("key-b")]).toEqual([false, false]);
  });

  it("fails with a type error when the answer's body is no Base64", async () => {
    host.auto.set("local_https_request", () => answer({ bodyBase64: "a" }));
    await expect(nativeFetch(LOCAL)).rejects.toMatchObject({ name: "TypeError", message: MALFORMED_NATIVE_BODY_MESSAGE });
  });

  it("maps a native rejection", async () => {
    host.auto.set("local_https_request", () => {
      throw { code: "TLS_EXPIRED", message: "The controller certificate has expired." };
    });
    const error = await nativeFetch(LOCAL).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(LocalTlsTransportError);
    expect(error).toMatchObject({ code: "TLS_EXPIRED", message: "The controller certificate has expired." });
  });
});
