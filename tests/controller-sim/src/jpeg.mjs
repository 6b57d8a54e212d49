// Real 1280x720 JPEG frames for the simulated camera. A small cycle of frames
// (a moving disc over a noisy gradient) is rendered once with ImageMagick and
// cached in the temporary directory; each served frame gets a comment segment
// with its number, so no two frames of a stream are byte-identical.
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export const FRAME_WIDTH = 1280;
export const FRAME_HEIGHT = 720;
export const CYCLE_LENGTH = 15;
const CACHE_DIR = join(tmpdir(), "kestrelvane-sim-camera-v1");

let cycle = null;

function convertArguments(dir) {
  const args = ["-size", `${FRAME_WIDTH}x${FRAME_HEIGHT}`, "gradient:#0b3d4f-#1f7a6a", "-attenuate", "0.35", "+noise", "Gaussian"];
  args.push("-write", "mpr:base", "+delete");
  for (let i = 0; i < CYCLE_LENGTH; i += 1) {
    const x = 160 + i * 64;
    args.push("mpr:base", "-fill", "#e0c060", "-draw", `circle ${x},380 ${x + 48},380`);
    args.push("-fill", "#d8e6ea", "-pointsize", "36", "-annotate", "+40+680", `KestrelVane sim camera ${i + 1}/${CYCLE_LENGTH}`);
    args.push("-strip", "-quality", "80", "-write", join(dir, `frame-${i}.jpg`), "+delete");
  }
  args.push("mpr:base", "null:");
  return args;
}

async function renderCycle() {
  const paths = Array.from({ length: CYCLE_LENGTH }, (_v, i) => join(CACHE_DIR, `frame-${i}.jpg`));
  if (paths.every((path) => existsSync(path))) return paths.map((path) => readFileSync(path));
  // Rendered into a directory of this run and read from there; then kept as
  // the cache when no other run has put one in place meanwhile.
  const work = `${CACHE_DIR}.${process.pid}.${Date.now()}`;
  mkdirSync(work, { recursive: true });
  try {
    try {
      await run("convert", convertArguments(work));
    } catch (error) {
      throw new Error(`The simulated camera needs ImageMagick's convert to render its frames: ${error.message}`);
    }
    const frames = Array.from({ length: CYCLE_LENGTH }, (_v, i) => readFileSync(join(work, `frame-${i}.jpg`)));
    if (!existsSync(CACHE_DIR)) {
      try {
        renameSync(work, CACHE_DIR);
      } catch {
        // Another run got there first.
      }
    }
    return frames;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** The rendered frame cycle (rendered on first use). */
export function frameCycle() {
  cycle ??= renderCycle().catch((error) => {
    cycle = null;
    throw error;
  });
  return cycle;
}

/** A frame with a comment segment carrying its number, right after the start marker. */
export function numberedFrame(base, number) {
  const text = Buffer.from(`kestrelvane-sim frame ${number} ${new Date().toISOString()}`, "latin1");
  const segment = Buffer.alloc(4);
  segment[0] = 0xff;
  segment[1] = 0xfe;
  segment.writeUInt16BE(text.length + 2, 2);
  return Buffer.concat([base.subarray(0, 2), segment, text, base.subarray(2)]);
}
