// A stand-in for the native host's bridge object, for tests of code that calls
// native commands. Each command call is recorded and left pending until the
// test answers it, so tests can play any order of answers and channel messages.
import { vi } from "vitest";

export interface FakeChannel {
  id: number;
  onmessage: ((message: unknown) => void) | null;
  closed: boolean;
  close(): void;
  toJSON(): { __kvChannel: number };
  /** Delivers a message as the host would (queued until a listener is set). */
  emit(event: string, data?: unknown): void;
}

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(value: unknown): void;
  promise: Promise<unknown>;
  /** The call has been answered or refused (set a turn after it settles). */
  settled: boolean;
}

export type AutoAnswer = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: FakeCall[];
  channels: FakeChannel[];
  /** Commands answered at once by a function (its throw becomes the rejection); still recorded. */
  auto: Map<string, AutoAnswer>;
  callsNamed(name: string): FakeCall[];
  /** Marks `holder[key]` as delivered as bytes, the way the host sends large bodies and chunks. */
  deliverAsBytes(holder: object, key: string, bytes: Uint8Array): void;
  uninstall(): void;
}

/** Installs a fake host bridge on the window; uninstall it after the test. */
export function installFakeHost(): FakeHost {
  const calls: FakeCall[] = [];
  const channels: FakeChannel[] = [];
  const auto = new Map<string, AutoAnswer>();
  let nextId = 1;

  class Channel implements FakeChannel {
    id = nextId++;
    closed = false;
    #listener: ((message: unknown) => void) | null = null;
    #queued: unknown[] = [];

    constructor(onmessage?: (message: unknown) => void) {
      channels.push(this);
      if (onmessage) this.onmessage = onmessage;
    }

    get onmessage() {
      return this.#listener;
    }

    set onmessage(listener: ((message: unknown) => void) | null) {
      this.#listener = listener;
      while (this.#listener && this.#queued.length > 0) this.#listener(this.#queued.shift());
    }

    close() {
      this.closed = true;
      this.#queued = [];
    }

    toJSON() {
      return { __kvChannel: this.id };
    }

    emit(event: string, data?: unknown) {
      if (this.closed) return;
      const message = data === undefined ? { event } : { event, data };
      if (this.#listener) this.#listener(message);
      else this.#queued.push(message);
    }
  }

  function invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    let resolve!: (value: unknown) => void;
    let reject!: (value: unknown) => void;
    const promise = new Promise<unknown>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const call: FakeCall = { name, args, resolve, reject, promise, settled: false };
    const settle = () => {
      call.settled = true;
    };
    promise.then(settle, settle);
    calls.push(call);
    const answer = auto.get(name);
    if (answer) {
      try {
        resolve(answer(args));
      } catch (error) {
        reject(error);
      }
    }
    return promise;
  }

  const delivered = new WeakMap<object, Map<string, Uint8Array>>();
  function bytesOf(holder: unknown, key: string): Uint8Array | undefined {
    return holder !== null && typeof holder === "object" ? delivered.get(holder)?.get(key) : undefined;
  }

  Object.defineProperty(window, "kestrelvaneHost", {
    value: { invoke, Channel, bytesOf },
    configurable: true,
    writable: true,
  });

  return {
    calls,
    channels,
    auto,
    callsNamed: (name) => calls.filter((call) => call.name === name),
    deliverAsBytes: (holder, key, bytes) => {
      const members = delivered.get(holder) ?? new Map<string, Uint8Array>();
      members.set(key, bytes);
      delivered.set(holder, members);
    },
    uninstall: () => {
      delete (window as { kestrelvaneHost?: unknown }).kestrelvaneHost;
    },
  };
}

/** Lets queued promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i += 1) await Promise.resolve();
}

/** Standard Base64 of bytes or of a text's UTF-8 bytes (Node's encoder: tests send megabytes). */
export function toBase64(bytes: Uint8Array | string): string {
  if (typeof bytes === "string") return Buffer.from(bytes, "utf8").toString("base64");
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");
}

/** Answers the credential commands from a map, as the secret store would. */
export function useFakeCredentialStore(host: FakeHost, store: Map<string, string>): void {
  host.auto.set("credential_store_read", (args) => store.get(String(args.account)) ?? null);
  host.auto.set("credential_store_write", (args) => {
    store.set(String(args.account), String(args.secret));
    return null;
  });
  host.auto.set("credential_store_delete", (args) => {
    store.delete(String(args.account));
    return null;
  });
}

/** The host's request clock as a test drives it. */
export interface FakeRequestClock {
  /** Which boot the clock counts in; a reboot changes it and starts the clock again. */
  boot: string;
  /** The clock now: the time since boot, which goes on while the PC sleeps. */
  now(): number;
  /**
   * The PC sleeps for `ms`: the clock since boot and the wall clock go on,
   * the page's monotonic clock (performance.now) does not.
   */
  sleep(ms: number): void;
}

/**
 * Answers the host's request clock as the host does: the time since boot,
 * when this run of the program was first asked about a key (a fresh page of
 * the same host gets the same answer), and whether a native request under
 * the key is still with the host (a `local_https_request` call not yet
 * answered, whichever page made it). Counts on the page's monotonic clock
 * (faked by the test's timers) plus the time the PC slept.
 */
export function useFakeRequestClock(host: FakeHost, { sinceBootMs = 3_600_000, boot = "boot-1" } = {}): FakeRequestClock {
  const noted = new Map<string, number>();
  // Follows the page's monotonic clock as it moves on, and never goes back
  // when a test swaps that clock for a fake one or back.
  let elapsed = sinceBootMs;
  let seen = performance.now();
  const clock: FakeRequestClock = {
    boot,
    now() {
      const at = performance.now();
      elapsed += Math.max(0, at - seen);
      seen = at;
      return Math.floor(elapsed);
    },
    sleep(ms) {
      clock.now();
      elapsed += ms;
      vi.setSystemTime(Date.now() + ms);
    },
  };
  const keyOf = (call: FakeCall) =>
    ((call.args.req as { headers?: [string, string][] } | undefined)?.headers ?? []).find(([name]) => name.toLowerCase() === "idempotency-key")?.[1];
  host.auto.set("__kestrelvane_request_clock", (args) => {
    const key = String(args.key);
    const now = clock.now();
    if (!noted.has(key)) noted.set(key, now);
    const running = host.callsNamed("local_https_request").some((call) => !call.settled && keyOf(call) === key);
    return { boot: clock.boot, now, noted: noted.get(key), running };
  });
  return clock;
}

/** Answers native requests through the (stubbed) global fetch, as the transport would. */
export function routeNativeRequestsToFetch(host: FakeHost): void {
  host.auto.set("local_https_request", async (args) => {
    const req = args.req as { url: string; method: string; headers: [string, string][]; body: string | null };
    const response = await fetch(req.url, {
      method: req.method,
      headers: req.headers,
      body: req.body ?? undefined,
      redirect: "manual",
    });
    // The native transport refuses redirects itself.
    if (response.status >= 300 && response.status < 400) {
      throw { code: "REDIRECT_BLOCKED", message: "The controller answered with a redirect, which is refused." };
    }
    const headers: [string, string][] = [];
    response.headers.forEach((value, name) => headers.push([name, value]));
    return {
      status: response.status,
      statusText: response.statusText,
      headers,
      bodyBase64: toBase64(new Uint8Array(await response.arrayBuffer())),
      url: req.url,
    };
  });
}

/** The socket the host's WebSocket commands drive in tests (the `ws` library's client). */
export interface HostSideSocket {
  on(event: "open", listener: () => void): unknown;
  on(event: "message", listener: (data: { toString(): string }, isBinary: boolean) => void): unknown;
  on(event: "close", listener: (code: number, reason: { toString(): string }) => void): unknown;
  on(event: "error", listener: (error: unknown) => void): unknown;
  on(event: "unexpected-response", listener: (request: unknown, response: { statusCode?: number }) => void): unknown;
  send(text: string): void;
  close(code?: number): void;
  terminate(): void;
}

/**
 * Answers the WebSocket commands as the native transport does: the pump sends
 * `open` first and the connect call then answers with the socket id; a refused
 * upgrade rejects the connect (401 as UNAUTHORIZED); frames, errors and the
 * close arrive on the call's channel.
 */
export function routeNativeSocketsTo(host: FakeHost, open: (url: string) => Promise<HostSideSocket>): void {
  const sockets = new Map<number, HostSideSocket>();
  let nextId = 1;
  host.auto.set("local_ws_connect", async (args) => {
    const channel = args.onEvent as FakeChannel;
    const socket = await open(String(args.url));
    const id = nextId++;
    return new Promise((resolve, reject) => {
      let opened = false;
      socket.on("unexpected-response", (_request, response) => {
        socket.terminate();
        reject({ code: response.statusCode === 401 ? "UNAUTHORIZED" : "NETWORK", message: "The WebSocket upgrade was refused." });
      });
      socket.on("open", () => {
        opened = true;
        sockets.set(id, socket);
        channel.emit("open");
        resolve(id);
      });
      socket.on("message", (data, isBinary) => {
        if (!isBinary) channel.emit("text", { message: data.toString() });
      });
      socket.on("error", (error) => {
        if (!opened) reject({ code: "NETWORK", message: String(error) });
        else channel.emit("error", { code: "NETWORK", message: String(error) });
      });
      socket.on("close", (code, reason) => {
        if (opened) channel.emit("closed", { code, reason: reason.toString() });
      });
    });
  });
  host.auto.set("local_ws_send", (args) => {
    const socket = sockets.get(Number(args.wsId));
    if (!socket) throw "WebSocket connection is closed.";
    socket.send(String(args.message));
    return null;
  });
  host.auto.set("local_ws_close", (args) => {
    sockets.get(Number(args.wsId))?.close(1000);
    sockets.delete(Number(args.wsId));
    return null;
  });
}
