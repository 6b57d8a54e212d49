// The console's line icons, drawn on a 24 by 24 grid with the current text
// colour. Each drawing is a handful of plain SVG shapes.
import type { ReactElement } from "react";

const ICON_DRAWINGS = {
  dashboard: (
    <>
      <rect x="3.5" y="3.5" width="7" height="7" />
      <rect x="13.5" y="3.5" width="7" height="7" />
      <rect x="3.5" y="13.5" width="7" height="7" />
      <rect x="13.5" y="13.5" width="7" height="7" />
    </>
  ),
  sensor: (
    <>
      <path d="M12 2.5v12" />
      <circle cx="12" cy="17.5" r="3.5" />
      <path d="M9.5 2.5h5" />
    </>
  ),
  fish: (
    <>
      <path d="M3 12c3-4.5 8.5-5.5 12.5-2.5L20.5 6v12l-5-3.5C11.5 17.5 6 16.5 3 12z" />
      <circle cx="7" cy="11" r="0.6" />
    </>
  ),
  leaf: (
    <>
      <path d="M4.5 19.5C4.5 10 10 4.5 19.5 4.5 19.5 14 14 19.5 4.5 19.5z" />
      <path d="M4.5 19.5l10-10" />
    </>
  ),
  automation: (
    <>
      <circle cx="12" cy="12" r="3.5" />
      <path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1" />
    </>
  ),
  system: (
    <>
      <path d="M12 2.5l8 3v6c0 5-3.5 8.5-8 10-4.5-1.5-8-5-8-10v-6z" />
      <path d="M8.5 12l2.5 2.5 4.5-5" />
    </>
  ),
  logs: (
    <>
      <path d="M3 20.5h18" />
      <path d="M6 17.5v-5M10 17.5v-10M14 17.5v-7M18 17.5v-12" />
    </>
  ),
  settings: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 3.5v2.2M12 18.3v2.2M3.5 12h2.2M18.3 12h2.2M6 6l1.6 1.6M16.4 16.4L18 18M6 18l1.6-1.6M16.4 7.6L18 6" />
      <circle cx="12" cy="12" r="6.3" />
    </>
  ),
  camera: (
    <>
      <path d="M3 7.5h4.5L9 5h6l1.5 2.5H21v12H3z" />
      <circle cx="12" cy="13.5" r="3.5" />
    </>
  ),
  preset: (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" />
      <path d="M12 4.5v15M3.5 12h17" />
    </>
  ),
  alert: (
    <>
      <path d="M12 3.5l9.5 17h-19z" />
      <path d="M12 9.5v5M12 16.8v1.2" />
    </>
  ),
  export: (
    <>
      <path d="M12 15V3.5M7.5 8L12 3.5 16.5 8" />
      <path d="M3.5 13v7.5h17V13" />
    </>
  ),
  feeder: (
    <>
      <path d="M4.5 4h15l-4 8h-7z" />
      <path d="M8.5 12L6 20.5M15.5 12l2.5 8.5M12 12v8.5" />
    </>
  ),
  temperature: (
    <>
      <path d="M9.5 14.5V4.5a2.5 2.5 0 0 1 5 0v10a4.5 4.5 0 1 1-5 0z" />
      <path d="M12 8v9" />
    </>
  ),
  droplet: <path d="M12 3c3.5 4.5 6 8 6 11a6 6 0 0 1-12 0c0-3 2.5-6.5 6-11z" />,
  oxygen: (
    <>
      <circle cx="10.5" cy="10.5" r="7" />
      <path d="M16.5 17h4l-4 4h4" />
    </>
  ),
  signal: (
    <>
      <circle cx="12" cy="12" r="1.5" />
      <circle cx="12" cy="12" r="5" strokeDasharray="3 2" />
      <circle cx="12" cy="12" r="9" strokeDasharray="4 3" />
    </>
  ),
  bolt: <path d="M13.5 2.5L5.5 13.5h6l-1 8 8-11h-6z" />,
  clock: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 7v5l3.5 2" />
    </>
  ),
  sun: (
    <>
      <circle cx="12" cy="12" r="4" />
      <path d="M12 2.5v2.5M12 19v2.5M2.5 12H5M19 12h2.5M5.3 5.3l1.8 1.8M16.9 16.9l1.8 1.8M5.3 18.7l1.8-1.8M16.9 7.1l1.8-1.8" />
    </>
  ),
  moon: <path d="M19.5 14.5A8 8 0 0 1 9.5 4.5a8 8 0 1 0 10 10z" />,
  arrow: <path d="M4 12h15M13.5 6.5L19 12l-5.5 5.5" />,
  mobile: (
    <>
      <rect x="6.5" y="2.5" width="11" height="19" />
      <path d="M10.5 18h3" />
    </>
  ),
  lock: (
    <>
      <rect x="5" y="10.5" width="14" height="10" />
      <path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" />
    </>
  ),
} satisfies Record<string, ReactElement>;

export type OperatorIconName = keyof typeof ICON_DRAWINGS;

export const OPERATOR_ICONS: Readonly<Record<OperatorIconName, ReactElement>> = ICON_DRAWINGS;

export function isOperatorIconName(name: string): name is OperatorIconName {
  return Object.hasOwn(OPERATOR_ICONS, name);
}

export interface OperatorIconProps {
  name: string;
  size?: number;
}

// An unknown name draws an empty icon of the same size, so rows keep their alignment.
export function OperatorIcon({ name, size = 20 }: OperatorIconProps) {
  return (
    <svg
      className="od-icon"
      aria-hidden="true"
      fill="none"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      stroke="currentColor"
      strokeLinecap="square"
      strokeLinejoin="miter"
      strokeWidth={1.7}
    >
      {isOperatorIconName(name) ? OPERATOR_ICONS[name] : null}
    </svg>
  );
}
