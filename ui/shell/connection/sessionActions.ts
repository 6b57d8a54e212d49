// The operator's session actions: pairing by PIN, disconnect, and reconnect
// of the endpoint in use.
import { classifyOrigin, validateControllerOrigin } from "../../client/origins";
import { parseDate } from "../../client/serverClock";
import { isRecord } from "../../client/strictChecks";
import { ConnectionCore, isNetworkFailure, isRefusal } from "./connectionCore";
import { DETAIL } from "./connectionDetails";
import { describeConnectionError, initialConnection } from "./connectionState";
import { isOnControllerLan } from "./localNetwork";
import { recoverConnection } from "./recovery";
import { refreshTrustedSession } from "./sessionRefresh";
import { sessionFromServer, type TrustedSession } from "./trustedSession";

export interface PairInput {
  endpoint: string;
  pin: string;
  displayName: string;
  challengeId?: string;
}

export async function pair(core: ConnectionCore, input: PairInput): Promise<void> {
  const generation = core.nextGeneration();
  const current = () => core.isCurrent(generation);
  core.stopRealtime();
  core.deps.queries.removeAll();

  const origin = validateControllerOrigin(input.endpoint);
  const originClass = classifyOrigin(origin);
  const client = core.deps.createClient(origin);
  core.dropSessionTimes();
  core.setRecord(
    { mode: originClass, phase: "PAIRING", endpoint: origin, lastConnectedAt: null, detail: DETAIL.exchangingPin },
    { service: null, sessionValidated: false },
  );

  try {
    const pairing: { pin: string; displayName: string; challengeId?: string } = { pin: input.pin, displayName: input.displayName };
    if (input.challengeId !== undefined) pairing.challengeId = input.challengeId;
    const answer = await client.pairByPin(pairing);
    if (!current()) {
      client.setAccessToken(null);
      return;
    }
    const session = sessionFromServer(origin, answer, undefined, core.now());
    core.remotePinned = false;
    client.setAccessToken(session.accessToken, session.deviceId);
    core.guardedMove("CONNECTING", DETAIL.verifyingSession);

    await client.probe();
    if (!current()) {
      client.setAccessToken(null);
      return;
    }
    await core.store.write(session);
    if (!current()) {
      client.setAccessToken(null);
      await withdrawStaleWrite(core, session);
      return;
    }
    core.nextGeneration();
    core.guardedMove("CONNECTED", DETAIL.paired, { service: client, sessionValidated: true }, () => core.holdSession(session));
  } catch (error) {
    client.setAccessToken(null);
    if (!current()) return;
    const networkFailure = isNetworkFailure(error);
    if (!networkFailure) {
      await core.clearStoreQuietly();
      if (!current()) return;
    }
    core.dropSessionTimes();
    core.publish({ service: null, sessionValidated: false });
    const state = await core.refreshNetworkState();
    if (!current()) return;
    const detail = error instanceof Error ? describeConnectionError(error, state, originClass) : DETAIL.pairingFailed;
    core.guardedMove(networkFailure ? "OFFLINE" : "AUTHENTICATION_FAILED", detail);
    throw error;
  }
}

/** A pairing superseded after its write takes the written session back, unless something newer is stored. */
async function withdrawStaleWrite(core: ConnectionCore, session: TrustedSession): Promise<void> {
  const generation = core.generation;
  try {
    // One queued operation, so that a newer pairing's write cannot land
    // between the check and the delete.
    await core.store.clearWhen(
      (stored) =>
        core.isCurrent(generation) &&
        isRecord(stored) &&
        stored.sessionId === session.sessionId &&
        stored.accessToken === session.accessToken,
    );
  } catch {
    // Nothing more can be done; the next restore checks what is stored.
  }
}

export async function disconnect(core: ConnectionCore): Promise<void> {
  const generation = core.nextGeneration();
  core.stopRealtime();
  core.bumpRealtime();
  core.dropSessionTimes();
  core.publish({ sessionValidated: false, realtimeStatus: "IDLE" });
  // The delete is queued at once, ahead of anything a later step stores.
  const deleted = core.store.clear().then(
    () => null,
    (error: unknown) => ({ error }),
  );

  const service = core.state.service;
  let revocationFailed = false;
  if (service) {
    try {
      await service.revokeSession();
    } catch {
      revocationFailed = true;
      service.setAccessToken(null);
    }
  }
  const deleteFailure = await deleted;
  if (core.isCurrent(generation)) {
    core.deps.queries.removeAll();
    let record = initialConnection("LOCAL");
    if (deleteFailure) {
      record = {
        ...record,
        phase: "DEGRADED",
        detail: revocationFailed ? DETAIL.credentialsNotRemovedNorRevoked : DETAIL.credentialsNotRemoved,
      };
    } else if (revocationFailed) {
      record = { ...record, phase: "DEGRADED", detail: DETAIL.revocationUnconfirmed };
    }
    core.setRecord(record, { service: null });
  }
  if (deleteFailure) throw deleteFailure.error;
}

export async function reconnect(core: ConnectionCore): Promise<void> {
  const { service, connection, sessionValidated } = core.state;
  if (!service || !connection.endpoint || !sessionValidated) return;
  // A refresh or endpoint move of this generation settles the record by
  // itself; a reconnect beside it would only race it for the record.
  if (core.refreshing) return;
  const mode = connection.mode;
  const generation = core.generation;
  const live = () => core.isCurrent(generation);

  if (core.currentExpiry !== null && !(parseDate(core.currentExpiry) > core.now())) {
    await refreshTrustedSession(core);
    return;
  }
  core.stopRealtime();
  if (!core.guardedMove("RECONNECTING", DETAIL.reconnecting)) return;
  try {
    const state = await core.refreshNetworkState();
    if (!live()) return;
    if (mode === "REMOTE" && !core.remotePinned && isOnControllerLan(state) && (await recoverConnection(core, true))) return;
    if (!live()) return;
    await service.probe();
    if (!live()) return;
    core.guardedMove("CONNECTED", DETAIL.connectionRestored);
  } catch (error) {
    if (!live()) return;
    if (isRefusal(error, 401)) {
      await core.expireSession(DETAIL.controllerNoLongerValid);
      return;
    }
    const state = await core.refreshNetworkState();
    if (!live()) return;
    if (isNetworkFailure(error) && (await recoverConnection(core, false, core.state.connection.endpoint))) return;
    if (!live()) return;
    core.guardedMove("OFFLINE", describeConnectionError(error, state, mode));
  }
}
