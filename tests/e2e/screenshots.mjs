// Screenshots of the console's window at the display sizes it must read
// right on. The display is the private Xvfb of tests/support/with-display,
// whose size changes through RandR; the program's window is held maximised,
// so it follows. The picture is the engine's own of the page (the window's
// whole content area): a capture of the X display may still show the last
// size's paint for a while after the page has been laid out anew.
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export const DISPLAY_SIZES = Object.freeze([
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
]);

/** Where this run's end-to-end screenshots go (build/test-output/e2e/ under ctest). */
export const outputDir = join(process.env.KV_TEST_OUTPUT_DIR ?? join(tmpdir(), "kestrelvane-test-output"), "e2e");

const modeName = ({ width, height }) => `${width}x${height}`;

async function xrandr(...args) {
  return (await run("xrandr", args, { encoding: "utf8" })).stdout;
}

/** The display's current size. */
export async function displaySize() {
  const match = /current (\d+) x (\d+)/.exec(await xrandr());
  if (!match) throw new Error("xrandr reported no current size");
  return { width: Number(match[1]), height: Number(match[2]) };
}

/**
 * Sets the display to `size`, adding the mode when the server lacks it, and
 * waits until the page of `session` has been laid out at the new size.
 */
export async function setDisplaySize(session, size) {
  const name = modeName(size);
  const listing = await xrandr();
  const output = /^(\S+) connected/m.exec(listing)?.[1];
  if (!output) throw new Error(`no connected output:\n${listing}`);
  if (!new RegExp(`^\\s+${name}\\s`, "m").test(listing)) {
    // A virtual display takes any mode; its timings do not matter.
    await xrandr("--newmode", name, "0", String(size.width), "0", "0", "0", String(size.height), "0", "0", "0");
    await xrandr("--addmode", output, name);
  }
  await xrandr("--output", output, "--mode", name);
  // The window manager re-maximises the window: the page gets the display's
  // whole width and its height less the title bar. (The engine keeps
  // reporting the display's first size in \`screen\`.) On a busy machine the
  // window manager and the page may take a good while to follow.
  await session.waitFor(
    `return innerWidth === ${size.width} && innerHeight <= ${size.height} && innerHeight > ${size.height} - 128;`,
    120_000,
  );
  await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
  );
}

/** Saves the page of `session` as `<name>-<display width>x<display height>.png`; returns the path. */
export async function capture(session, name) {
  mkdirSync(outputDir, { recursive: true });
  const path = join(outputDir, `${name}-${modeName(await displaySize())}.png`);
  writeFileSync(path, await session.screenshot());
  return path;
}

/**
 * Saves `session`'s window at every display size of DISPLAY_SIZES, and leaves
 * the display at the last one. Returns the paths. `show`, when given, is the
 * selector of an element scrolled into the middle of the window before each
 * picture. `check`, when given, runs at each size once its picture is saved
 * (so a failing check still leaves the picture to look at), with the size.
 */
export async function screenshotAtSizes(session, name, { show, check } = {}) {
  const paths = [];
  for (const size of DISPLAY_SIZES) {
    await setDisplaySize(session, size);
    if (show) {
      await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         document.querySelector(arguments[0]).scrollIntoView({ block: "center" });
         requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`,
        [show],
      );
    }
    paths.push(await capture(session, name));
    await check?.(size);
  }
  return paths;
}
