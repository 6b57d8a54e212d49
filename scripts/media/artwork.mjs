// The console's pictures, drawn as SVG: monochrome water studies for the
// sensor cards, a wide water surface for the header and roots in water for
// the sidebar. Every drawing is seeded, so the output is the same each run.

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const svg = (w, h, body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">${body}</svg>`;

const vignette = (w, h) =>
  `<radialGradient id="vignette" cx="0.5" cy="0.45" r="0.75"><stop offset="0.55" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.55"/></radialGradient><rect width="${w}" height="${h}" fill="url(#vignette)"/>`;

// A lit, bumpy water surface from noise.
function surfaceFilter(id, freq, octaves, seed, scale, elevation = 38) {
  return `<filter id="${id}" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">
    <feTurbulence type="fractalNoise" baseFrequency="${freq}" numOctaves="${octaves}" seed="${seed}" result="noise"/>
    <feDiffuseLighting in="noise" surfaceScale="${scale}" diffuseConstant="1.1" lighting-color="#fff" result="lit">
      <feDistantLight azimuth="235" elevation="${elevation}"/>
    </feDiffuseLighting>
    <feColorMatrix type="saturate" values="0"/>
  </filter>`;
}

// Rippled surface: rings spreading from a drop, bent by the water's swell.
function temperature() {
  return svg(
    512,
    512,
    `<defs>
      ${surfaceFilter("swell", "0.008 0.02", 3, 7, 5)}
      <radialGradient id="rings" gradientUnits="userSpaceOnUse" cx="300" cy="210" r="34" spreadMethod="repeat">
        <stop offset="0" stop-color="#1c1c1c"/><stop offset="0.35" stop-color="#8a8a8a"/><stop offset="0.5" stop-color="#e4e4e4"/><stop offset="0.7" stop-color="#5a5a5a"/><stop offset="1" stop-color="#1c1c1c"/>
      </radialGradient>
      <radialGradient id="fade" gradientUnits="userSpaceOnUse" cx="300" cy="210" r="420"><stop offset="0" stop-color="#fff"/><stop offset="1" stop-color="#000"/></radialGradient>
      <mask id="fadeMask"><rect width="512" height="512" fill="url(#fade)"/></mask>
      <filter id="bend" x="-10%" y="-10%" width="120%" height="120%">
        <feTurbulence type="turbulence" baseFrequency="0.006" numOctaves="2" seed="3" result="n"/>
        <feDisplacementMap in="SourceGraphic" in2="n" scale="38" xChannelSelector="R" yChannelSelector="G"/>
        <feGaussianBlur stdDeviation="1.4"/>
      </filter>
    </defs>
    <rect width="512" height="512" filter="url(#swell)"/>
    <g mask="url(#fadeMask)" opacity="0.85"><ellipse cx="300" cy="210" rx="520" ry="400" fill="url(#rings)" filter="url(#bend)" transform="translate(300 210) scale(1 0.72) translate(-300 -210)"/></g>
    ${vignette(512, 512)}`,
  );
}

// Dissolved solids: specks suspended at three depths, light from above.
function tds() {
  const rnd = random(11);
  const specks = (count, blur, min, max, alpha) =>
    `<g filter="url(#b${blur})">${Array.from({ length: count }, () => {
      const r = min + rnd() * (max - min);
      return `<circle cx="${(rnd() * 512).toFixed(1)}" cy="${(rnd() * 512).toFixed(1)}" r="${r.toFixed(2)}" fill="#f0f0f0" opacity="${(alpha * (0.4 + rnd() * 0.6)).toFixed(2)}"/>`;
    }).join("")}</g>`;
  const rays = Array.from({ length: 7 }, (_, i) => {
    const x = 40 + i * 70 + rnd() * 30;
    return `<polygon points="${x},0 ${x + 26 + rnd() * 30},0 ${x + 120},512 ${x + 60},512" fill="#fff" opacity="${(0.03 + rnd() * 0.05).toFixed(3)}"/>`;
  }).join("");
  return svg(
    512,
    512,
    `<defs>
      <linearGradient id="depth" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#5b5b5b"/><stop offset="1" stop-color="#111"/></linearGradient>
      <filter id="b0"><feGaussianBlur stdDeviation="0.3"/></filter>
      <filter id="b1"><feGaussianBlur stdDeviation="1.6"/></filter>
      <filter id="b2"><feGaussianBlur stdDeviation="4"/></filter>
      <filter id="rayBlur"><feGaussianBlur stdDeviation="10"/></filter>
    </defs>
    <rect width="512" height="512" fill="url(#depth)"/>
    <g filter="url(#rayBlur)">${rays}</g>
    ${specks(90, 2, 3, 8, 0.35)}${specks(260, 1, 1, 3, 0.55)}${specks(320, 0, 0.5, 1.8, 0.9)}
    ${vignette(512, 512)}`,
  );
}

// Droplets beaded on a glassy surface.
function ph() {
  const rnd = random(23);
  const drops = Array.from({ length: 46 }, () => {
    const r = 6 + rnd() ** 2 * 46;
    const x = rnd() * 512;
    const y = rnd() * 512;
    const squash = 0.82 + rnd() * 0.18;
    return `<g transform="translate(${x.toFixed(1)} ${y.toFixed(1)}) scale(1 ${squash.toFixed(2)})">
      <circle cx="${(r * 0.12).toFixed(1)}" cy="${(r * 0.16).toFixed(1)}" r="${r.toFixed(1)}" fill="#000" opacity="0.35" filter="url(#soft)"/>
      <circle r="${r.toFixed(1)}" fill="url(#drop)" fill-opacity="0.8"/>
      <ellipse cx="${(-r * 0.35).toFixed(1)}" cy="${(-r * 0.4).toFixed(1)}" rx="${(r * 0.28).toFixed(1)}" ry="${(r * 0.18).toFixed(1)}" fill="#fff" opacity="0.85" transform="rotate(-35 ${(-r * 0.35).toFixed(1)} ${(-r * 0.4).toFixed(1)})"/>
    </g>`;
  }).join("");
  return svg(
    512,
    512,
    `<defs>
      ${surfaceFilter("glass", "0.02", 2, 5, 1.6, 55)}
      <radialGradient id="drop" cx="0.42" cy="0.38" r="0.62"><stop offset="0" stop-color="#9a9a9a"/><stop offset="0.7" stop-color="#3a3a3a"/><stop offset="0.92" stop-color="#1a1a1a"/><stop offset="1" stop-color="#d8d8d8"/></radialGradient>
      <filter id="soft" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="3"/></filter>
    </defs>
    <rect width="512" height="512" filter="url(#glass)" opacity="0.55"/>
    <rect width="512" height="512" fill="#222" opacity="0.5"/>
    ${drops}
    ${vignette(512, 512)}`,
  );
}

// Bubbles rising in columns, growing as they near the surface.
function oxygen() {
  const rnd = random(37);
  const columns = [70, 150, 205, 290, 360, 440];
  let bubbles = "";
  for (const cx of columns) {
    let y = 520;
    while (y > -20) {
      const r = 3 + (1 - y / 520) * 14 * (0.5 + rnd());
      const x = cx + Math.sin(y / 40 + cx) * 10 + (rnd() - 0.5) * 14;
      bubbles += `<g transform="translate(${x.toFixed(1)} ${y.toFixed(1)})">
        <circle r="${r.toFixed(1)}" fill="#fff" fill-opacity="0.06" stroke="#eee" stroke-opacity="0.75" stroke-width="${Math.max(1, r / 7).toFixed(2)}"/>
        <path d="M${(-r * 0.55).toFixed(1)} ${(-r * 0.2).toFixed(1)} A${(r * 0.6).toFixed(1)} ${(r * 0.6).toFixed(1)} 0 0 1 ${(-r * 0.1).toFixed(1)} ${(-r * 0.62).toFixed(1)}" fill="none" stroke="#fff" stroke-width="${Math.max(0.8, r / 6).toFixed(2)}" stroke-linecap="round" opacity="0.9"/>
      </g>`;
      y -= r * 2.2 + 6 + rnd() * 24;
    }
  }
  const haze = Array.from({ length: 120 }, () => `<circle cx="${(rnd() * 512).toFixed(1)}" cy="${(rnd() * 512).toFixed(1)}" r="${(1 + rnd() * 3).toFixed(1)}" fill="#ddd" opacity="${(0.15 + rnd() * 0.3).toFixed(2)}"/>`).join("");
  return svg(
    512,
    512,
    `<defs>
      <linearGradient id="depth" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#6a6a6a"/><stop offset="0.5" stop-color="#2a2a2a"/><stop offset="1" stop-color="#0c0c0c"/></linearGradient>
      <filter id="haze"><feGaussianBlur stdDeviation="2.5"/></filter>
      <filter id="near"><feGaussianBlur stdDeviation="0.4"/></filter>
    </defs>
    <rect width="512" height="512" fill="url(#depth)"/>
    <g filter="url(#haze)">${haze}</g>
    <g filter="url(#near)">${bubbles}</g>
    ${vignette(512, 512)}`,
  );
}

// Swirling water: bands of light folded by a slow vortex of noise. Drawn
// larger than the picture and cropped, so the fold never shows an edge.
function ammonia() {
  return svg(
    832,
    832,
    `<defs>
      <linearGradient id="bands" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="46" y2="20" spreadMethod="reflect">
        <stop offset="0" stop-color="#111"/><stop offset="0.45" stop-color="#4a4a4a"/><stop offset="0.8" stop-color="#cfcfcf"/><stop offset="1" stop-color="#f4f4f4"/>
      </linearGradient>
      <filter id="swirl" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">
        <feTurbulence type="fractalNoise" baseFrequency="0.0055" numOctaves="3" seed="19" result="n"/>
        <feDisplacementMap in="SourceGraphic" in2="n" scale="240" xChannelSelector="R" yChannelSelector="B" result="d"/>
        <feGaussianBlur in="d" stdDeviation="1.2"/>
      </filter>
      ${surfaceFilter("sheen", "0.03", 2, 9, 2, 60)}
    </defs>
    <rect width="832" height="832" fill="url(#bands)" filter="url(#swirl)"/>
    <rect width="832" height="832" filter="url(#sheen)" opacity="0.18"/>
    <g transform="translate(160 160)">${vignette(512, 512)}</g>`,
  );
}

// A tank's water line seen through glass: air above, lit water below.
function level() {
  const rnd = random(41);
  const line = 206;
  let wave = `M0 ${line}`;
  for (let x = 0; x <= 512; x += 16) wave += ` L${x} ${(line + Math.sin(x / 38) * 4 + Math.sin(x / 13) * 1.5).toFixed(1)}`;
  const bubbles = Array.from({ length: 34 }, () => `<circle cx="${(rnd() * 512).toFixed(1)}" cy="${(line + 30 + rnd() * 270).toFixed(1)}" r="${(1.2 + rnd() * 4).toFixed(1)}" fill="none" stroke="#ddd" stroke-width="1" opacity="${(0.3 + rnd() * 0.5).toFixed(2)}"/>`).join("");
  return svg(
    512,
    512,
    `<defs>
      <linearGradient id="air" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#8e8e8e"/><stop offset="1" stop-color="#bdbdbd"/></linearGradient>
      <linearGradient id="water" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#5c5c5c"/><stop offset="1" stop-color="#0d0d0d"/></linearGradient>
      <filter id="caustics" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">
        <feTurbulence type="turbulence" baseFrequency="0.018 0.03" numOctaves="2" seed="8"/>
        <feColorMatrix type="matrix" values="0 0 0 0 1  0 0 0 0 1  0 0 0 0 1  -4 0 0 0 0.9"/>
        <feGaussianBlur stdDeviation="0.8"/>
      </filter>
      <clipPath id="below"><path d="${wave} L512 512 L0 512 Z"/></clipPath>
      <filter id="glow"><feGaussianBlur stdDeviation="2"/></filter>
    </defs>
    <rect width="512" height="512" fill="url(#air)"/>
    <g clip-path="url(#below)">
      <rect width="512" height="512" fill="url(#water)"/>
      <rect width="512" height="512" filter="url(#caustics)" opacity="0.22"/>
      ${bubbles}
    </g>
    <path d="${wave}" fill="none" stroke="#f6f6f6" stroke-width="5" filter="url(#glow)"/>
    <path d="${wave}" fill="none" stroke="#fff" stroke-width="1.6"/>
    <path d="${wave.replace(/ (\d+(\.\d+)?)(?= L| ?$)/g, (m) => m)}" transform="translate(0 12)" fill="none" stroke="#000" stroke-opacity="0.25" stroke-width="8" filter="url(#glow)"/>
    ${vignette(512, 512)}`,
  );
}

// The header: a long, calm water surface catching light.
function headerWater() {
  return svg(
    1600,
    220,
    `<defs>
      ${surfaceFilter("surface", "0.003 0.03", 4, 13, 7, 28)}
      <linearGradient id="fade" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#000" stop-opacity="0.45"/><stop offset="0.5" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.5"/></linearGradient>
    </defs>
    <rect width="1600" height="220" filter="url(#surface)"/>
    <rect width="1600" height="220" fill="url(#fade)"/>`,
  );
}

// The sidebar: plant roots hanging into the water of a grow bed.
function sidebarRoots() {
  const rnd = random(53);
  const paths = [];
  const grow = (x, y, angle, length, width, depth) => {
    let d = `M${x.toFixed(1)} ${y.toFixed(1)}`;
    for (let i = 0; i < length; i++) {
      angle += (rnd() - 0.5) * 0.35;
      angle = Math.max(Math.PI * 0.2, Math.min(Math.PI * 0.8, angle));
      x += Math.cos(angle) * 9;
      y += Math.sin(angle) * 9;
      d += ` L${x.toFixed(1)} ${y.toFixed(1)}`;
      if (depth < 4 && rnd() < 0.09) grow(x, y, angle + (rnd() < 0.5 ? -0.6 : 0.6), length * 0.55, width * 0.6, depth + 1);
    }
    paths.push({ d, width, depth });
  };
  for (let i = 0; i < 9; i++) grow(30 + i * 38 + rnd() * 20, 96, Math.PI / 2 + (rnd() - 0.5) * 0.4, 50 + rnd() * 25, 4.2, 0);
  const draw = (filter, opacity, shift) =>
    `<g filter="url(#${filter})" opacity="${opacity}" transform="translate(${shift} 0)" fill="none" stroke-linecap="round">${paths
      .map((p) => `<path d="${p.d}" stroke="#e8e8e8" stroke-width="${p.width.toFixed(2)}"/>`)
      .join("")}</g>`;
  return svg(
    360,
    640,
    `<defs>
      <linearGradient id="water" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#4a4a4a"/><stop offset="0.16" stop-color="#2a2a2a"/><stop offset="1" stop-color="#080808"/></linearGradient>
      <linearGradient id="bed" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#9a9a9a"/><stop offset="1" stop-color="#5a5a5a"/></linearGradient>
      <filter id="far"><feGaussianBlur stdDeviation="5"/></filter>
      <filter id="near"><feGaussianBlur stdDeviation="0.5"/></filter>
      ${surfaceFilter("pebbles", "0.06", 2, 4, 3, 45)}
    </defs>
    <rect width="360" height="640" fill="url(#water)"/>
    ${draw("far", 0.35, 24)}
    ${draw("near", 0.8, 0)}
    <rect width="360" height="96" filter="url(#pebbles)"/>
    <rect width="360" height="96" fill="url(#bed)" opacity="0.45"/>
    <rect y="92" width="360" height="4" fill="#d0d0d0" opacity="0.6"/>`,
  );
}

export const ARTWORK = {
  temperature: { draw: temperature, width: 512 },
  tds: { draw: tds, width: 512 },
  ph: { draw: ph, width: 512 },
  oxygen: { draw: oxygen, width: 512 },
  ammonia: { draw: ammonia, width: 832, crop: 512 },
  level: { draw: level, width: 512 },
  "operator-header-water": { draw: headerWater, width: 1600 },
  "operator-sidebar-roots": { draw: sidebarRoots, width: 360 },
};
