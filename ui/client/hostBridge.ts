// The one place in the interface that talks to the native host's injected
// bridge object. Everything else goes through these three functions, so the
// host's calling convention can change without touching callers.

/** A native-to-page channel as the host defines it. */
export interface HostChannel {
  onmessage: ((message: unknown) => void) | null;
  close(): void;
}

interface HostBridgeObject {
  invoke(name: string, args?: unknown): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => HostChannel;
  bytesOf?: (holder: unknown, key: string) => Uint8Array | undefined;
}

declare global {
  interface Window {
    kestrelvaneHost?: HostBridgeObject;
  }
}

function hostObject(): HostBridgeObject | undefined {
  if (typeof window === "undefined") return undefined;
  const host = window.kestrelvaneHost;
  return host && typeof host.invoke === "function" && typeof host.Channel === "function" ? host : undefined;
}

/** True when the page runs inside the native shell. */
export function isNativeShell(): boolean {
  return hostObject() !== undefined;
}

/**
 * Calls a native command by name. Resolves with its JSON answer and rejects
 * with its rejection value exactly as the host gives it.
 */
export function invokeNative<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const host = hostObject();
  if (!host) return Promise.reject(new TypeError("The native shell is not available."));
  try {
    return host.invoke(name, args ?? {}) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Opens an ordered message channel for one command call. Pass the returned
 * object itself as the command's `onEvent` argument.
 */
export function openNativeChannel(onmessage: (message: unknown) => void): HostChannel {
  const host = hostObject();
  if (!host) throw new TypeError("The native shell is not available.");
  const channel = new host.Channel();
  channel.onmessage = onmessage;
  return channel;
}

/**
 * The bytes behind a Base64 member of a command answer or channel message
 * when the host delivered them as bytes (large bodies and chunks travel that
 * way); undefined when the member is plain Base64 text to decode.
 */
export function receivedBytes(holder: unknown, key: string): Uint8Array<ArrayBuffer> | undefined {
  const bytes: unknown = hostObject()?.bytesOf?.(holder, key);
  if (!ArrayBuffer.isView(bytes)) return undefined;
  return new Uint8Array(bytes.buffer as ArrayBuffer, bytes.byteOffset, bytes.byteLength);
}
