// Finding the held session's controller again when its endpoint stops
// answering: first on the local network, then at the remote fallbacks, one
// recovery at a time, and adopting what answered as the connection.
import { classifyOrigin } from "../../client/origins";
import { ConnectionCore, isRefusal, type RecoveryResult } from "./connectionCore";
import { DETAIL, recoveredLocalDetail, switchedRemoteDetail } from "./connectionDetails";
import { PROBE_TIMEOUT_MS, remoteCandidates } from "./discovery";
import { clientWithSession, putSessionToUseAt } from "./sessionAtEndpoint";
import { normalizeStoredSession, type TrustedSession } from "./trustedSession";

/**
 * Puts a session to use on an endpoint and stores it there. Null when the
 * generation moved on before the write was done; the client then holds no
 * token, as after a failure.
 */
async function moveSessionTo(core: ConnectionCore, session: TrustedSession, endpoint: string, generation: number): Promise<RecoveryResult | null> {
  const client = clientWithSession(core, session, endpoint);
  try {
    const moved = await putSessionToUseAt(core, client, session, endpoint);
    if (core.isCurrent(generation)) {
      await core.store.write(moved);
      if (core.isCurrent(generation)) return { endpoint, transport: client, session: moved };
    }
    client.setAccessToken(null);
    return null;
  } catch (error) {
    client.setAccessToken(null);
    throw error;
  }
}

/** Looks for the session's controller on the local network. Raises only a 401 from the session's own endpoint. */
export async function recoverLocal(
  core: ConnectionCore,
  session: TrustedSession,
  options: { allowSameEndpoint?: boolean; timeoutMs?: number } = {},
  generation: number = core.generation,
): Promise<RecoveryResult | null> {
  const preferred = session.localEndpoint ?? (classifyOrigin(session.endpoint) === "LOCAL" ? session.endpoint : null);
  const found = await core.discover({ preferredEndpoint: preferred, timeoutMs: options.timeoutMs ?? PROBE_TIMEOUT_MS });
  const endpoint = found.endpoint;
  if (!endpoint || (endpoint === session.endpoint && !options.allowSameEndpoint)) return null;
  if (!core.isCurrent(generation)) return null;
  try {
    return await moveSessionTo(core, session, endpoint, generation);
  } catch (error) {
    if (isRefusal(error, 401) && endpoint === session.endpoint) throw error;
    return null;
  }
}

/** Tries the remote fallbacks in order; never raises. */
export async function recoverRemote(
  core: ConnectionCore,
  session: TrustedSession,
  excluded?: string | null,
  generation: number = core.generation,
): Promise<RecoveryResult | null> {
  for (const origin of remoteCandidates(session, excluded, core.deps.remoteOrigins)) {
    if (!core.isCurrent(generation)) return null;
    try {
      const result = await moveSessionTo(core, session, origin, generation);
      if (result) return result;
    } catch {
      // This candidate did not take the session; the next one may.
    }
  }
  return null;
}

/** One recovery at a time: local first, then remote. True when another endpoint was adopted. */
export async function recoverConnection(core: ConnectionCore, allowSameEndpoint: boolean, excluded?: string | null): Promise<boolean> {
  if (core.recoveryInFlight) return false;
  core.recoveryInFlight = true;
  const generation = core.generation;
  try {
    const stored = await core.store.read();
    if (stored === null || stored === undefined) return false;
    const session = normalizeStoredSession(stored, core.now(), true);
    if (!core.isCurrent(generation)) return false;
    const local = await recoverLocal(core, session, { allowSameEndpoint }, generation);
    if (local && core.isCurrent(generation)) {
      adoptConnection(core, local, recoveredLocalDetail(local.endpoint));
      return true;
    }
    const remote = await recoverRemote(core, session, excluded ?? session.endpoint, generation);
    if (remote && core.isCurrent(generation)) {
      adoptConnection(core, remote, switchedRemoteDetail(remote.endpoint));
      return true;
    }
    return false;
  } catch (error) {
    if (isRefusal(error, 401) && core.isCurrent(generation)) await core.expireSession(DETAIL.savedNoLongerValid);
    return false;
  } finally {
    core.recoveryInFlight = false;
  }
}

/** Makes a recovered endpoint the connection; the previous client is dropped without a call. */
export function adoptConnection(core: ConnectionCore, result: RecoveryResult, detail: string): void {
  core.remotePinned = false;
  core.deps.queries.removeAll();
  core.holdSession(result.session);
  core.bumpRealtime();
  core.setRecord(
    {
      mode: classifyOrigin(result.endpoint),
      phase: "CONNECTED",
      endpoint: result.endpoint,
      lastConnectedAt: new Date(core.now()).toISOString(),
      detail,
    },
    { service: result.transport },
  );
  core.deps.queries.refetchAll();
}
