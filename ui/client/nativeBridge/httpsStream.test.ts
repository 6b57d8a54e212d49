import { describe, expect, it } from "vitest";
import { answer, fakeHostForEachTest, LOCAL, STREAM_HEADERS } from "../testSupport/bridgeFixtures";
import { flush, toBase64 } from "../testSupport/fakeHost";
import { nativeFetch } from "./httpsRequest";
import { STREAM_OVERFLOW_MESSAGE, STREAM_QUEUE_LIMIT_BYTES } from "./httpsStream";
import { MALFORMED_NATIVE_BODY_MESSAGE } from "./records";

const host = fakeHostForEachTest();

describe("streams", () => {
  const streamCalls = (name: string) => host.callsNamed(name);
  const startChannel = () => (host.callsNamed("local_https_stream_start")[0].args.onEvent as { emit: (e: string, d?: unknown) => void });

  async function readAll(response: Response): Promise<string> {
    return new TextDecoder().decode(await response.arrayBuffer());
  }

  it("selects stream mode by an accept header in any letter case with a boundary", () => {
    void nativeFetch(LOCAL, { headers: STREAM_HEADERS });
    expect(host.calls[0].name).toBe("local_https_stream_start");
  });

  it("keeps chunks that arrive before the start answers, and stops the ended stream once", async () => {
    const pending = nativeFetch(LOCAL, { headers: STREAM_HEADERS });
    startChannel().emit("chunk", { bytesBase64: toBase64("ab") });
    startChannel().emit("chunk", { bytesBase64: toBase64("cd") });
    streamCalls("local_https_stream_start")[0].resolve({ streamId: 7, response: answer({ url: "" }) });
    const response = await pending;
    expect(response.url).toBe(LOCAL);
    startChannel().emit("chunk", { bytesBase64: toBase64("ef") });
    startChannel().emit("end");
    expect(await readAll(response)).toBe("abcdef");
    await flush();
    expect(streamCalls("local_https_stream_stop").map((c) => c.args)).toEqual([{ streamId: 7 }]);
  });

  it("takes chunks the host delivered as bytes, in order with text chunks", async () => {
    const pending = nativeFetch(LOCAL, { headers: STREAM_HEADERS });
    streamCalls("local_https_stream_start")[0].resolve({ streamId: 9, response: answer() });
    const response = await pending;
    startChannel().emit("chunk", { bytesBase64: toBase64("ab") });
    const data = { bytesBase64: "not*base64" };
    host.deliverAsBytes(data, "bytesBase64", new TextEncoder().encode("cd"));
    startChannel().emit("chunk", data);
    startChannel().emit("end");
    expect(await readAll(response)).toBe("abcd");
  });

  it("resolves with an already-closed body when the stream ends before the start answers", async () => {
    const pending = nativeFetch(LOCAL, { headers: STREAM_HEADERS });
    startChannel().emit("chunk", { bytesBase64: toBase64("only") });
    startChannel().emit("end");
    startChannel().emit("chunk", { bytesBase64: toBase64("late") });
    expect(streamCalls("local_https_stream_stop")).toHaveLength(0);
    streamCalls("local_https_stream_start")[0].resolve({ streamId: 3, response: answer() });
    const response = await pending;
    expect(await readAll(response)).toBe("only");
    await response.body?.cancel().catch(() => undefined);
    await flush();
    expect(streamCalls("local_https_stream_stop").map((c) => c.args)).toEqual([{ streamId: 3 }]);
  });

  it("errors the body with the mapped error and stops the stream once", async () => {
    const pending = nativeFetch(LOCAL, { headers: STREAM_HEADERS });
    streamCalls("local_https_stream_start")[0].resolve({ streamId: 4, response: answer() });
    const response = await pending;
    startChannel().emit("error", { code: "TIMEOUT", message: "No data for 15 seconds." });
    const error = await response.arrayBuffer().catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "TimeoutError", message: "No data for 15 seconds." });
    await flush();
    expect(streamCalls("local_https_stream_stop")).toHaveLength(1);
  });

  describe("a reader that falls behind", () => {
    const slice = toBase64("x".repeat(65_536));
    const emitBytes = (bytes: number) => {
      for (let sent = 0; sent < bytes; sent += 65_536) startChannel().emit("chunk", { bytesBase64: slice });
    };

    it("errors the body once more than the limit waits unread, and stops the stream once", async () => {
      const pending = nativeFetch(LOCAL, { headers: STREAM_HEADERS });
      streamCalls("local_https_stream_start")[0].resolve({ streamId: 12, response: answer() });
      const response = await pending;
      emitBytes(STREAM_QUEUE_LIMIT_BYTES);
      // Up to the limit the bytes wait for the reader.
      await flush();
      expect(streamCalls("local_https_stream_stop")).toHaveLength(0);
      emitBytes(65_536);
      await flush();
      expect(streamCalls("local_https_stream_stop").map((c) => c.args)).toEqual([{ streamId: 12 }]);
      const error = await response.arrayBuffer().catch((e: unknown) => e);
      expect(error).toBeInstanceOf(TypeError);
      expect(error).toMatchObject({ message: STREAM_OVERFLOW_MESSAGE });
      // What came after the overflow is dropped, not queued.
      emitBytes(65_536);
      startChannel().emit("end");
      await flush();
      expect(streamCalls("local_https_stream_stop")).toHaveLength(1);
    });

    it("never overflows while the reader keeps up, however much passes", async () => {
      const pending = nativeFetch(LOCAL, { headers: STREAM_HEADERS });
      streamCalls("local_https_stream_start")[0].resolve({ streamId: 13, response: answer() });
      const reader = (await pending).body!.getReader();
      let read = 0;
      for (let round = 0; round < 4 * (STREAM_QUEUE_LIMIT_BYTES / 65_536); round += 1) {
        emitBytes(65_536);
        read += ((await reader.read()).value as Uint8Array).length;
      }
      expect(read).toBe(4 * STREAM_QUEUE_LIMIT_BYTES);
      expect(streamCalls("local_https_stream_stop")).toHaveLength(0);
    });
  });

  it("rejects at once when aborted during the start, and stops the stream once its id arrives", async () => {
    const abort = new AbortController();
    const pending = nativeFetch(LOCAL, { headers: STREAM_HEADERS, signal: abort.signal });
    abort.abort(new DOMException("Aborted", "AbortError"));
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(streamCalls("local_https_stream_stop")).toHaveLength(0);
    streamCalls("local_https_stream_start")[0].resolve({ streamId: 9, response: answer() });
    await flush();
    startChannel().emit("end");
    await flush();
    expect(streamCalls("local_https_stream_stop").map((c) => c.args)).toEqual([{ streamId: 9 }]);
  });

  it("sends one stop for a double cancel, and one for a cancel after an abort", async () => {
    const first = nativeFetch(LOCAL, { headers: STREAM_HEADERS });
    streamCalls("local_https_stream_start")[0].resolve({ streamId: 1, response: answer() });
    const body = (await first).body as ReadableStream<Uint8Array>;
    await body.cancel();
    await body.cancel();

    const abort = new AbortController();
    const second = nativeFetch(LOCAL, { headers: STREAM_HEADERS, signal: abort.signal });
    streamCalls("local_https_stream_start")[1].resolve({ streamId: 2, response: answer() });
    const secondBody = (await second).body as ReadableStream<Uint8Array>;
    abort.abort();
    await secondBody.cancel().catch(() => undefined);
    await flush();
    expect(streamCalls("local_https_stream_stop").map((c) => c.args)).toEqual([{ streamId: 1 }, { streamId: 2 }]);
  });

  it("sends no stop for a failed start and maps the rejection", async () => {
    host.auto.set("local_https_stream_start", () => {
      throw { code: "NETWORK", message: "Connection refused." };
    });
    await expect(nativeFetch(LOCAL, { headers: STREAM_HEADERS })).rejects.toMatchObject({
      name: "TypeError",
      message: "Connection refused.",
    });
    await flush();
    expect(streamCalls("local_https_stream_stop")).toHaveLength(0);
  });

  it.each([
    ["after the start answered", true],
    ["before the start answered", false],
  ])("errors the body and stops the stream once on a chunk that is no Base64, %s", async (_label, answeredFirst) => {
    const pending = nativeFetch(LOCAL, { headers: STREAM_HEADERS });
    const start = streamCalls("local_https_stream_start")[0];
    startChannel().emit("chunk", { bytesBase64: toBase64("ok") });
    if (answeredFirst) start.resolve({ streamId: 6, response: answer() });
    startChannel().emit("chunk", { bytesBase64: "not*base64" });
    startChannel().emit("chunk", { bytesBase64: toBase64("late") });
    startChannel().emit("end");
    if (!answeredFirst) start.resolve({ streamId: 6, response: answer() });
    const response = await pending;
    const error = await response.arrayBuffer().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect(error).toMatchObject({ message: MALFORMED_NATIVE_BODY_MESSAGE });
    await flush();
    expect(streamCalls("local_https_stream_stop").map((c) => c.args)).toEqual([{ streamId: 6 }]);
    expect((start.args.onEvent as { closed: boolean }).closed).toBe(true);
  });

  it("gives a 204 stream answer no body", async () => {
    host.auto.set("local_https_stream_start", () => ({ streamId: 5, response: answer({ status: 204 }) }));
    expect((await nativeFetch(LOCAL, { headers: STREAM_HEADERS })).body).toBeNull();
  });
});
