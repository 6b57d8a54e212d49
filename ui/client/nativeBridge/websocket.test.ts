import { describe, expect, it } from "vitest";
import { fakeHostForEachTest } from "../testSupport/bridgeFixtures";
import { flush } from "../testSupport/fakeHost";
import { nativeWebSocket, type BridgedSocket } from "./websocket";

const host = fakeHostForEachTest();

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
