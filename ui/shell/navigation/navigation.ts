// The shell's navigation and status texts, derived from the path and the
// connection. Kept free of React so the rules can be read as tables.
import type { RealtimeStatus } from "../../client/realtime";
import type { ConnectionMode, ConnectionPhase } from "../connection/connectionState";
import type { OperatorIconName } from "./icons";

export interface NavItem {
  path: string;
  label: string;
  icon: OperatorIconName;
}

export const NAV_ITEMS: readonly NavItem[] = Object.freeze([
  { path: "/", label: "Dashboard", icon: "dashboard" },
  { path: "/sensors", label: "Sensors", icon: "sensor" },
  { path: "/rules", label: "Rules", icon: "automation" },
  { path: "/operations", label: "Operations", icon: "logs" },
  { path: "/camera", label: "Fish Tank", icon: "camera" },
  { path: "/presets", label: "Presets", icon: "preset" },
  { path: "/feeder", label: "Feeder", icon: "feeder" },
  { path: "/settings", label: "Settings", icon: "settings" },
]);

export const OPERATIONS_NAV_ITEMS = Object.freeze([
  { path: "/history", label: "Data & Logs" },
  { path: "/alerts", label: "Alerts" },
  { path: "/emergency", label: "Emergency Status" },
  { path: "/exports", label: "Exports" },
] as const);

/** The pages that belong to "Operations" in the sidebar. */
const OPERATIONS_PREFIXES = ["/operations", "/history", "/alerts", "/exports", "/emergency"] as const;

/** The four pages above which the shell draws the operations sub-navigation ("/operations" draws its own). */
const PATHS_WITH_OPERATIONS_NAV: ReadonlySet<string> = new Set(["/history", "/alerts", "/exports", "/emergency"]);

/** A sidebar entry as the shell draws it. */
export interface NavigationEntry {
  href: string;
  label: string;
  icon: OperatorIconName;
  active: boolean;
}

// Letter case counts here: the sidebar marks what the address says.
export function isNavItemActive(itemPath: string, pathname: string): boolean {
  if (itemPath === "/") return pathname === "/";
  if (itemPath === "/operations") return OPERATIONS_PREFIXES.some((prefix) => pathname.startsWith(prefix));
  return pathname.startsWith(itemPath);
}

export function navigationEntries(pathname: string): NavigationEntry[] {
  return NAV_ITEMS.map((item) => ({ href: item.path, label: item.label, icon: item.icon, active: isNavItemActive(item.path, pathname) }));
}

/**
 * A path as the router matches it: letter case does not count and a
 * trailing "/" is allowed, so "/History/" is the page "/history".
 */
export function routePath(pathname: string): string {
  const path = pathname.toLowerCase().replace(/\/+$/, "");
  return path === "" ? "/" : path;
}

// The page's own file: the host opens the page at it, and it names no screen.
const PAGE_FILE = "/index.html";

/**
 * The address the router must start from, when it is not `location`'s own:
 * at the page's file (in any spelling the router matches) the catch-all
 * route draws nothing and marks no tab until its redirect to the dashboard
 * commits, so the router starts at "/" instead, query and fragment kept.
 * Every other address names a route and is kept, so a reload stays on it.
 */
export function routerStartAddress({ pathname, search, hash }: Pick<Location, "pathname" | "search" | "hash">): string | null {
  return routePath(pathname) === PAGE_FILE ? `/${search}${hash}` : null;
}

// The sub-navigation follows the router.
export function isOperationsLinkActive(linkPath: string, pathname: string): boolean {
  const path = routePath(pathname);
  const link = routePath(linkPath);
  return path === link || path.startsWith(`${link}/`);
}

export function showsOperationsNav(pathname: string): boolean {
  return PATHS_WITH_OPERATIONS_NAV.has(routePath(pathname));
}

export interface ShellStatus {
  systemLabel: string;
  systemOnline: boolean;
  headerDetail: string;
}

export function shellStatus(mode: ConnectionMode, phase: ConnectionPhase, realtimeStatus: RealtimeStatus): ShellStatus {
  const online = phase === "CONNECTED";
  return {
    systemLabel: online ? "SYSTEM ONLINE" : "SYSTEM DEGRADED",
    systemOnline: online,
    headerDetail: `${mode} \u00b7 ${realtimeStatus}`,
  };
}

/** The sidebar's small position number: "01" to "08". */
export function navNumber(index: number): string {
  return String(index + 1).padStart(2, "0");
}
