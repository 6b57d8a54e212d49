// Channels that keep themselves running (the realtime channel, the camera
// stream) call their callers' handlers in the middle of their own work: a
// status report comes just before the reconnect timer is set. A handler that
// throws must not take that work down with it, or the channel stops for good
// without a word. Its error is reported as an uncaught error would be, and
// the channel goes on.

/** Runs one call of a caller's handler; whatever it throws is reported, never passed on. */
export function callHandler(call: () => void): void {
  try {
    call();
  } catch (error) {
    reportHandlerError(error);
  }
}

function reportHandlerError(error: unknown): void {
  const report = (globalThis as { reportError?: (error: unknown) => void }).reportError;
  if (typeof report === "function") report(error);
  else console.error(error);
}
