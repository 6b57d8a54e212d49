// The host's injected bridge script, run against a stand-in for the engine's
// message handler: how it reads the host's answer texts, large bytes included.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ControllerClient } from "./controllerClient";
import { TIMEOUT_MESSAGE, TransportError } from "./errors";
import { ANSWER_COPY_LIMIT_MS, ANSWER_COPY_TIMEOUT_MESSAGE } from "./nativeBridge";
import { advanceUntil, installPageBridge, parkedScheme, stubSlowScheme, type InjectedHost } from "./testSupport/pageBridge";

let nextAnswer = "";
// How the host's answer to a posted call (its JSON text) arrives: at once unless a test holds it back.
let reply = (_call: string): Promise<string> => Promise.resolve(nextAnswer);
let host: InjectedHost;

beforeAll(() => {
  host = installPageBridge((call) => reply(call));
});

const toBase64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

function answerWith(text: string): Promise<unknown> {
  nextAnswer = text;
  return host.invoke("local_https_request", { req: {} });
}

/**
 * For each test of the enclosing block, under fake timers: the host's scheme
 * serves the blocks in `parked` a part every `partMs()` (recording each
 * request in `asked`), and `client()` is a controller client of a controller
 * on the local network, so its calls go through the bridge.
 */
function slowSchemeForEachTest(partMs: () => number) {
  const parked = new Map<string, Uint8Array>();
  const asked: string[] = [];
  let client: ControllerClient;
  beforeEach(() => {
    stubSlowScheme(parked, asked, partMs);
    vi.useFakeTimers();
    client = new ControllerClient("https://10.42.0.1:8443");
    client.setAccessToken("session-token");
  });
  afterEach(() => {
    vi.useRealTimers();
    parked.clear();
    asked.length = 0;
    reply = () => Promise.resolve(nextAnswer);
  });
  return { parked, asked, client: () => client };
}

describe("answer texts with sections", () => {
  it("reads a plain JSON answer as before", async () => {
    await expect(answerWith('{"ok":true,"value":{"bodyBase64":"aGk=","n":1}}')).resolves.toEqual({ bodyBase64: "aGk=", n: 1 });
    await expect(answerWith('{"ok":false,"error":{"code":"TIMEOUT","message":"m"}}')).rejects.toEqual({ code: "TIMEOUT", message: "m" });
  });

  it("puts each section in place of its stand-in, as Base64 text and as bytes", async () => {
    const body = new Uint8Array(100_000).map((_, i) => (i * 31) & 0xff);
    const other = new Uint8Array([0, 255, 7]);
    const value = (await answerWith(
      `{"ok":true,"value":{"status":200,"bodyBase64":{"__kvBytes":0},"more":[{"b":{"__kvBytes":1}}]}}\n${toBase64(body)}\n${toBase64(other)}`,
    )) as { status: number; bodyBase64: string; more: { b: string }[] };
    expect(value.status).toBe(200);
    expect(value.bodyBase64).toBe(toBase64(body));
    expect(host.bytesOf(value, "bodyBase64")).toEqual(body);
    expect(value.more[0].b).toBe(toBase64(other));
    expect(host.bytesOf(value.more[0], "b")).toEqual(other);
    // The member serialises as the text it stands for.
    expect(JSON.parse(JSON.stringify(value)).bodyBase64).toBe(toBase64(body));
  });

  it("reads an empty last section as no bytes", async () => {
    const value = (await answerWith('{"ok":true,"value":{"bodyBase64":{"__kvBytes":0}}}\n')) as { bodyBase64: string };
    expect(value.bodyBase64).toBe("");
    expect(host.bytesOf(value, "bodyBase64")).toEqual(new Uint8Array(0));
  });

  it("gives no bytes for members that arrived as text or were changed since", async () => {
    const value = (await answerWith('{"ok":true,"value":{"bodyBase64":{"__kvBytes":0},"t":"aGk="}}\naGk=')) as Record<string, unknown>;
    expect(host.bytesOf(value, "t")).toBeUndefined();
    expect(host.bytesOf(null, "t")).toBeUndefined();
    value.bodyBase64 = "Zm9v";
    expect(host.bytesOf(value, "bodyBase64")).toBeUndefined();
  });

  it.each([
    ["a stand-in without its section", '{"ok":true,"value":{"b":{"__kvBytes":1}}}\naGk='],
    ["a section that is no Base64", '{"ok":true,"value":{"b":{"__kvBytes":0}}}\nnot*base64'],
  ])("rejects %s with a type error", async (_, text) => {
    await expect(answerWith(text)).rejects.toBeInstanceOf(TypeError);
  });
});

describe("answers with parked bytes", () => {
  // Parked blocks as the host's scheme serves them: each ticket once, a part at a time.
  const parked = new Map<string, Uint8Array>();
  const fetched: string[] = [];
  let serve = parkedScheme(parked);
  beforeAll(() => {
    vi.stubGlobal("fetch", async (url: URL | string, init?: RequestInit) => {
      const { asked, answer } = serve(String(url), init);
      fetched.push(asked);
      return answer();
    });
  });
  afterEach(() => {
    parked.clear();
    fetched.length = 0;
    serve = parkedScheme(parked);
  });

  const body = new Uint8Array(70_000).map((_, i) => (i * 7 + (i >> 8)) & 0xff);

  it("fetches each parked block before the call resolves, as bytes and as Base64 text", async () => {
    const other = new Uint8Array([9, 0, 255]);
    parked.set("t0", body);
    parked.set("t1", other);
    const value = (await answerWith(
      `{"ok":true,"value":{"status":200,"bodyBase64":{"__kvParked":"t0"},"more":[{"b":{"__kvParked":"t1"}}],"s":{"__kvBytes":0}}}\n${toBase64(new Uint8Array([1, 2]))}`,
    )) as { status: number; bodyBase64: string; more: { b: string }[]; s: string };
    // A part per request, each from where the last one ended, all from the
    // one address: the engine keeps a little of every distinct address.
    expect(fetched.sort()).toEqual([
      "/.kv-bytes/ t0@0",
      "/.kv-bytes/ t0@32768",
      "/.kv-bytes/ t0@65536",
      "/.kv-bytes/ t1@0",
    ]);
    expect(parked.size).toBe(0);
    expect(host.bytesOf(value, "bodyBase64")).toEqual(body);
    expect(host.bytesOf(value.more[0], "b")).toEqual(other);
    expect(value.bodyBase64).toBe(toBase64(body));
    expect(value.bodyBase64).toBe(toBase64(body)); // the same text on every read
    expect(value.more[0].b).toBe(toBase64(other));
    expect(host.bytesOf(value, "s")).toEqual(new Uint8Array([1, 2]));
    expect(JSON.parse(JSON.stringify(value))).toEqual({
      status: 200,
      bodyBase64: toBase64(body),
      more: [{ b: toBase64(other) }],
      s: "AQI=",
    });
  });

  it("reads parked bytes without a section line, and encodes without the engine's toBase64", async () => {
    parked.set("t0", body);
    const own = Object.getOwnPropertyDescriptor(Uint8Array.prototype, "toBase64");
    // @ts-expect-error: removed to take the fallback path
    delete Uint8Array.prototype.toBase64;
    try {
      const value = (await answerWith('{"ok":true,"value":{"bodyBase64":{"__kvParked":"t0"}}}')) as { bodyBase64: string };
      expect(value.bodyBase64).toBe(toBase64(body));
    } finally {
      if (own) Object.defineProperty(Uint8Array.prototype, "toBase64", own);
    }
  });

  it("gives no bytes once the member was overwritten", async () => {
    parked.set("t0", body);
    const value = (await answerWith('{"ok":true,"value":{"bodyBase64":{"__kvParked":"t0"}}}')) as Record<string, unknown>;
    expect(host.bytesOf(value, "bodyBase64")).toEqual(body);
    value.bodyBase64 = "Zm9v";
    expect(value.bodyBase64).toBe("Zm9v");
    expect(host.bytesOf(value, "bodyBase64")).toBeUndefined();
    // A copy carries the text, not the bytes.
    parked.set("t1", body);
    const again = (await answerWith('{"ok":true,"value":{"bodyBase64":{"__kvParked":"t1"}}}')) as Record<string, unknown>;
    const copy = { ...again };
    expect(copy.bodyBase64).toBe(toBase64(body));
    expect(host.bytesOf(copy, "bodyBase64")).toBeUndefined();
  });

  it("joins a block of whole parts, and one that fits one part", async () => {
    for (const length of [3 * 32_768, 32_768, 1]) {
      parked.set("t0", body.subarray(0, length));
      const value = (await answerWith('{"ok":true,"value":{"bodyBase64":{"__kvParked":"t0"}}}')) as Record<string, unknown>;
      expect(host.bytesOf(value, "bodyBase64")).toEqual(body.subarray(0, length));
    }
  });

  it("rejects the call with a malformed-body error when a block cannot be fetched", async () => {
    parked.set("t0", body);
    const call = answerWith('{"ok":true,"value":{"a":{"__kvParked":"t0"},"b":{"__kvParked":"gone"}}}');
    await expect(call).rejects.toThrow(new TypeError("The native transport sent a malformed body."));
  });

  it.each([
    ["without the count of what follows", () => new Response(new Uint8Array(4))],
    ["with a count that is no number", () => new Response(new Uint8Array(4), { headers: { "Kv-Parked-Left": "many" } })],
    ["empty while more should follow", () => new Response(new Uint8Array(0), { headers: { "Kv-Parked-Left": "4" } })],
  ])("rejects the call with a malformed-body error for a part %s", async (_, part) => {
    const own = serve;
    serve = (address, init) => ({ ...own(address, init), answer: part });
    await expect(answerWith('{"ok":true,"value":{"a":{"__kvParked":"t0"}}}')).rejects.toThrow(
      new TypeError("The native transport sent a malformed body."),
    );
  });

  it("rejects the call when a later part disagrees with the first on the block's length", async () => {
    parked.set("t0", body);
    const own = serve;
    serve = (address, init) => {
      const asked = own(address, init);
      if (asked.from === 0) return asked;
      return { ...asked, answer: () => new Response(new Uint8Array(10), { headers: { "Kv-Parked-Left": "0" } }) };
    };
    await expect(answerWith('{"ok":true,"value":{"a":{"__kvParked":"t0"}}}')).rejects.toThrow(
      new TypeError("The native transport sent a malformed body."),
    );
  });

  it("leaves look-alikes that are not stand-ins as they are", async () => {
    const value = await answerWith(
      '{"ok":true,"value":{"a":{"__kvParked":1},"b":{"__kvParked":"x","y":2},"c":"\\"__kvParked\\":"}}',
    );
    expect(value).toEqual({ a: { __kvParked: 1 }, b: { __kvParked: "x", y: 2 }, c: '"__kvParked":' });
    expect(fetched).toEqual([]);
  });
});

describe("an answer the page gives up on", () => {
  let partMs = 0;
  const { parked, asked } = slowSchemeForEachTest(() => partMs);
  beforeEach(() => {
    partMs = 1_000;
  });

  const body = new Uint8Array(4 * 32_768).map((_, i) => (i * 11) & 0xff);
  const twoBlocks = '{"ok":true,"value":{"a":{"__kvParked":"t0"},"b":{"__kvParked":"t1"}}}';
  const gets = () => asked.filter((line) => line.startsWith("GET"));

  it("tells when the host's answer arrives, before any part is fetched", async () => {
    parked.set("t0", body);
    parked.set("t1", body);
    nextAnswer = twoBlocks;
    let fetchedAtReply = -1;
    const call = host.invoke("local_https_request", { req: {} }, { onReply: () => (fetchedAtReply = asked.length) });
    await vi.advanceTimersByTimeAsync(10_000);
    await expect(call).resolves.toBeDefined();
    expect(fetchedAtReply).toBe(0);
    expect(gets()).toHaveLength(8);
  });

  it("once given up on while its parts arrive, fetches no further part, has the host drop every block and rejects with the caller's reason", async () => {
    parked.set("t0", body);
    parked.set("t1", body);
    nextAnswer = twoBlocks;
    const caller = new AbortController();
    const call = host.invoke("local_https_request", { req: {} }, { signal: caller.signal });
    const failure = call.catch((error: unknown) => error);
    // Each block's first part is in, its second on its way.
    await advanceUntil(() => gets().length === 4);
    expect(gets().sort()).toEqual(["GET t0@0", "GET t0@32768", "GET t1@0", "GET t1@32768"]);
    caller.abort(new Error("the caller gave up"));
    const fetchedBefore = gets().length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await failure).toEqual(new Error("the caller gave up"));
    expect(gets()).toHaveLength(fetchedBefore);
    expect(asked.filter((line) => line.startsWith("DELETE")).sort()).toEqual(["DELETE t0", "DELETE t1"]);
    expect(parked.size).toBe(0);
  });

  it("given up on before the host's answer arrives, fetches none of it and has the host drop every block", async () => {
    parked.set("t0", body);
    parked.set("t1", body);
    let answerArrives!: (text: string) => void;
    reply = () => new Promise((resolve) => (answerArrives = resolve));
    const caller = new AbortController();
    const call = host.invoke("local_https_request", { req: {} }, { signal: caller.signal });
    const failure = call.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(0);
    caller.abort(new Error("the caller gave up"));
    answerArrives(twoBlocks);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await failure).toEqual(new Error("the caller gave up"));
    expect(gets()).toEqual([]);
    expect(asked.sort()).toEqual(["DELETE t0", "DELETE t1"]);
  });

  it("a block that cannot be fetched stops the others and has the host drop them", async () => {
    parked.set("t0", body);
    nextAnswer = '{"ok":true,"value":{"a":{"__kvParked":"t0"},"b":{"__kvParked":"gone"}}}';
    const failure = host.invoke("local_https_request", { req: {} }).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await failure).toEqual(new TypeError("The native transport sent a malformed body."));
    expect(gets()).toEqual(["GET t0@0", "GET gone@0"]);
    expect(asked.filter((line) => line.startsWith("DELETE")).sort()).toEqual(["DELETE gone", "DELETE t0"]);
    expect(parked.size).toBe(0);
  });
});

describe("a controller call through the bridge: the time-out counts the controller, not the page's copy", () => {
  // The host holds the controller's answer after `replyMs`; the page then
  // takes in its parked body a part every `partMs`.
  let partMs = 0;
  const { parked, asked, client } = slowSchemeForEachTest(() => partMs);
  const sensors = new TextEncoder().encode(JSON.stringify({ items: Array.from({ length: 6_000 }, (_, i) => ({ id: `s${i}`, v: i })) }));

  /** The host's answer to the sensors request, its body parked, arriving after `replyMs`. */
  function hostAnswersAfter(replyMs: number) {
    parked.set("sensors", sensors);
    const text = JSON.stringify({
      ok: true,
      value: {
        status: 200,
        statusText: "OK",
        headers: [["content-type", "application/json"]],
        bodyBase64: { __kvParked: "sensors" },
        url: "https://10.42.0.1:8443/api/v1/sensors",
      },
    });
    reply = () => new Promise((resolve) => setTimeout(() => resolve(text), replyMs));
  }

  it("an answer the host holds within the limit is shown, however long the page's copy of it takes", async () => {
    const parts = Math.ceil(sensors.length / 32_768);
    expect(parts).toBeGreaterThan(4);
    hostAnswersAfter(9_000);
    partMs = 2_000;
    const call = client().request("GET", "/api/v1/sensors").catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(9_000 + parts * 2_000 + 1);
    expect(await call).toEqual(JSON.parse(new TextDecoder().decode(sensors)));
    expect(asked.filter((line) => line.startsWith("GET"))).toHaveLength(parts);
  });

  it("a controller that does not answer within the limit still times out, and its late answer is never copied", async () => {
    hostAnswersAfter(15_000);
    const call = client().request("GET", "/api/v1/sensors").catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await call).toEqual(new TransportError(0, "TIMEOUT", TIMEOUT_MESSAGE));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(asked).toEqual(["DELETE sensors"]);
  });

  it("a copy past its own limit fails with its own text, fetches nothing more and lets the host drop the rest", async () => {
    hostAnswersAfter(1_000);
    partMs = 20_000;
    const call = client().request("GET", "/api/v1/sensors").catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(1_000 + ANSWER_COPY_LIMIT_MS);
    expect(await call).toEqual(new TransportError(0, "ANSWER_COPY_TIMEOUT", ANSWER_COPY_TIMEOUT_MESSAGE));
    const fetched = asked.filter((line) => line.startsWith("GET")).length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(asked.filter((line) => line.startsWith("GET"))).toHaveLength(fetched);
    expect(asked).toContain("DELETE sensors");
    expect(parked.size).toBe(0);
  });
});

describe("the dashboard's round through the bridge", () => {
  // The host answers the round's requests after a second; two of them carry
  // a large body it parked, which the page takes in a part every 5 s. After
  // 3 s, while those are copied, the active preset's request fails, or the
  // caller gives the round up.
  const { parked, asked, client } = slowSchemeForEachTest(() => 5_000);
  const large = new TextEncoder().encode(JSON.stringify(Array.from({ length: 8_000 }, (_, i) => ({ sensorId: `probe_${i}` }))));

  const answer = (url: string, status: number, body: unknown) =>
    JSON.stringify({ ok: true, value: { status, statusText: "", headers: [["content-type", "application/json"]], bodyBase64: body, url } });
  const inline = (value: unknown) => Buffer.from(JSON.stringify(value)).toString("base64");
  const answers: Record<string, (url: string) => [number, string]> = {
    "/api/v1/system/state": (url) => [1_000, answer(url, 200, inline({ safetyLevel: "NORMAL", automationLocked: false, reasons: [] }))],
    "/api/v1/alerts/active": (url) => [1_000, answer(url, 200, inline([]))],
    "/api/v1/sensors/current": (url) => (parked.set("readings", large), [1_000, answer(url, 200, { __kvParked: "readings" })]),
    "/api/v1/presets": (url) => (parked.set("presets", large), [1_000, answer(url, 200, { __kvParked: "presets" })]),
  };
  const presetsDown = (url: string): [number, string] => [3_000, answer(url, 503, inline({ code: "PRESETS_DOWN", detail: "The preset store is busy." }))];
  const noActivePreset = (url: string): [number, string] => [1_000, answer(url, 200, inline({ activePresetId: null }))];

  it.each([
    ["one request of the round fails", presetsDown, null, new TransportError(503, "PRESETS_DOWN", "The preset store is busy.")],
    ["the caller gives up", noActivePreset, new Error("no screen shows the dashboard"), new Error("no screen shows the dashboard")],
  ])("once %s, fetches no further part of the others' answers and has the host drop each block", async (_, active, callerReason, failure) => {
    expect(Math.ceil(large.length / 32_768)).toBeGreaterThanOrEqual(4);
    reply = (call) => {
      const { url } = (JSON.parse(call) as { args: { req: { url: string } } }).args.req;
      const path = new URL(url).pathname;
      const [afterMs, text] = path === "/api/v1/presets/active" ? active(url) : answers[path](url);
      return new Promise((resolve) => setTimeout(() => resolve(text), afterMs));
    };
    const caller = new AbortController();
    const round = client().getDashboard(caller.signal).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(3_000);
    if (callerReason) caller.abort(callerReason);
    expect(await round).toEqual(failure);
    const gets = () => asked.filter((line) => line.startsWith("GET"));
    // Each block's first part was on its way when the round ended.
    expect(gets().sort()).toEqual(["GET presets@0", "GET readings@0"]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(gets()).toHaveLength(2);
    expect(asked.filter((line) => line.startsWith("DELETE")).sort()).toEqual(["DELETE presets", "DELETE readings"]);
    expect(parked.size).toBe(0);
  });
});

describe("channel batches with a block of bytes", () => {
  interface BatchHost {
    Channel: new (listener?: (message: unknown) => void) => { assignId(): Promise<number>; close(): void };
    deliverBatch(batch: string, ticket?: string, blockText?: string): Promise<void> | undefined;
  }
  const bridge = () => host as unknown as BatchHost;

  // Parked blocks whose fetches answer only when the test lets them.
  const blocks = new Map<string, Uint8Array>();
  const held = new Map<string, () => void>();
  const fetched: string[] = [];
  const serve = parkedScheme(blocks, 1 << 20);
  beforeAll(() => {
    vi.stubGlobal("fetch", async (url: URL | string, init?: RequestInit) => {
      const { ticket, answer } = serve(String(url), init);
      fetched.push(ticket);
      if (ticket.startsWith("slow")) await new Promise<void>((resolve) => held.set(ticket, resolve));
      return answer();
    });
  });
  afterEach(() => {
    blocks.clear();
    held.clear();
    fetched.length = 0;
  });

  async function listening() {
    const received: { message: Record<string, unknown>; bytes?: Uint8Array; text?: unknown }[] = [];
    const channel = new (bridge().Channel)((message) => {
      const m = message as Record<string, unknown>;
      const data = m.data as Record<string, unknown> | undefined;
      received.push({ message: m, bytes: data && host.bytesOf(data, "bytesBase64"), text: data?.bytesBase64 });
    });
    nextAnswer = '{"ok":true,"value":1}';
    const id = await channel.assignId();
    return { id, received, channel };
  }

  const chunk = (id: number, offset: number, length: number, start: number) =>
    `[${id},{"event":"chunk","data":{"bytesBase64":{"__kvBlock":[${offset},${length}]}}},${start}]`;
  const numbered = (length: number, seed: number) => new Uint8Array(length).map((_, i) => (i * seed + (i >> 8)) & 0xff);
  const flush = () => new Promise((resolve) => setTimeout(resolve));

  it("delivers batches in order while an earlier block is still fetched, each chunk its exact bytes", async () => {
    const { id, received, channel } = await listening();
    const first = numbered(40_000, 7);
    const second = numbered(30_001, 13);
    // Two chunks slicing one block, then a batch whose block is at hand, then one without bytes.
    blocks.set("slow1", first);
    blocks.set("fast2", second);
    const a = bridge().deliverBatch(`[${chunk(id, 0, 25_000, 0)},${chunk(id, 0, 15_000, 25_000)}]`, "slow1");
    const b = bridge().deliverBatch(`[${chunk(id, 0, second.length, 0)}]`, "fast2");
    const c = bridge().deliverBatch(`[[${id},{"event":"end"}]]`, "");
    expect(fetched).toEqual(["slow1", "fast2"]); // both fetches start at once, one per batch
    await flush();
    expect(received).toEqual([]);
    held.get("slow1")!();
    await Promise.all([a, b, c]);
    expect(received.map((r) => r.message.event)).toEqual(["chunk", "chunk", "chunk", "end"]);
    expect(received[0].bytes).toEqual(first.subarray(0, 25_000));
    expect(received[1].bytes).toEqual(first.subarray(25_000));
    expect(received[2].bytes).toEqual(second);
    expect(received[1].text).toBe(toBase64(first.subarray(25_000)));
    expect(JSON.parse(JSON.stringify(received[2].message))).toEqual({ event: "chunk", data: { bytesBase64: toBase64(second) } });
    channel.close();
  });

  it("delivers a batch without bytes at once when nothing is pending, and one whose bytes arrived as text", async () => {
    const { id, received, channel } = await listening();
    expect(bridge().deliverBatch(`[[${id},{"event":"reading","v":1}]]`, "")).toBeUndefined();
    expect(received.map((r) => r.message)).toEqual([{ event: "reading", v: 1 }]);
    const bytes = numbered(100, 3);
    await bridge().deliverBatch(`[${chunk(id, 0, 100, 0)}]`, "", toBase64(bytes));
    expect(received[1].bytes).toEqual(bytes);
    expect(fetched).toEqual([]);
    channel.close();
  });

  it("rejects a batch whose block cannot be fetched, still delivering its messages without bytes and later batches", async () => {
    const { id, received, channel } = await listening();
    blocks.set("fast2", numbered(10, 5));
    const lost = bridge().deliverBatch(`[${chunk(id, 0, 10, 0)},[${id},{"event":"end"}]]`, "gone");
    const later = bridge().deliverBatch(`[${chunk(id, 0, 10, 0)}]`, "fast2");
    await expect(lost).rejects.toThrow(new TypeError("The native transport sent a malformed body."));
    await later;
    expect(received.map((r) => r.message.event)).toEqual(["end", "chunk"]);
    expect(received[1].bytes).toEqual(numbered(10, 5));
    channel.close();
  });

  it("drops only a message whose slice lies outside its block", async () => {
    const { id, received, channel } = await listening();
    blocks.set("fast1", numbered(10, 5));
    // The bridge reports the fault on a later turn; caught here instead.
    const reported: (() => void)[] = [];
    const later = vi.spyOn(globalThis, "setTimeout").mockImplementation(((report: () => void) => {
      reported.push(report);
      return 0;
    }) as unknown as typeof setTimeout);
    try {
      await bridge().deliverBatch(`[${chunk(id, 4, 7, 0)},${chunk(id, 2, 3, 5)},${chunk(id, 0, 4, 6)}]`, "fast1");
    } finally {
      later.mockRestore();
    }
    expect(received.map((r) => r.bytes)).toEqual([numbered(10, 5).subarray(5 + 2, 5 + 2 + 3), numbered(10, 5).subarray(6, 10)]);
    expect(reported).toHaveLength(1);
    expect(reported[0]).toThrow(new TypeError("The native host sent a malformed message."));
    channel.close();
  });
});
