// Which controller addresses the console accepts, and which of them are on
// the local network (reached over the native transport).
import { CONTROLLER_MDNS_HOST, INTERNET_ORIGIN, MAINTENANCE_ORIGIN, TAILNET_DOMAIN } from "./deployment";

export type OriginClass = "LOCAL" | "REMOTE";

/** The remote controller origins of this deployment (the Internet one may be absent). */
export const BUILT_IN_ORIGINS: Readonly<{ internetOrigin: string | null; maintenanceOrigin: string }> = Object.freeze({
  internetOrigin: INTERNET_ORIGIN,
  maintenanceOrigin: MAINTENANCE_ORIGIN,
});

export const CONTROLLER_WIFI_NAME = "KestrelVane-Controllers";
export const AP_ORIGIN_8443 = "https://10.42.0.1:8443";
export const AP_ORIGIN = "https://10.42.0.1";
export const MDNS_ORIGIN_8443 = `https://${CONTROLLER_MDNS_HOST}:8443`;
export const MDNS_ORIGIN = `https://${CONTROLLER_MDNS_HOST}`;
export const LAN_ORIGIN_8443 = "https://192.168.100.155:8443";
export const LOCAL_CANDIDATES: readonly string[] = Object.freeze([
  AP_ORIGIN_8443,
  AP_ORIGIN,
  MDNS_ORIGIN_8443,
  MDNS_ORIGIN,
  LAN_ORIGIN_8443,
]);
/** Address prefixes of the access-point subnet and the site LAN. */
export const AP_SUBNET_PREFIX = "10.42.0.";
export const LAN_SUBNET_PREFIX = "192.168.100.";

export const HOST_NOT_ALLOWED_MESSAGE = "Use a local .local address or the configured Internet controller address.";
export const HTTPS_REQUIRED_MESSAGE = "Controller address must use HTTPS (HTTP is allowed only for local development).";
export const ORIGIN_SHAPE_MESSAGE = "Controller address must be an origin without credentials, paths, queries, or fragments.";

const PRIVATE_IPV4 =
  /^(?:192\.168\.\d{1,3}\.\d{1,3}|10\.\d{1,3}\.\d{1,3}\.\d{1,3}|172\.(?:1[6-9]|2\d|3[01])\.\d{1,3}\.\d{1,3})$/;

function isPrivateIpv4Host(host: string): boolean {
  return PRIVATE_IPV4.test(host);
}

function isDevelopmentHost(host: string): boolean {
  return host === "localhost" || host === "127.0.0.1";
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/** LOCAL for the local network (and for text that is no URL), else REMOTE. */
export function classifyOrigin(text: string): OriginClass {
  const url = parseUrl(text);
  if (!url) return "LOCAL";
  const host = url.hostname;
  if (isPrivateIpv4Host(host) || host.endsWith(".local") || isDevelopmentHost(host) || host === "[::1]") return "LOCAL";
  return "REMOTE";
}

/**
 * Checks an address typed or stored as a controller endpoint and returns its
 * origin (no default port, no trailing slash). Throws on a refused address.
 */
export function validateControllerOrigin(text: string): string {
  const url = new URL(text);
  const host = url.hostname;
  const hostAllowed =
    isPrivateIpv4Host(host) ||
    host.endsWith(".local") ||
    (TAILNET_DOMAIN !== "" && host.endsWith(`.${TAILNET_DOMAIN}`)) ||
    isDevelopmentHost(host) ||
    (INTERNET_ORIGIN !== null && url.origin === INTERNET_ORIGIN);
  if (!hostAllowed) throw new Error(HOST_NOT_ALLOWED_MESSAGE);
  if (!(url.protocol === "https:" || (url.protocol === "http:" && isDevelopmentHost(host)))) {
    throw new Error(HTTPS_REQUIRED_MESSAGE);
  }
  if (url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "" || !(url.pathname === "" || url.pathname === "/")) {
    throw new Error(ORIGIN_SHAPE_MESSAGE);
  }
  return url.origin;
}
