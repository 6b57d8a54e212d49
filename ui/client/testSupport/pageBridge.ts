// The host's injected bridge script, run in the test's window against a
// stand-in for the engine's message handler, and stand-ins for the host's
// scheme that serves an answer's parked bytes a part at a time.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { expect, vi } from "vitest";

export interface InjectedHost {
  invoke(name: string, args?: unknown, options?: { signal?: AbortSignal; onReply?: () => void }): Promise<unknown>;
  bytesOf(holder: unknown, key: string): Uint8Array | undefined;
}

/**
 * Runs the host's bridge script as the engine would at page start, its
 * message handler answering each posted call (the call's JSON text) with
 * what `reply` gives. Returns the host object the script set up.
 */
export function installPageBridge(reply: (call: string) => Promise<string>): InjectedHost {
  const source = readFileSync(resolve(import.meta.dirname, "../../../src/platform/linux/page_bridge.js"), "utf8");
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { kestrelvane: { postMessage: (call: string) => reply(call) } },
  };
  new Function(`${source}("token");`)();
  return (window as unknown as { kestrelvaneHost: InjectedHost }).kestrelvaneHost;
}

/**
 * The host's scheme as it serves parked blocks: a part per request, at most
 * `partBytes` from the query's `from`, each answer telling how many bytes
 * follow its part. Each part is served once, in order: a `from` other than
 * where the last part ended is not found. A block leaves with its last part.
 * Answers the ticket asked for too.
 */
export function parkedScheme(blocks: Map<string, Uint8Array>, partBytes = 32_768) {
  const served = new Map<string, { bytes: Uint8Array; at: number }>();
  return (address: string, init?: RequestInit): { ticket: string; from: number; asked: string; answer: () => Response } => {
    const url = new URL(address);
    const headers = new Headers(init?.headers);
    const ticket = headers.get("Kv-Parked-Ticket") ?? "";
    const from = Number(headers.get("Kv-Parked-From") ?? 0);
    // What was asked for: the address, and the block and part its headers name.
    const asked = `${url.pathname}${url.search} ${ticket}@${from}`;
    const answer = () => {
      const bytes = url.pathname + url.search === "/.kv-bytes/" ? blocks.get(ticket) : undefined;
      const progress = served.get(ticket);
      const at = progress && progress.bytes === bytes ? progress.at : 0;
      if (!bytes || from !== at) return new Response("no such bytes", { status: 404 });
      const part = bytes.slice(from, from + partBytes);
      const left = bytes.length - from - part.length;
      served.set(ticket, { bytes, at: from + part.length });
      if (left === 0) blocks.delete(ticket);
      return new Response(part.buffer, { headers: { "Kv-Parked-Left": String(left) } });
    };
    return { ticket, from, asked, answer };
  };
}

/**
 * Stands in for the host's scheme as the page's fetch meets it, each part
 * taking `partMs()` of the page's clock to arrive (an aborted fetch rejects
 * at once, as the engine's does; an unknown ticket's 404 comes at once); a
 * DELETE drops the block, as the host does. Records what was asked for: "GET ticket@from", "DELETE ticket".
 */
export function stubSlowScheme(parked: Map<string, Uint8Array>, asked: string[], partMs: () => number) {
  const serve = parkedScheme(parked);
  vi.stubGlobal("fetch", async (url: URL | string, init?: RequestInit) => {
    const { ticket, from, answer } = serve(String(url), init);
    if (init?.method === "DELETE") {
      asked.push(`DELETE ${ticket}`);
      parked.delete(ticket);
      return new Response(null, { status: 204 });
    }
    asked.push(`GET ${ticket}@${from}`);
    // No bytes to send: the host says so at once.
    if (!parked.has(ticket)) return answer();
    const signal = init?.signal;
    await new Promise<void>((resolve, reject) => {
      const arrived = setTimeout(resolve, partMs());
      signal?.addEventListener("abort", () => {
        clearTimeout(arrived);
        reject(signal.reason);
      });
    });
    return answer();
  });
}

/** Moves the fake clock on in small steps until `done` holds (a part's fetch settles over several turns). */
export async function advanceUntil(done: () => boolean) {
  for (let step = 0; step < 1_000 && !done(); step++) await vi.advanceTimersByTimeAsync(50);
  expect(done()).toBe(true);
}
