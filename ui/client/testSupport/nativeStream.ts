// A stand-in for the native HTTPS stream commands over Node's own HTTPS
// client, for integration tests and the camera benchmark: the start answers
// with the response head at once, then the body goes out on the call's channel
// as Base64 `chunk` messages followed by `end` or `error`, as the native
// transport sends them; a stop ends the connection. Loopback only.
import { request as httpsRequest } from "node:https";
import type { IncomingMessage } from "node:http";
import type { FakeChannel, FakeHost } from "./fakeHost";

const IDLE_LIMIT_MS = 15_000;
const LOOPBACK = /^(127\.0\.0\.1|localhost|\[::1\])$/;

export interface NativeStreamStats {
  started: number;
  stopped: number;
  open: number;
  chunks: number;
  bytes: number;
}

export function routeNativeStreamsToHttps(host: FakeHost, caPem: string): NativeStreamStats {
  const stats: NativeStreamStats = { started: 0, stopped: 0, open: 0, chunks: 0, bytes: 0 };
  const open = new Map<number, () => void>();
  let nextId = 1;

  host.auto.set("local_https_stream_start", (args) => {
    const req = args.req as { url: string; method: string; headers: [string, string][] };
    const channel = args.onEvent as FakeChannel;
    const url = new URL(req.url);
    if (!LOOPBACK.test(url.hostname)) throw { code: "INVALID_URL", message: "Loopback only in tests." };
    return new Promise((resolve, reject) => {
      const outgoing = httpsRequest(url, { method: req.method, headers: Object.fromEntries(req.headers), ca: caPem });
      outgoing.on("error", (error) => reject({ code: "NETWORK", message: error.message }));
      outgoing.on("response", (response: IncomingMessage) => {
        const streamId = nextId++;
        stats.started += 1;
        stats.open += 1;
        let ended = false;
        let idle: ReturnType<typeof setTimeout> | null = null;
        const finish = (event: "end" | "error", data?: unknown) => {
          if (ended) return;
          ended = true;
          if (idle !== null) clearTimeout(idle);
          stats.open -= 1;
          channel.emit(event, data);
        };
        const arm = () => {
          if (idle !== null) clearTimeout(idle);
          idle = setTimeout(() => {
            finish("error", { code: "TIMEOUT", message: "The controller stream sent no data for 15 seconds." });
            response.destroy();
          }, IDLE_LIMIT_MS);
        };
        open.set(streamId, () => {
          finish("end");
          response.destroy();
          outgoing.destroy();
        });
        response.on("data", (chunk: Buffer) => {
          if (ended) return;
          stats.chunks += 1;
          stats.bytes += chunk.length;
          arm();
          channel.emit("chunk", { bytesBase64: chunk.toString("base64") });
        });
        response.on("end", () => finish("end"));
        response.on("error", (error) => finish("error", { code: "NETWORK", message: error.message }));
        arm();
        const headers: [string, string][] = [];
        for (let i = 0; i < response.rawHeaders.length; i += 2) headers.push([response.rawHeaders[i].toLowerCase(), response.rawHeaders[i + 1]]);
        resolve({
          streamId,
          response: { status: response.statusCode ?? 0, statusText: response.statusMessage ?? "", headers, bodyBase64: "", url: req.url },
        });
      });
      outgoing.end();
    });
  });

  host.auto.set("local_https_stream_stop", (args) => {
    const stop = open.get(Number(args.streamId));
    if (stop) {
      open.delete(Number(args.streamId));
      stats.stopped += 1;
      stop();
    }
    return null;
  });

  return stats;
}
