// Calls one of the native host's commands. The host injects its bridge as
// `window.kestrelvaneHost`; outside the native program there is none and
// every call rejects.
interface HostBridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
}

export function invokeHostCommand(name: string, args?: Record<string, unknown>): Promise<unknown> {
  const host = (window as unknown as { kestrelvaneHost?: HostBridge }).kestrelvaneHost;
  if (!host || typeof host.invoke !== "function") {
    return Promise.reject(new Error("The native host is not available."));
  }
  try {
    return Promise.resolve(host.invoke(name, args));
  } catch (error) {
    return Promise.reject(error);
  }
}
