// The start-up restore of the stored session: checked, tried on the
// controller's local addresses when the PC is on its LAN, refreshed when
// near its end, probed, and on a network failure recovered elsewhere.
import { AP_ORIGIN_8443, classifyOrigin } from "../../client/origins";
import { ConnectionCore, isNetworkFailure, isRefusal, type RecoveryResult } from "./connectionCore";
import { DETAIL, localConnectedDetail, remoteConnectedDetail } from "./connectionDetails";
import { describeConnectionError, initialConnection, type ConnectionPhase } from "./connectionState";
import { isOnControllerLan } from "./localNetwork";
import { recoverLocal, recoverRemote } from "./recovery";
import { clientWithSession, putSessionToUseAt } from "./sessionAtEndpoint";
import { normalizeStoredSession, sessionFromServer, type TrustedSession } from "./trustedSession";

function adoptAtStartup(core: ConnectionCore, result: RecoveryResult, detail: string): void {
  core.remotePinned = false;
  core.holdSession(result.session);
  core.setRecord(
    { mode: classifyOrigin(result.endpoint), phase: "CONNECTED", endpoint: result.endpoint, lastConnectedAt: new Date(core.now()).toISOString(), detail },
    { service: result.transport, sessionValidated: true },
  );
}

/**
 * At start-up, tries the stored session on the controller's local
 * addresses. True when that settled the start-up: connected there, the
 * session refused (and ended), or the attempt was overtaken.
 */
async function restoreOnLocal(
  core: ConnectionCore,
  session: TrustedSession,
  generation: number,
  live: () => boolean,
  guardedEnd: boolean,
): Promise<boolean> {
  try {
    const found = await recoverLocal(core, session, { allowSameEndpoint: true }, generation);
    if (!live()) return true;
    if (!found) return false;
    adoptAtStartup(core, found, localConnectedDetail(found.endpoint));
    return true;
  } catch (error) {
    if (!live()) return true;
    if (!isRefusal(error, 401)) return false;
    await endRestoredSession(core, guardedEnd);
    return true;
  }
}

/** The start-up ends holding no session, its record in the phase given. */
function endWithoutSession(core: ConnectionCore, phase: ConnectionPhase, detail: string): void {
  core.setRecord({ ...initialConnection("LOCAL"), phase, detail }, { service: null, sessionValidated: false });
}

function endRestoredSession(core: ConnectionCore, guarded: boolean): Promise<void> {
  const patch = { service: null, sessionValidated: false };
  core.dropSessionTimes();
  const cleared = core.clearStoreQuietly();
  if (guarded) core.guardedMove("SESSION_EXPIRED", DETAIL.savedNoLongerValid, patch);
  else endWithoutSession(core, "SESSION_EXPIRED", DETAIL.savedNoLongerValid);
  return cleared;
}

/** Restores the stored session for the life of the provider named by `token`. */
export async function restoreStoredSession(core: ConnectionCore, token: number): Promise<void> {
  const generation = core.generation;
  const live = () => core.alive(token) && core.isCurrent(generation);
  try {
    let stored: unknown;
    try {
      stored = await core.store.read();
    } catch {
      if (!live()) return;
      endWithoutSession(core, "DEGRADED", DETAIL.storeUnreadable);
      return;
    }
    if (!live() || stored === null || stored === undefined) return;

    let session: TrustedSession;
    try {
      session = normalizeStoredSession(stored, core.now(), true);
    } catch {
      const cleared = core.clearStoreQuietly();
      endWithoutSession(core, "AUTHENTICATION_FAILED", DETAIL.storedInvalid);
      await cleared;
      return;
    }
    const originClass = classifyOrigin(session.endpoint);
    const state = await core.refreshNetworkState();
    if (!live()) return;

    if (isOnControllerLan(state) && (originClass === "REMOTE" || session.endpoint !== AP_ORIGIN_8443)) {
      core.setRecord({
        mode: "LOCAL",
        phase: "CONNECTING",
        endpoint: session.localEndpoint ?? session.endpoint,
        lastConnectedAt: null,
        detail: DETAIL.checkingLocal,
      });
      if (await restoreOnLocal(core, session, generation, live, false)) return;
    }

    const client = clientWithSession(core, session, session.endpoint);
    core.setRecord({
      mode: originClass,
      phase: "CONNECTING",
      endpoint: session.endpoint,
      lastConnectedAt: null,
      detail: DETAIL.validatingStored,
    });

    // A refresh may end the stored token, so the renewed session is stored
    // before anything else can fail.
    const storeRenewed = async (answer: unknown): Promise<TrustedSession | null> => {
      if (!live()) return null;
      let renewed: TrustedSession;
      try {
        renewed = sessionFromServer(session.endpoint, answer, session, core.now());
        await core.store.write(renewed);
      } catch {
        if (!live()) return null;
        client.setAccessToken(null);
        const cleared = core.clearStoreQuietly();
        endWithoutSession(core, "DEGRADED", DETAIL.refreshedUnusable);
        await cleared;
        return null;
      }
      if (!live()) return null;
      session = renewed;
      return renewed;
    };

    try {
      if ((await putSessionToUseAt(core, client, session, session.endpoint, storeRenewed)) === null) return;
      if (!live()) return;
      const held = session;
      core.guardedMove("CONNECTED", DETAIL.restored, { service: client, sessionValidated: true }, () => core.holdSession(held));
    } catch (error) {
      if (!live()) return;
      if (isRefusal(error, 401)) {
        await endRestoredSession(core, true);
        return;
      }
      const networkState = await core.refreshNetworkState();
      if (!live()) return;
      if (isNetworkFailure(error)) {
        if (await restoreOnLocal(core, session, generation, live, true)) return;
        const remote = await recoverRemote(core, session, session.endpoint, generation);
        if (!live()) return;
        if (remote) {
          adoptAtStartup(core, remote, remoteConnectedDetail(remote.endpoint));
          return;
        }
      }
      const held = session;
      core.guardedMove(
        "OFFLINE",
        describeConnectionError(error, networkState, originClass),
        { service: client, sessionValidated: true },
        () => core.holdSession(held),
      );
    }
  } finally {
    if (core.alive(token) && core.state.booting) core.publish({ booting: false });
  }
}
