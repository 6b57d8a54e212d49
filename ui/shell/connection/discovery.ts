// Finding a live controller: which local addresses to try and in which
// order, the readiness probe, and the remote fallbacks. The probe and the
// address lists are parameters so that tests can point them anywhere.
import { LocalTlsTransportError, isTlsErrorCode, nativeFetch } from "../../client/nativeBridge";
import {
  AP_ORIGIN,
  AP_ORIGIN_8443,
  AP_SUBNET_PREFIX,
  BUILT_IN_ORIGINS,
  LAN_ORIGIN_8443,
  LAN_SUBNET_PREFIX,
  LOCAL_CANDIDATES,
  classifyOrigin,
  validateControllerOrigin,
} from "../../client/origins";
import { isRecord } from "../../client/strictChecks";
import { localNetwork, type LocalNetworkState } from "./localNetwork";
import type { TrustedSession } from "./trustedSession";

export const PROBE_TIMEOUT_MS = 2_500;
export const READY_PATH = "/ops/ready";

export interface TlsFailure {
  code: string;
  message: string;
}

export interface ProbeResult {
  ready: boolean;
  tlsError?: TlsFailure;
}

export interface DiscoveryResult {
  endpoint: string | null;
  candidates: string[];
  networkState: LocalNetworkState;
  tlsError?: TlsFailure;
}

export type ProbeFunction = (origin: string, timeoutMs?: number, signal?: AbortSignal) => Promise<ProbeResult>;
type FetchFunction = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

/** What discovery reads and probes; the defaults are the PC's own network and the built-in addresses. */
export interface DiscoveryEnvironment {
  getNetworkState(): Promise<LocalNetworkState>;
  probe: ProbeFunction;
  /** The fixed local addresses tried after the preferred endpoint. */
  localOrigins: readonly string[];
}

export const DEFAULT_DISCOVERY_ENVIRONMENT: DiscoveryEnvironment = Object.freeze({
  getNetworkState: () => localNetwork.getNetworkState(),
  probe: (origin: string, timeoutMs?: number, signal?: AbortSignal) => probeReady(origin, timeoutMs, signal),
  localOrigins: LOCAL_CANDIDATES,
});

/** The built-in remote fallbacks, Internet endpoint first. */
export function builtInRemoteOrigins(): (string | null)[] {
  return [BUILT_IN_ORIGINS.internetOrigin, BUILT_IN_ORIGINS.maintenanceOrigin];
}

export interface LocalCandidateOptions {
  ipv4Addresses?: readonly string[];
  isControllerWifi?: boolean;
  preferredEndpoint?: string | null;
  manualEndpoint?: string | null;
  localOrigins?: readonly string[];
}

function addLocalCandidate(list: string[], value: string | null | undefined): void {
  if (value === undefined || value === null || value.trim() === "") return;
  let origin: string;
  try {
    origin = validateControllerOrigin(value.trim());
  } catch {
    return;
  }
  if (classifyOrigin(origin) === "LOCAL" && !list.includes(origin)) list.push(origin);
}

function onAccessPoint(addresses: readonly string[], isControllerWifi: boolean): boolean {
  return isControllerWifi || addresses.some((address) => address.startsWith(AP_SUBNET_PREFIX));
}

/** The local origins to try, in order. */
export function localCandidates(options: LocalCandidateOptions = {}): string[] {
  const addresses = options.ipv4Addresses ?? [];
  const list: string[] = [];
  if (onAccessPoint(addresses, options.isControllerWifi ?? false)) {
    addLocalCandidate(list, AP_ORIGIN_8443);
    addLocalCandidate(list, AP_ORIGIN);
  } else if (addresses.some((address) => address.startsWith(LAN_SUBNET_PREFIX))) {
    addLocalCandidate(list, LAN_ORIGIN_8443);
  }
  addLocalCandidate(list, options.preferredEndpoint);
  for (const origin of options.localOrigins ?? LOCAL_CANDIDATES) addLocalCandidate(list, origin);
  addLocalCandidate(list, options.manualEndpoint);
  return list;
}

/** Asks an origin whether a controller is ready there; never fails. */
export async function probeReady(
  origin: string,
  timeoutMs: number = PROBE_TIMEOUT_MS,
  signal?: AbortSignal,
  fetchImpl: FetchFunction = nativeFetch,
): Promise<ProbeResult> {
  if (signal?.aborted) return { ready: false };
  const own = new AbortController();
  const onAbort = () => own.abort(signal?.reason);
  signal?.addEventListener("abort", onAbort, { once: true });
  const timer = setTimeout(() => own.abort(new DOMException("The readiness probe timed out.", "TimeoutError")), timeoutMs);
  try {
    const response = await fetchImpl(`${origin}${READY_PATH}`, {
      method: "GET",
      headers: { Accept: "application/json" },
      redirect: "error",
      cache: "no-store",
      signal: own.signal,
    });
    if (response.status < 200 || response.status > 299 || response.redirected) return { ready: false };
    const body: unknown = JSON.parse(await response.text());
    return { ready: isRecord(body) && body.status === "ready" };
  } catch (error) {
    if (error instanceof LocalTlsTransportError && isTlsErrorCode(error.code)) {
      return { ready: false, tlsError: { code: error.code, message: error.message } };
    }
    return { ready: false };
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}

export async function isReady(origin: string, timeoutMs?: number, signal?: AbortSignal): Promise<boolean> {
  return (await probeReady(origin, timeoutMs, signal)).ready;
}

/**
 * Probes every candidate at once but decides in list order: an earlier
 * candidate that turns out ready wins over a later one that answered first.
 */
export async function probeInOrder(
  candidates: readonly string[],
  timeoutMs: number = PROBE_TIMEOUT_MS,
  probe: ProbeFunction = probeReady,
): Promise<{ endpoint: string | null; tlsError?: TlsFailure }> {
  if (candidates.length === 0) return { endpoint: null };
  const aborts = candidates.map(() => new AbortController());
  const probes = candidates.map((origin, i) =>
    probe(origin, timeoutMs, aborts[i].signal).catch((): ProbeResult => ({ ready: false })),
  );
  let tlsError: TlsFailure | undefined;
  for (let i = 0; i < candidates.length; i += 1) {
    const result = await probes[i];
    if (result.ready) {
      for (const later of aborts.slice(i + 1)) later.abort();
      return { endpoint: candidates[i] };
    }
    if (result.tlsError && !tlsError) tlsError = result.tlsError;
  }
  return tlsError ? { endpoint: null, tlsError } : { endpoint: null };
}

export interface DiscoveryOptions {
  preferredEndpoint?: string | null;
  manualEndpoint?: string | null;
  timeoutMs?: number;
  ipv4Addresses?: readonly string[];
  isControllerWifi?: boolean;
}

/** Looks for a live local controller: the access point's two addresses first and alone, then the rest. */
export async function discoverLocalEndpoint(
  options: DiscoveryOptions = {},
  environment: DiscoveryEnvironment = DEFAULT_DISCOVERY_ENVIRONMENT,
): Promise<DiscoveryResult> {
  const timeoutMs = options.timeoutMs ?? PROBE_TIMEOUT_MS;
  const networkState = await environment.getNetworkState();
  const addresses = options.ipv4Addresses ?? networkState.ipv4Addresses;
  const isControllerWifi = options.isControllerWifi ?? networkState.isControllerWifi;
  const candidates = localCandidates({
    ipv4Addresses: addresses,
    isControllerWifi,
    preferredEndpoint: options.preferredEndpoint,
    manualEndpoint: options.manualEndpoint,
    localOrigins: environment.localOrigins,
  });

  let groupSize = 0;
  if (onAccessPoint(addresses, networkState.isControllerWifi) && candidates[0]?.startsWith("https://10.42.0.1")) {
    while (groupSize < candidates.length && (candidates[groupSize] === AP_ORIGIN_8443 || candidates[groupSize] === AP_ORIGIN)) {
      groupSize += 1;
    }
  }
  const group = await probeInOrder(candidates.slice(0, groupSize), timeoutMs, environment.probe);
  if (group.endpoint) return { endpoint: group.endpoint, candidates, networkState };
  const rest = await probeInOrder(candidates.slice(groupSize), timeoutMs, environment.probe);
  const result: DiscoveryResult = { endpoint: rest.endpoint, candidates, networkState };
  const tlsError = group.tlsError ?? rest.tlsError;
  if (!rest.endpoint && tlsError) result.tlsError = tlsError;
  return result;
}

/** The remote origins to try for a session, without the excluded one. */
export function remoteCandidates(
  session: Pick<TrustedSession, "remoteEndpoint"> | null | undefined,
  excluded?: string | null,
  remoteOrigins: readonly (string | null | undefined)[] = builtInRemoteOrigins(),
): string[] {
  const list: string[] = [];
  for (const value of [session?.remoteEndpoint, ...remoteOrigins]) {
    if (value === undefined || value === null || value === "") continue;
    let origin: string;
    try {
      origin = validateControllerOrigin(value);
    } catch {
      continue;
    }
    if (classifyOrigin(origin) === "REMOTE" && origin !== excluded && !list.includes(origin)) list.push(origin);
  }
  return list;
}
