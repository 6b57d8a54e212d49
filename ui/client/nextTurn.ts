// A later turn of the page's event loop, after whatever the page has queued
// meanwhile (input, timers, drawing, the host's messages). A message to the
// page itself rather than a timer: timers are clamped when nested and held
// still by tests' fake clocks.
//
// One message channel serves every turn for the page's life. A channel of
// its own per turn, as the camera stream asks for one after nearly every
// chunk, left two ports a turn for the collector, each with its entry in
// the engine's other process, dozens a second under load.

let channel: MessageChannel | null = null;
const waiting: Array<() => void> = [];

export function nextTurn(): Promise<void> {
  if (typeof MessageChannel !== "function") return new Promise((resolve) => setTimeout(resolve, 0));
  if (channel === null) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => waiting.shift()?.();
    // Where ports keep a process alive (a test's), this one does not.
    (channel.port1 as MessagePort & { unref?: () => void }).unref?.();
  }
  const port = channel.port2;
  return new Promise((resolve) => {
    waiting.push(resolve);
    port.postMessage(null);
  });
}
