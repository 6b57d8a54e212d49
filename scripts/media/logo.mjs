// Draws the brand from the logo's artwork (ui/shell/startup/logo-art.json):
// still SVG documents for the logo and the icon, and single frames of the
// startup animation for the videos.
import { readFileSync } from "node:fs";

const art = JSON.parse(readFileSync(new URL("../../ui/shell/startup/logo-art.json", import.meta.url), "utf8"));

// Approximate boxes of the parts, used to clip and turn them as the page's
// style sheet does.
const BOXES = {
  "water-wave": [260, 206, 324, 104],
  "geometric-k": [318, 52, 196, 200],
  "green-leaf": [506, 4, 106, 60],
  "cyan-dot": [533, 161, 30, 30],
  wordmark: [150, 340, 500, 90],
};

// The page's timings of each part: [delay, duration] in milliseconds.
const PARTS = {
  "water-wave": [400, 1000],
  "geometric-k": [420, 1000],
  "green-leaf": [1500, 650],
  "cyan-dot": [2300, 450],
  wordmark: [2750, 1350],
};

export const ANIMATION_END_MS = Math.max(...Object.values(PARTS).map(([d, l]) => d + l));

const escape = (text) => String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");

function attrs(object, palette) {
  return Object.entries(object)
    .map(([name, value]) => {
      const v = String(value).startsWith("$") ? palette[String(value).slice(1)] : value;
      return `${name}="${escape(v)}"`;
    })
    .join(" ");
}

function defs() {
  return `<defs>${art.gradients
    .map(
      ({ id, stops, ...coords }) =>
        `<linearGradient id="${id}" ${attrs(coords, {})}>${stops
          .map(([offset, color]) => `<stop offset="${offset}" stop-color="${color}"/>`)
          .join("")}</linearGradient>`,
    )
    .join("")}</defs>`;
}

function partBody(name, palette) {
  if (name === "wordmark") {
    const { lead, tail, ...text } = art.wordmark;
    return `<text ${attrs(text, palette)} fill="${palette.wordmark}">${lead}<tspan fill="${palette.accent}">${tail}</tspan></text>`;
  }
  const part = art.parts.find((p) => p.name === name);
  return part.shapes.map((s) => `<${s.tag} ${attrs(s.attrs, palette)}/>`).join("");
}

// cubic-bezier(.4, 0, .2, 1), solved for x by bisection.
function ease(x) {
  const bez = (t, a, b) => 3 * a * t * (1 - t) ** 2 + 3 * b * t ** 2 * (1 - t) + t ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (bez(mid, 0.4, 0.2) < x) lo = mid;
    else hi = mid;
  }
  return bez((lo + hi) / 2, 0, 1);
}

function progress(name, ms) {
  const [delay, duration] = PARTS[name];
  const linear = Math.min(1, Math.max(0, (ms - delay) / duration));
  return name === "wordmark" ? linear : ease(linear);
}

// One part at a moment of the animation (null: the finished drawing).
function animatedPart(name, palette, ms, clipIds) {
  const body = partBody(name, palette);
  if (ms === null) return `<g>${body}</g>`;
  const p = progress(name, ms);
  if (p <= 0) return "";
  const [x, y, w, h] = BOXES[name];
  const id = `clip-${name}`;
  switch (name) {
    case "water-wave":
    case "wordmark":
      clipIds.push(`<clipPath id="${id}"><rect x="${x - 8}" y="${y - 8}" width="${(w + 16) * p}" height="${h + 16}"/></clipPath>`);
      return `<g clip-path="url(#${id})">${body}</g>`;
    case "geometric-k":
      clipIds.push(`<clipPath id="${id}"><rect x="${x - 8}" y="${y + h * (1 - p)}" width="${w + 16}" height="${h * p + 8}"/></clipPath>`);
      return `<g clip-path="url(#${id})">${body}</g>`;
    case "green-leaf": {
      const [ox, oy] = [x, y + h];
      return `<g opacity="${p}" transform="translate(${ox} ${oy}) rotate(${-16 * (1 - p)}) scale(${p}) translate(${-ox} ${-oy})">${body}</g>`;
    }
    case "cyan-dot": {
      const [cx, cy] = [x + w / 2, y + h / 2];
      return `<g opacity="${p}" transform="translate(${cx} ${cy}) scale(${p}) translate(${-cx} ${-cy})">${body}</g>`;
    }
    default:
      return body;
  }
}

const ORDER = ["geometric-k", "water-wave", "green-leaf", "cyan-dot", "wordmark"];

/** The logo (symbol over wordmark), still or at `ms` of its animation. */
export function logoSvg({ light = false, ms = null, width, height, viewBox = art.viewBox } = {}) {
  const palette = light ? art.palettes.light : art.palettes.dark;
  const clips = [];
  const parts = ORDER.map((name) => animatedPart(name, palette, ms, clips)).join("");
  const size = width ? ` width="${width}" height="${height}"` : "";
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}"${size} role="img" aria-labelledby="t"><title id="t">KestrelVane</title>${defs().replace("</defs>", clips.join("") + "</defs>")}${parts}</svg>`;
}

/** The program's icon: the symbol on a dark tile. */
export function iconSvg(size) {
  const palette = art.palettes.dark;
  const symbol = ["geometric-k", "water-wave", "green-leaf", "cyan-dot"].map((n) => partBody(n, palette)).join("");
  const sizeAttrs = size ? ` width="${size}" height="${size}"` : "";
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512"${sizeAttrs}><title>KestrelVane</title>${defs().replace(
    "</defs>",
    `<linearGradient id="tile" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#0c1c28"/><stop offset="1" stop-color="#050b10"/></linearGradient></defs>`,
  )}<rect x="16" y="16" width="480" height="480" rx="104" fill="url(#tile)"/><rect x="17" y="17" width="478" height="478" rx="103" fill="none" stroke="#1d3a4f" stroke-width="2"/><g transform="translate(256 262) scale(1.18) translate(-437 -154)">${symbol}</g></svg>`;
}
