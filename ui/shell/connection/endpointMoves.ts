// Moving the held session between endpoints: finding a local controller
// (with the offer to switch Windows to the controller's Wi-Fi), the
// local-network connect, and the switch to an address the operator chose.
import { CONTROLLER_WIFI_NAME, classifyOrigin, validateControllerOrigin } from "../../client/origins";
import { ConnectionCore, isRefusal } from "./connectionCore";
import {
  DETAIL,
  PAIR_FIRST_MESSAGE,
  REFRESHING_MESSAGE,
  SESSION_CHANGED_LOCAL_MESSAGE,
  SESSION_CHANGED_SELECTION_MESSAGE,
  SESSION_UNAVAILABLE_MESSAGE,
  localConnectedDetail,
} from "./connectionDetails";
import { describeConnectionError, describeLocalUnreachable, type ConnectionState } from "./connectionState";
import { PROBE_TIMEOUT_MS } from "./discovery";
import { LocalWifiAssistError, confirmWifiSwitch, isLocalWifiAssistError, type LocalNetworkState } from "./localNetwork";
import { reconnect } from "./sessionActions";
import { needsRefresh, normalizeStoredSession, sessionFromServer, sessionOnEndpoint } from "./trustedSession";

export const WIFI_SWITCH_SETTLE_MS = 750;

export function openWifiSettings(core: ConnectionCore): Promise<boolean> {
  return core.deps.network.openWifiSettings().catch(() => false);
}

export async function findLocalEndpoint(core: ConnectionCore, address?: string | null): Promise<string> {
  const { connection } = core.state;
  const preferred = connection.mode === "LOCAL" ? connection.endpoint : null;
  const discover = () => core.discover({ manualEndpoint: address, preferredEndpoint: preferred, timeoutMs: PROBE_TIMEOUT_MS });

  const found = await discover();
  if (found.endpoint) return found.endpoint;
  if (found.tlsError) throw new Error(found.tlsError.message);

  const state = found.networkState;
  const name = state.savedControllerProfile ?? state.configuredSsid ?? CONTROLLER_WIFI_NAME;
  const ssidOf = (from: LocalNetworkState) => from.configuredSsid || name;
  if (state.available && !state.isControllerWifi) {
    if (state.savedControllerProfile !== null || state.hasProvisionedPassword) {
      if (!confirmWifiSwitch(name, (message) => core.deps.confirm(message))) {
        throw new LocalWifiAssistError(
          `Automatic Wi-Fi switch to "${name}" was cancelled. Connect manually using Open Wi-Fi Settings, then retry.`,
          ssidOf(state),
          state.hasProvisionedPassword,
        );
      }
      const switched = await core.deps.network.connectControllerWifi(name);
      if (core.running) core.publish({ networkState: switched.state });
      if (switched.status === "CONNECTED" || switched.status === "ALREADY_CONNECTED") {
        for (let attempt = 0; attempt < 2; attempt += 1) {
          if (attempt > 0) await core.pause(WIFI_SWITCH_SETTLE_MS);
          const again = await discover();
          if (again.endpoint) return again.endpoint;
        }
      }
      throw new LocalWifiAssistError(
        `Could not finish connecting to "${name}". Open Wi-Fi Settings or copy the password to connect, then retry.`,
        ssidOf(switched.state),
        switched.state.hasProvisionedPassword,
      );
    }
    throw new LocalWifiAssistError(
      `Windows has no saved "${name}" Wi-Fi profile. Open Wi-Fi Settings to connect, then retry.`,
      ssidOf(state),
      state.hasProvisionedPassword,
    );
  }
  throw new LocalWifiAssistError(describeLocalUnreachable(state), ssidOf(state), state.hasProvisionedPassword);
}

export async function connectLocalNetwork(core: ConnectionCore, address?: string | null): Promise<string> {
  if (!core.state.sessionValidated) throw new Error(PAIR_FIRST_MESSAGE);
  if (core.refreshing) throw new Error(REFRESHING_MESSAGE);
  const stored = await core.store.read();
  if (stored === null || stored === undefined) throw new Error(SESSION_UNAVAILABLE_MESSAGE);

  const before = core.state.connection;
  const generation = core.beginExclusiveStep();
  const current = () => core.isCurrent(generation);
  core.stopRealtime();
  core.setRecord({ ...core.state.connection, phase: "RECONNECTING", detail: DETAIL.discoveringLocal });

  try {
    const origin = await findLocalEndpoint(core, address);
    if (!current()) throw new Error(SESSION_CHANGED_LOCAL_MESSAGE);
    const session = normalizeStoredSession(stored, core.now(), true);
    const client = core.deps.createClient(origin);
    client.setAccessToken(session.accessToken, session.deviceId);
    let moved = sessionOnEndpoint(session, origin);
    if (needsRefresh(session, core.now())) {
      const answer = await client.refreshSession();
      moved = sessionFromServer(origin, answer, session, core.now());
      client.setAccessToken(moved.accessToken, moved.deviceId);
    }
    await client.probe();
    if (!current()) throw new Error(SESSION_CHANGED_LOCAL_MESSAGE);
    await core.store.write(moved);
    if (current()) {
      core.endExclusiveStep(generation);
      core.remotePinned = false;
      core.deps.queries.removeAll();
      core.holdSession(moved);
      core.bumpRealtime();
      core.setRecord(
        { mode: "LOCAL", phase: "CONNECTED", endpoint: origin, lastConnectedAt: new Date(core.now()).toISOString(), detail: localConnectedDetail(origin) },
        { service: client },
      );
      core.deps.queries.refetchAll();
    }
    return origin;
  } catch (error) {
    if (isRefusal(error, 401)) {
      if (current()) await core.expireSession(DETAIL.localExpired);
      throw error;
    }
    if (current()) restoreBeforeMove(core, before, generation);
    if (isLocalWifiAssistError(error)) throw error;
    const state = await core.refreshNetworkState();
    throw new LocalWifiAssistError(
      describeConnectionError(error, state, "LOCAL"),
      state.configuredSsid || state.savedControllerProfile || CONTROLLER_WIFI_NAME,
      state.hasProvisionedPassword,
    );
  } finally {
    core.endExclusiveStep(generation);
    if (core.running) core.publish();
  }
}

/**
 * Puts back the record a failed move found. A move overtakes a running
 * reconnect, whose result is then dropped; a record it left RECONNECTING
 * would stay so, with nothing running to move it, so that reconnect is
 * done again now that the move is over.
 */
function restoreBeforeMove(core: ConnectionCore, before: ConnectionState, generation: number): void {
  core.endExclusiveStep(generation);
  core.setRecord(before);
  if (before.phase === "RECONNECTING") void reconnect(core);
}

export async function switchEndpoint(core: ConnectionCore, address: string): Promise<void> {
  if (!core.state.sessionValidated) throw new Error(PAIR_FIRST_MESSAGE);
  if (core.refreshing) throw new Error(REFRESHING_MESSAGE);
  const origin = validateControllerOrigin(address);
  const originClass = classifyOrigin(origin);
  const stored = await core.store.read();
  if (stored === null || stored === undefined) throw new Error(SESSION_UNAVAILABLE_MESSAGE);

  const before = core.state.connection;
  const generation = core.beginExclusiveStep();
  const current = () => core.isCurrent(generation);
  core.stopRealtime();
  core.bumpRealtime();
  core.setRecord({ ...core.state.connection, phase: "RECONNECTING", detail: DETAIL.checkingSelected });

  try {
    const session = normalizeStoredSession(stored, core.now(), true);
    const client = core.deps.createClient(origin);
    client.setAccessToken(session.accessToken, session.deviceId);
    await client.probe();
    if (!current()) throw new Error(SESSION_CHANGED_SELECTION_MESSAGE);
    await core.store.write(sessionOnEndpoint(session, origin));
    if (!current()) return;
    core.remotePinned = originClass === "REMOTE";
    core.deps.queries.removeAll();
    core.setRecord(
      { mode: originClass, phase: "CONNECTED", endpoint: origin, lastConnectedAt: new Date(core.now()).toISOString(), detail: DETAIL.switched },
      { service: client },
    );
  } catch (error) {
    if (current()) restoreBeforeMove(core, before, generation);
    const state = await core.refreshNetworkState();
    throw new Error(describeConnectionError(error, state, originClass));
  } finally {
    core.endExclusiveStep(generation);
    if (core.running) core.publish();
  }
}
