// Line icons of the sensor cards, drawn on a 24 by 24 grid in the same style
// as the shell's icons (class od-icon, hidden from assistive technology).
import type { ReactNode } from "react";
import type { SensorIconName } from "./sensorCatalogue";

export type SensorCardIconName = SensorIconName | "logs";

const SHAPES: Record<SensorCardIconName, ReactNode> = {
  temperature: (
    <>
      <path d="M10 4a2 2 0 0 1 4 0v10.5a4 4 0 1 1-4 0Z" />
      <path d="M12 9v7" />
    </>
  ),
  oxygen: (
    <>
      <circle cx="8" cy="15" r="4" />
      <circle cx="16" cy="8" r="3" />
      <circle cx="17.5" cy="17.5" r="1.5" />
    </>
  ),
  droplet: <path d="M12 3.5c3.5 4.4 6 7.9 6 10.9a6 6 0 0 1-12 0c0-3 2.5-6.5 6-10.9Z" />,
  bolt: <path d="M13.5 3 5.5 13.5h6l-1 7.5 8-10.5h-6Z" />,
  signal: (
    <>
      <path d="M4 20v-3" />
      <path d="M9 20v-7" />
      <path d="M14 20V9" />
      <path d="M19 20V4" />
    </>
  ),
  logs: (
    <>
      <path d="M6 3.5h9l3.5 3.5v13.5H6Z" />
      <path d="M9 11h6M9 14.5h6M9 18h4" />
    </>
  ),
};

export function SensorIcon({ name, size = 20 }: { name: SensorCardIconName; size?: number }) {
  return (
    <svg
      className="od-icon"
      aria-hidden="true"
      focusable="false"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {SHAPES[name]}
    </svg>
  );
}
