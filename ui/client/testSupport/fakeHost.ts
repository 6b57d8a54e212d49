// A stand-in for the native host's bridge object, for tests of code that calls
// native commands. Each command call is recorded and left pending until the
// test answers it, so tests can play any order of answers and channel messages.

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
}

export type AutoAnswer = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: FakeCall[];
  channels: FakeChannel[];
  /** Commands answered at once by a function (its throw becomes the rejection); still recorded. */
  auto: Map<string, AutoAnswer>;
  callsNamed(name: string): FakeCall[];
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
    calls.push({ name, args, resolve, reject, promise });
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

  Object.defineProperty(window, "kestrelvaneHost", {
    value: { invoke, Channel },
    configurable: true,
    writable: true,
  });

  return {
    calls,
    channels,
    auto,
    callsNamed: (name) => calls.filter((call) => call.name === name),
    uninstall: () => {
      delete (window as { kestrelvaneHost?: unknown }).kestrelvaneHost;
    },
  };
}

/** Lets queued promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i += 1) await Promise.resolve();
}

export function toBase64(bytes: Uint8Array | string): string {
  const data = typeof bytes === "string" ? new TextEncoder().encode(bytes) : bytes;
  let binary = "";
  for (const byte of data) binary += String.fromCharCode(byte);
  return btoa(binary);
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
