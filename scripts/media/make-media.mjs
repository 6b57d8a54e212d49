#!/usr/bin/env node
// Makes the console's own media from the drawings beside this script and
// writes them into the source tree, where they are committed:
//   ui/assets/brand/kestrelvane-logo.svg       the logo
//   ui/public/kestrelvane-icon.svg, -192.png   the page's icons
//   icons/icon.png, icons/icon.ico             the program's icons
//   ui/public/assets/brand/startup-reference-transparent-{dark,light}.webm
//   ui/assets/artwork/*.webp                   pictures of the shell and screens
// Run by hand after changing a drawing (needs rsvg-convert, ImageMagick's
// convert, cwebp, woff2_decompress and ffmpeg with libvpx-vp9; run
// `npm ci` in ui/ first for the wordmark's font).
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { ARTWORK } from "./artwork.mjs";
import { ANIMATION_END_MS, iconSvg, logoSvg } from "./logo.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const work = mkdtempSync(join(tmpdir(), "kv-media-"));
const run = (cmd, args, env) => execFileSync(cmd, args, { stdio: ["ignore", "ignore", "inherit"], env: { ...process.env, ...env } });
const out = (...parts) => {
  const path = join(root, ...parts);
  mkdirSync(dirname(path), { recursive: true });
  return path;
};
const report = (path) => console.log(`${(statSync(path).size / 1024).toFixed(1).padStart(8)} KiB  ${path.slice(root.length + 1)}`);

// The wordmark is set in Barlow Condensed Bold, taken from the font package
// the page itself uses; the renderer needs it as a plain TrueType file.
function fontEnvironment() {
  const fonts = join(work, "fonts");
  mkdirSync(fonts);
  const woff2 = join(fonts, "barlow-condensed-700.woff2");
  copyFileSync(join(root, "ui/node_modules/@fontsource/barlow-condensed/files/barlow-condensed-latin-700-normal.woff2"), woff2);
  run("woff2_decompress", [woff2]);
  rmSync(woff2);
  const config = join(work, "fonts.conf");
  writeFileSync(
    config,
    `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf</include><dir>${fonts}</dir><cachedir>${join(work, "font-cache")}</cachedir></fontconfig>`,
  );
  return { FONTCONFIG_FILE: config };
}

function render(svgText, png, env, extra = []) {
  const source = `${png}.svg`;
  writeFileSync(source, svgText);
  run("rsvg-convert", [...extra, source, "-o", png], env);
}

function brand(env) {
  const logo = out("ui/assets/brand/kestrelvane-logo.svg");
  writeFileSync(logo, logoSvg() + "\n");
  report(logo);

  const icon = out("ui/public/kestrelvane-icon.svg");
  writeFileSync(icon, iconSvg() + "\n");
  report(icon);

  const sizes = [16, 24, 32, 48, 64, 128, 192, 256, 512];
  const pngs = Object.fromEntries(
    sizes.map((size) => {
      const png = join(work, `icon-${size}.png`);
      render(iconSvg(size), png, env);
      return [size, png];
    }),
  );
  const touch = out("ui/public/kestrelvane-icon-192.png");
  run("convert", [pngs[192], "-strip", touch]);
  report(touch);
  const programPng = out("icons/icon.png");
  run("convert", [pngs[512], "-strip", programPng]);
  report(programPng);
  const ico = out("icons/icon.ico");
  run("convert", [...[16, 24, 32, 48, 64, 128, 256].map((s) => pngs[s]), ico]);
  report(ico);
}

// The startup videos: the logo's animation frame by frame, then a short rest
// on the finished logo, with transparency, as VP9 in WebM.
function videos(env) {
  const fps = 30;
  const endMs = ANIMATION_END_MS + 500;
  const [width, height] = [560, 366]; // the overlay's 112 / 73 box, even sides
  for (const colouring of ["dark", "light"]) {
    const frames = join(work, `frames-${colouring}`);
    mkdirSync(frames);
    const count = Math.ceil((endMs / 1000) * fps) + 1;
    for (let i = 0; i < count; i++) {
      const ms = (i * 1000) / fps;
      const art = logoSvg({ light: colouring === "light", ms, width, height, viewBox: "0 -10 800 500" });
      render(art, join(frames, `${String(i).padStart(4, "0")}.png`), env);
    }
    const video = out(`ui/public/assets/brand/startup-reference-transparent-${colouring}.webm`);
    run("ffmpeg", [
      "-y", "-loglevel", "error", "-framerate", String(fps), "-i", join(frames, "%04d.png"),
      "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "34", "-row-mt", "1",
      "-auto-alt-ref", "0", "-an", "-metadata", "title=KestrelVane", video,
    ]);
    report(video);
  }
}

function artwork(env) {
  for (const [name, { draw, crop }] of Object.entries(ARTWORK)) {
    const png = join(work, `${name}.png`);
    render(draw(), png, env);
    if (crop) run("convert", [png, "-gravity", "center", "-crop", `${crop}x${crop}+0+0`, "+repage", png]);
    const webp = out(`ui/assets/artwork/${name}.webp`);
    run("cwebp", ["-quiet", "-q", "74", "-m", "6", "-metadata", "none", png, "-o", webp]);
    report(webp);
  }
}

try {
  const env = fontEnvironment();
  brand(env);
  artwork(env);
  videos(env);
} finally {
  rmSync(work, { recursive: true, force: true });
}
