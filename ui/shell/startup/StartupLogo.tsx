import { createElement, useId } from "react";
import art from "./logo-art.json";

type Palette = Record<string, string>;

// SVG attribute names as React spells them (stroke-width -> strokeWidth).
function reactName(name: string): string {
  return name.replace(/-([a-z])/g, (_, letter: string) => letter.toUpperCase());
}

function resolveValue(value: string, palette: Palette, idPrefix: string): string {
  if (value.startsWith("$")) return palette[value.slice(1)] ?? value;
  return value.replace(/url\(#([\w-]+)\)/g, (_, id: string) => `url(#${idPrefix}${id})`);
}

function attributes(attrs: Record<string, string | undefined>, palette: Palette, idPrefix: string) {
  return Object.fromEntries(
    Object.entries(attrs)
      .filter((entry): entry is [string, string] => typeof entry[1] === "string")
      .map(([name, value]) => [reactName(name), resolveValue(value, palette, idPrefix)]),
  );
}

/**
 * The animated brand: the symbol (water, the geometric K, the leaf and the
 * dot) over the wordmark. Each part is a group the style sheet animates.
 */
export function StartupLogo({ light = false }: { light?: boolean }) {
  const idPrefix = `kv${useId().replace(/[^A-Za-z0-9_-]/g, "")}-`;
  const palette: Palette = light ? art.palettes.light : art.palettes.dark;
  const { lead, tail, ...textAttrs } = art.wordmark;

  return (
    <svg
      className="kv-startup-logo"
      viewBox={art.viewBox}
      role="img"
      aria-labelledby={`${idPrefix}title ${idPrefix}desc`}
      xmlns="http://www.w3.org/2000/svg"
    >
      <title id={`${idPrefix}title`}>KestrelVane</title>
      <desc id={`${idPrefix}desc`}>
        A geometric letter K rising from a wave of water, with a green leaf and a cyan dot.
      </desc>
      <defs>
        {art.gradients.map(({ id, stops, ...coords }) => (
          <linearGradient key={id} id={`${idPrefix}${id}`} {...coords}>
            {stops.map(([offset, color]) => (
              <stop key={String(offset)} offset={offset} stopColor={String(color)} />
            ))}
          </linearGradient>
        ))}
      </defs>
      {art.parts.map((part) => (
        <g key={part.name} data-logo-part={part.name}>
          {part.shapes.map((shape, index) =>
            createElement(shape.tag, { key: index, ...attributes(shape.attrs, palette, idPrefix) }),
          )}
        </g>
      ))}
      <g data-logo-part="wordmark">
        <text {...attributes(textAttrs, palette, idPrefix)} fill={palette.wordmark}>
          {lead}
          <tspan fill={palette.accent}>{tail}</tspan>
        </text>
      </g>
    </svg>
  );
}
