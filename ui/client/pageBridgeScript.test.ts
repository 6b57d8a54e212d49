// The host's injected bridge script, run against a stand-in for the engine's
// message handler: how it reads the host's answer texts, large bytes included.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

interface InjectedHost {
  invoke(name: string, args?: unknown): Promise<unknown>;
  bytesOf(holder: unknown, key: string): Uint8Array | undefined;
}

let nextAnswer = "";
let host: InjectedHost;

beforeAll(() => {
  const source = readFileSync(resolve(import.meta.dirname, "../../src/platform/linux/page_bridge.js"), "utf8");
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { kestrelvane: { postMessage: () => Promise.resolve(nextAnswer) } },
  };
  new Function(`${source}("token");`)();
  host = (window as unknown as { kestrelvaneHost: InjectedHost }).kestrelvaneHost;
});

const toBase64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

function answerWith(text: string): Promise<unknown> {
  nextAnswer = text;
  return host.invoke("local_https_request", { req: {} });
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
  // Parked blocks as the host's scheme serves them: each ticket once.
  const parked = new Map<string, Uint8Array>();
  const fetched: string[] = [];
  beforeAll(() => {
    vi.stubGlobal("fetch", async (url: URL | string) => {
      const address = String(url);
      fetched.push(address);
      const ticket = decodeURIComponent(address.slice(address.lastIndexOf("/") + 1));
      const bytes = parked.get(ticket);
      parked.delete(ticket);
      return bytes ? new Response(bytes.slice().buffer) : new Response("no such bytes", { status: 404 });
    });
  });
  afterEach(() => {
    parked.clear();
    fetched.length = 0;
  });

  const body = new Uint8Array(70_000).map((_, i) => (i * 7 + (i >> 8)) & 0xff);

  it("fetches each parked block before the call resolves, as bytes and as Base64 text", async () => {
    const other = new Uint8Array([9, 0, 255]);
    parked.set("t0", body);
    parked.set("t1", other);
    const value = (await answerWith(
      `{"ok":true,"value":{"status":200,"bodyBase64":{"__kvParked":"t0"},"more":[{"b":{"__kvParked":"t1"}}],"s":{"__kvBytes":0}}}\n${toBase64(new Uint8Array([1, 2]))}`,
    )) as { status: number; bodyBase64: string; more: { b: string }[]; s: string };
    expect(fetched.map((address) => new URL(address).pathname)).toEqual(["/.kv-bytes/t0", "/.kv-bytes/t1"]);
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

  it("rejects the call with a malformed-body error when a block cannot be fetched", async () => {
    parked.set("t0", body);
    const call = answerWith('{"ok":true,"value":{"a":{"__kvParked":"t0"},"b":{"__kvParked":"gone"}}}');
    await expect(call).rejects.toThrow(new TypeError("The native transport sent a malformed body."));
  });

  it("leaves look-alikes that are not stand-ins as they are", async () => {
    const value = await answerWith(
      '{"ok":true,"value":{"a":{"__kvParked":1},"b":{"__kvParked":"x","y":2},"c":"\\"__kvParked\\":"}}',
    );
    expect(value).toEqual({ a: { __kvParked: 1 }, b: { __kvParked: "x", y: 2 }, c: '"__kvParked":' });
    expect(fetched).toEqual([]);
  });
});
