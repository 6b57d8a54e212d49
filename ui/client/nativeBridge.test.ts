import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  LocalTlsTransportError,
  MALFORMED_NATIVE_BODY_MESSAGE,
  STREAM_OVERFLOW_MESSAGE,
  STREAM_QUEUE_LIMIT_BYTES,
  base64ToBytes,
  mapNativeError,
  nativeFetch,
  nativeWebSocket,
  raceAbort,
  responseBytes,
  shouldUseNativeBridge,
  type BridgedSocket,
  type LocalHttpResponse,
} from "./nativeBridge";
import { installFakeHost, flush, toBase64, type FakeHost } from "./testSupport/fakeHost";

function answer(partial: Partial<LocalHttpResponse> = {}): LocalHttpResponse {
  return { status: 200, statusText: "OK", headers: [], bodyBase64: "", url: "", ...partial };
}

const LOCAL = "https://10.42.0.1:8443/api/v1/system/state";
const STREAM_HEADERS = { Accept: "Multipart/X-Mixed-Replace; boundary=frame" };

describe("outside the native shell", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("hands every call to the web view's own fetch and WebSocket, whatever the URL", async () => {
    const fetchStub = vi.fn(async () => new Response("x"));
    const sockets: string[] = [];
    vi.stubGlobal("fetch", fetchStub);
    vi.stubGlobal(
      "WebSocket",
      class {
        constructor(url: string) {
          sockets.push(url);
        }
      },
    );
    const init = { method: "POST", body: "{}" };
    await nativeFetch(LOCAL, init);
    expect(fetchStub).toHaveBeenCalledWith(LOCAL, init);
    nativeWebSocket("wss://10.42.0.1:8443/ws/v1/events");
    expect(sockets).toEqual(["wss://10.42.0.1:8443/ws/v1/events"]);
    expect(shouldUseNativeBridge(LOCAL)).toBe(false);
  });
});

describe("inside the native shell", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });
  afterEach(() => {
    host.uninstall();
    vi.unstubAllGlobals();
  });

  it.each([
    ["http://localhost:8080/api", false],
    ["https://controller.kestrelvane.example/api", false],
    ["not a url", false],
    ["ws://192.168.1.2/ws", false],
    ["https://10.42.0.1:8443/api/v1/system/state", true],
    ["wss://192.168.100.155:8443/ws/v1/events", true],
    ["wss://kestrelvane-hub.local/ws/v1/events", true],
    ["https://127.0.0.1:9443/x", true],
    ["https://[::1]:9443/x", true],
  ])("routes %s over the native transport: %s", (url, native) => {
    expect(shouldUseNativeBridge(url)).toBe(native);
  });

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

  describe("base64ToBytes", () => {
    const decoded = (text: unknown) => Array.from(base64ToBytes(text));
    it.each<[string, unknown, number[] | null]>([
      ["nothing", undefined, []],
      ["null", null, []],
      ["an empty text", "", []],
      ["padded text", "AP+A", [0, 255, 128]],
      ["one byte with padding", "/w==", [255]],
      ["one byte without padding", "/w", [255]],
      ["a character outside the alphabet", "AP*A", null],
      ["the URL-safe alphabet", "AP-_", null],
      ["a lone trailing character", "AAAAA", null],
      ["padding inside", "A=AA", null],
      ["a number", 42, null],
    ])("%s", (_name, text, bytes) => {
      if (bytes === null) expect(() => base64ToBytes(text)).toThrow(new TypeError(MALFORMED_NATIVE_BODY_MESSAGE));
      else expect(decoded(text)).toEqual(bytes);
    });

    it("uses the engine's own decoder where there is one, with the same failure", () => {
      const decoder = vi.fn((text: string) => {
        if (text === "bad") throw new SyntaxError("not base64");
        return new Uint8Array([1, 2, 3]);
      });
      Object.defineProperty(Uint8Array, "fromBase64", { value: decoder, configurable: true, writable: true });
      try {
        expect(decoded("AQID")).toEqual([1, 2, 3]);
        expect(() => base64ToBytes("bad")).toThrow(new TypeError(MALFORMED_NATIVE_BODY_MESSAGE));
        expect(decoder.mock.calls.map(([text]) => text)).toEqual(["AQID", "bad"]);
      } finally {
        delete (Uint8Array as { fromBase64?: unknown }).fromBase64;
      }
    });

    it("decodes every byte value, in every position of a group", () => {
      const bytes = Uint8Array.from({ length: 3 * 256 + 2 }, (_v, i) => (i * 7) & 0xff);
      expect(decoded(toBase64(bytes))).toEqual(Array.from(bytes));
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

  describe("sockets", () => {
    const WS_URL = "wss://10.42.0.1:8443/ws/v1/events?ticket=t";

    function open(): { socket: BridgedSocket; log: string[]; emit: (e: string, d?: unknown) => void } {
      const socket = nativeWebSocket(WS_URL) as BridgedSocket;
      const log: string[] = [];
      socket.onopen = (event) => log.push(`open:${event.type}`);
      socket.onmessage = (event) => log.push(`text:${event.data}`);
      socket.onerror = (event) => log.push(`error:${event.type}`);
      socket.onclose = (event) => log.push(`close:${event.code}:${event.reason}`);
      const channel = host.callsNamed("local_ws_connect").at(-1)?.args.onEvent as { emit: (e: string, d?: unknown) => void };
      return { socket, log, emit: (e, d) => channel.emit(e, d) };
    }
    const connect = () => host.callsNamed("local_ws_connect").at(-1)!;
    const sent = () => host.callsNamed("local_ws_send").map((call) => call.args);

    it("connects with the URL and a channel", () => {
      open();
      expect(connect().args.url).toBe(WS_URL);
      expect(connect().args.onEvent).toHaveProperty("toJSON");
    });

    it.each([
      ["open before the id", true],
      ["the id before open", false],
    ])("sends texts queued before %s in order once both are known", async (_label, openFirst) => {
      const { socket, log, emit } = open();
      socket.send("one");
      if (openFirst) {
        emit("open");
        socket.send("two");
        expect(sent()).toEqual([]);
        connect().resolve(11);
      } else {
        socket.send("two");
        connect().resolve(11);
        await flush();
        expect(sent()).toEqual([]);
        emit("open");
      }
      await flush();
      // One send at a time: the second leaves once the first is answered.
      expect(sent()).toEqual([{ wsId: 11, message: "one" }]);
      host.callsNamed("local_ws_send")[0].resolve(null);
      await flush();
      expect(sent()).toEqual([
        { wsId: 11, message: "one" },
        { wsId: 11, message: "two" },
      ]);
      host.callsNamed("local_ws_send")[1].resolve(null);
      await flush();
      socket.send("three");
      expect(sent().at(-1)).toEqual({ wsId: 11, message: "three" });
      expect(log).toEqual(["open:open"]);
    });

    it("keeps the page's order: each send waits for the previous answer, a failed one is reported and the rest go on", async () => {
      const { socket, log, emit } = open();
      connect().resolve(16);
      await flush();
      // Sent between the id and the open: waits for the open like the rest.
      socket.send("a");
      emit("open");
      socket.send("b");
      socket.send("c");
      const answerNext = async (outcome: "resolve" | "reject") => {
        const pendingCalls = host.callsNamed("local_ws_send");
        expect(pendingCalls.filter((call) => call.args.wsId === 16)).toHaveLength(pendingCalls.length);
        const last = pendingCalls.at(-1)!;
        if (outcome === "resolve") last.resolve(null);
        else last.reject("busy");
        await flush();
      };
      expect(sent().map((args) => args.message)).toEqual(["a"]);
      await answerNext("reject");
      expect(sent().map((args) => args.message)).toEqual(["a", "b"]);
      socket.send("d");
      await answerNext("resolve");
      expect(sent().map((args) => args.message)).toEqual(["a", "b", "c"]);
      await answerNext("resolve");
      expect(sent().map((args) => args.message)).toEqual(["a", "b", "c", "d"]);
      expect(log).toEqual(["open:open", "error:error"]);
    });

    it("sends nothing more after close, even with a send under way", async () => {
      const { socket, emit } = open();
      connect().resolve(17);
      await flush();
      emit("open");
      socket.send("first");
      socket.send("dropped");
      socket.close();
      host.callsNamed("local_ws_send")[0].resolve(null);
      await flush();
      expect(sent().map((args) => args.message)).toEqual(["first"]);
    });

    it("a throwing onopen still lets the queued texts go out", async () => {
      const { socket, emit } = open();
      socket.send("queued");
      connect().resolve(18);
      await flush();
      socket.onopen = () => {
        throw new Error("caller fault");
      };
      expect(() => emit("open")).toThrow("caller fault");
      expect(sent()).toEqual([{ wsId: 18, message: "queued" }]);
    });

    it("closes a socket whose id arrives after the page closed it, once, with no onclose and no sends", async () => {
      const { socket, log, emit } = open();
      socket.send("queued");
      socket.close();
      socket.close();
      emit("open");
      connect().resolve(12);
      await flush();
      expect(host.callsNamed("local_ws_close").map((call) => call.args)).toEqual([{ wsId: 12 }]);
      expect(sent()).toEqual([]);
      expect(log).toEqual([]);
    });

    it.each([
      ["UNAUTHORIZED", { code: "UNAUTHORIZED", message: "Upgrade refused." }, 4401],
      ["another code", { code: "TLS_UNTRUSTED", message: "Untrusted." }, 1006],
      ["a plain text", "failed", 1006],
    ])("reports a connect rejected with %s as error then close", async (_label, rejection, code) => {
      const { log } = open();
      connect().reject(rejection);
      await flush();
      expect(log).toEqual(["error:error", `close:${code}:`]);
    });

    it("reports a closed socket once, ignores it afterwards and releases its id once", async () => {
      const { socket, log, emit } = open();
      connect().resolve(13);
      emit("open");
      emit("text", { message: "hello" });
      emit("closed", { code: 1000, reason: "bye" });
      emit("text", { message: "late" });
      socket.send("late");
      socket.close();
      await flush();
      expect(log).toEqual(["open:open", "text:hello", "close:1000:bye"]);
      expect(sent()).toEqual([]);
      expect(host.callsNamed("local_ws_close").map((call) => call.args)).toEqual([{ wsId: 13 }]);
    });

    it("releases a socket that closed before its id arrived when the id comes", async () => {
      const { log, emit } = open();
      emit("open");
      emit("error", { code: "NETWORK", message: "WebSocket connection interrupted." });
      emit("closed", { code: 1006, reason: "Abnormal closure" });
      connect().resolve(14);
      await flush();
      expect(log).toEqual(["open:open", "error:error", "close:1006:Abnormal closure"]);
      expect(host.callsNamed("local_ws_close").map((call) => call.args)).toEqual([{ wsId: 14 }]);
    });

    it("joins a text the host sent in parts into one message, in order, and drops an unfinished one", async () => {
      const { log, emit } = open();
      connect().resolve(16);
      emit("open");
      emit("text", { message: "before" });
      emit("part", { message: "{\"a\":\"\u00e9" });
      emit("part", { message: "\u20ac" });
      expect(log).toEqual(["open:open", "text:before"]);
      emit("text", { message: "\"}" });
      emit("text", { message: "after" });
      emit("part", { message: "never finished" });
      emit("closed", { code: 1006, reason: "Abnormal closure" });
      await flush();
      expect(log).toEqual(["open:open", "text:before", 'text:{"a":"\u00e9\u20ac"}', "text:after", "close:1006:Abnormal closure"]);
    });

    it("drops the parts of a text that an error cut short", async () => {
      const { log, emit } = open();
      connect().resolve(17);
      emit("open");
      emit("part", { message: "lost" });
      emit("error", { code: "NETWORK", message: "WebSocket write failed." });
      emit("text", { message: "whole" });
      await flush();
      expect(log).toEqual(["open:open", "error:error", "text:whole"]);
    });

    it("reports a failed send as an error", async () => {
      const { socket, log, emit } = open();
      connect().resolve(15);
      emit("open");
      await flush();
      socket.send("x");
      host.callsNamed("local_ws_send")[0].reject("Socket 15 is closed.");
      await flush();
      expect(log).toEqual(["open:open", "error:error"]);
    });
  });
});
