// What decides how a program paints, read from the program itself: the
// environment its web process started with (the painting variables the
// engine, GTK and Mesa read, and the engine features the programs set from
// KV_PAINTING_FEATURES), whether the machine has a GPU render node, and
// the size of its web view on the display. A bench prints these for the
// console and for its floor at its top, and refuses to set them side by side
// when they differ: a floor that paints another way measures something else.
import { readdirSync } from "node:fs";
import { environmentOf, role, tree } from "./processes.mjs";

const PAINTING_VARIABLE = /^(KV_PAINTING_FEATURES$|WEBKIT_|GDK_|GSK_|GTK_|LIBGL_|MESA_|GALLIUM_|LP_|EGL_|GBM_|__GL|__EGL|DISPLAY$|WAYLAND_DISPLAY$)/;
// WebDriver's channel into the engine, a new port per session: no painting setting.
const NOT_PAINTING = new Set(["WEBKIT_INSPECTOR_SERVER"]);

/** The page's view of its window, for a WebDriver `execute`. */
export const VIEW_SCRIPT =
  "return { width: innerWidth, height: innerHeight, ratio: devicePixelRatio, screen: `${screen.width}x${screen.height}` };";

/** The painting variables of the web process of the program at `rootPid` (null when it has none yet). */
export function paintingEnvironment(rootPid) {
  const web = tree(rootPid).find((p) => role(p, rootPid) === "web");
  if (!web) return null;
  const all = environmentOf(web.pid);
  return Object.fromEntries(Object.entries(all).filter(([name]) => PAINTING_VARIABLE.test(name) && !NOT_PAINTING.has(name)).sort(([a], [b]) => a.localeCompare(b)));
}

export function renderNodes() {
  try {
    return readdirSync("/dev/dri").filter((name) => name.startsWith("renderD"));
  } catch {
    return [];
  }
}

const text = (environment) =>
  environment ? Object.entries(environment).map(([name, value]) => `${name}=${value}`).join(" ") || "(none set)" : "(no web process)";

/** One line per program: its painting environment and its web view. */
export function describePainting(name, environment, view) {
  const size = view ? `web view ${view.width}x${view.height} at ${view.ratio}x on a ${view.screen} screen` : "web view unknown";
  return `  ${name.padEnd(8)} ${size}; web process environment: ${text(environment)}`;
}

/** The differences that make two programs paint differently, as text ("" when none). */
export function paintingDifferences(a, b, viewA, viewB) {
  const names = new Set([...Object.keys(a ?? {}), ...Object.keys(b ?? {})]);
  const differing = [...names].filter((name) => a?.[name] !== b?.[name]).map((name) => `${name}: ${a?.[name] ?? "unset"} / ${b?.[name] ?? "unset"}`);
  if (viewA && viewB && (viewA.width !== viewB.width || viewA.height !== viewB.height || viewA.ratio !== viewB.ratio)) {
    differing.push(`web view ${viewA.width}x${viewA.height}@${viewA.ratio} / ${viewB.width}x${viewB.height}@${viewB.ratio}`);
  }
  if (!a || !b) differing.push("a web process was not found");
  return differing.join("; ");
}

/** The header every bench prints: the machine's painting and both programs' settings. */
export function paintingHeader(programs) {
  const nodes = renderNodes();
  return [
    `Painting: ${nodes.length ? `GPU render node ${nodes.join(", ")}` : "no GPU render node"}; display ${process.env.DISPLAY ?? "(none)"}; ` +
      `compositing as each program leaves it (the engine's default unless set below).`,
    ...programs.map((p) => describePainting(p.name, p.environment, p.view)),
  ].join("\n");
}
