// The console's pictures, fingerprinted by the build and served from /assets/.
// All are monochrome; the shell and the sensor cards tint and fade them.
import ammonia from "../assets/artwork/ammonia.webp";
import level from "../assets/artwork/level.webp";
import headerWater from "../assets/artwork/operator-header-water.webp";
import sidebarRoots from "../assets/artwork/operator-sidebar-roots.webp";
import oxygen from "../assets/artwork/oxygen.webp";
import ph from "../assets/artwork/ph.webp";
import tds from "../assets/artwork/tds.webp";
import temperature from "../assets/artwork/temperature.webp";

/** The top bar's water. */
export const HEADER_ARTWORK = headerWater;
/** The sidebar note's roots in water. */
export const SIDEBAR_ARTWORK = sidebarRoots;

/** The sensor cards' pictures, 512 by 512 pixels each. */
export const SENSOR_PICTURES = {
  temperature,
  tds,
  ph,
  oxygen,
  ammonia,
  level,
} as const;
