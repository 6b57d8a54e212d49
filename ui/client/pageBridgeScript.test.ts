// The host's injected bridge script, run against a stand-in for the engine's
// message handler: how it reads the host's answer texts, large bytes included.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";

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
