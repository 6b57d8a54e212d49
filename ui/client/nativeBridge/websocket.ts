// WebSocket over the native transport: a socket object with the web
// socket's handlers, whose outgoing texts wait for both the socket id and the
// open, leave one at a time, and stop with the socket.
import { invokeNative, openNativeChannel, type HostChannel } from "../hostBridge";
import type { ChannelMessage } from "./records";
import { shouldUseNativeBridge } from "./routing";

/** The parts of a web WebSocket the console uses. */
export interface BridgedSocket {
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: { data: string }) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  send(text: string): void;
  close(): void;
}

/** WebSocket with the local controller transport underneath where it applies. */
export function nativeWebSocket(url: string): BridgedSocket | WebSocket {
  if (!shouldUseNativeBridge(url)) return new WebSocket(url);
  return new NativeSocket(url);
}

class NativeSocket implements BridgedSocket {
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: { data: string }) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;

  #wsId: number | undefined;
  #closed = false;
  #opened = false;
  #queue: string[] = [];
  // A local_ws_send is under way; the next text waits for its answer.
  #sending = false;
  #channel: HostChannel;
  // Ids already told to close: the native side is told once per id.
  #closeSent = false;
  // The leading parts of a text the host sends in pieces (one that is too
  // large for one delivery); its last piece comes as `text`.
  #parts: string[] = [];

  constructor(url: string) {
    this.#channel = openNativeChannel((raw) => this.#onChannel(raw as ChannelMessage));
    invokeNative<number>("local_ws_connect", { url, onEvent: this.#channel }).then(
      (id) => this.#onConnected(id),
      (rejection: unknown) => this.#onConnectFailed(rejection),
    );
  }

  send(text: string): void {
    if (this.#closed) return;
    this.#queue.push(text);
    this.#pump();
  }

  close(): void {
    if (this.#closed) return;
    this.#teardown();
  }

  /**
   * Ends the socket on the page's side, whoever ended it: nothing more is
   * sent or delivered, and the native entry is released. When the id has not
   * arrived yet, the connect answer releases it.
   */
  #teardown(): void {
    this.#closed = true;
    this.#queue = [];
    this.#parts = [];
    if (this.#wsId !== undefined) {
      const id = this.#wsId;
      this.#wsId = undefined;
      this.#release(id);
    }
  }

  #release(id: number): void {
    if (this.#closeSent) return;
    this.#closeSent = true;
    this.#channel.close();
    invokeNative("local_ws_close", { wsId: id }).catch(() => undefined);
  }

  // The host may run successive commands on different threads, so two sends
  // in flight at once can overtake each other. Each text leaves only after the
  // previous send has been answered, which keeps the page's order on the wire.
  // Texts wait here until both the socket id and the open are known.
  #pump(): void {
    if (this.#sending || !this.#opened) return;
    const wsId = this.#wsId;
    if (this.#closed || wsId === undefined || this.#queue.length === 0) return;
    const message = this.#queue.shift() as string;
    this.#sending = true;
    const next = () => {
      this.#sending = false;
      this.#pump();
    };
    invokeNative("local_ws_send", { wsId, message }).then(next, () => {
      try {
        if (!this.#closed) this.onerror?.(new Event("error"));
      } finally {
        next();
      }
    });
  }

  #onConnected(id: number): void {
    if (this.#closed) {
      this.#release(id);
      return;
    }
    this.#wsId = id;
    this.#pump();
  }

  #onConnectFailed(rejection: unknown): void {
    this.#channel.close();
    if (this.#closed) return;
    this.#teardown();
    const code = typeof rejection === "object" && rejection !== null && (rejection as { code?: unknown }).code === "UNAUTHORIZED" ? 4401 : 1006;
    this.onerror?.(new Event("error"));
    this.onclose?.({ code, reason: "" });
  }

  #onChannel(message: ChannelMessage): void {
    if (this.#closed) return;
    switch (message.event) {
      case "open":
        this.#opened = true;
        try {
          this.onopen?.(new Event("open"));
        } finally {
          this.#pump();
        }
        break;
      case "part": {
        const data = message.data as { message?: unknown } | undefined;
        this.#parts.push(String(data?.message ?? ""));
        break;
      }
      case "text": {
        const data = message.data as { message?: unknown } | undefined;
        let text = String(data?.message ?? "");
        if (this.#parts.length > 0) {
          this.#parts.push(text);
          text = this.#parts.join("");
          this.#parts = [];
        }
        this.onmessage?.({ data: text });
        break;
      }
      case "error":
        // Nothing more of a text cut short by the failure will come.
        this.#parts = [];
        this.onerror?.(new Event("error"));
        break;
      case "closed": {
        // The socket ended on the native side; its table entry still needs
        // the close command.
        const data = (message.data ?? {}) as { code?: unknown; reason?: unknown };
        this.#teardown();
        this.onclose?.({ code: Number(data.code), reason: String(data.reason ?? "") });
        break;
      }
      default:
        break;
    }
  }
}
