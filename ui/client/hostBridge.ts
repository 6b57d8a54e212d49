// The one place in the interface that talks to the native host's injected
// bridge object. Everything else goes through these three functions, so the
// host's calling convention can change without touching callers.

/** A native-to-page channel as the host defines it. */
export interface HostChannel {
  onmessage: ((message: unknown) => void) | null;
  close(): void;
}

/** What a caller may ask of one command call beyond its arguments. */
export interface InvokeOptions {
  /** Told once the host's answer has arrived, before the bytes it parked for the page are fetched. */
  onReply?: () => void;
  /** Gives up on the answer: no more of its parked bytes are fetched, and the host drops them. */
  signal?: AbortSignal;
}

interface HostBridgeObject {
  invoke(name: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => HostChannel;
  /** False when the host's engine cannot play media served from the page's own origin. */
  playsOwnMedia?: boolean;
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
 * Whether a video or sound of the page's own assets can play. Only a host
 * that says it cannot is believed; outside the shell the browser can.
 */
export function hostPlaysOwnMedia(): boolean {
  return hostObject()?.playsOwnMedia !== false;
}

/**
 * Calls a native command by name. Resolves with its JSON answer and rejects
 * with its rejection value exactly as the host gives it.
 */
export function invokeNative<T = unknown>(name: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<T> {
  const host = hostObject();
  if (!host) return Promise.reject(new TypeError("The native shell is not available."));
  try {
    return (options ? host.invoke(name, args ?? {}, options) : host.invoke(name, args ?? {})) as Promise<T>;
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

/** What the native shell reports about a file the page handed to its download handling. */
export interface HostDownloadReport {
  /** The address the page downloaded (the object URL of the file). */
  uri: string;
  status: "saved" | "failed";
  /** Where the file was saved, for a saved file. */
  path?: string;
  /** Why nothing was saved, for a failed one. */
  error?: string;
}

interface HostDownloadEvents {
  onDownload?: (listener: (report: unknown) => void) => () => void;
}

function isDownloadReport(value: unknown): value is HostDownloadReport {
  if (typeof value !== "object" || value === null) return false;
  const report = value as Record<string, unknown>;
  if (typeof report.uri !== "string") return false;
  if (report.status === "saved") return typeof report.path === "string";
  return report.status === "failed" && typeof report.error === "string";
}

/**
 * Listens for the shell's download reports; returns the function that stops
 * listening. Outside the native shell nothing is ever reported.
 */
export function onHostDownload(listener: (report: HostDownloadReport) => void): () => void {
  const host = hostObject() as (HostBridgeObject & HostDownloadEvents) | undefined;
  if (!host || typeof host.onDownload !== "function") return () => undefined;
  return host.onDownload((report) => {
    if (isDownloadReport(report)) listener(report);
  });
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
