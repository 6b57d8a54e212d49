// The first frame that shows a view, as a mark on the page's own
// performance timeline ("kv-pairing-shown", "kv-shell-shown"), so that
// start-up can be measured from outside without polling the page. Marked once
// per page: the animation-frame callback runs in the rendering update that
// paints the view.
const marked = new Set<string>();

export function markFirstFrame(name: string): void {
  if (marked.has(name)) return;
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  if (typeof requestAnimationFrame !== "function") return;
  marked.add(name);
  requestAnimationFrame(() => performance.mark(name));
}
