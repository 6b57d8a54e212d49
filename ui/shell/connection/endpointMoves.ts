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
import { clientWithSession, putSessionToUseAt } from "./sessionAtEndpoint";
import { normalizeStoredSession, sessionOnEndpoint } from "./trustedSession";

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

/** Refuses a move while no session is held or a refresh or another move of this generation runs. */
function refuseMoveNow(core: ConnectionCore): void {
  if (!core.state.sessionValidated) throw new Error(PAIR_FIRST_MESSAGE);
  if (core.refreshing) throw new Error(REFRESHING_MESSAGE);
}

async function storedSessionToMove(core: ConnectionCore): Promise<unknown> {
  const stored = await core.store.read();
  if (stored === null || stored === undefined) throw new Error(SESSION_UNAVAILABLE_MESSAGE);
  return stored;
}

/** What a running move knows of its own generation. */
interface MoveStep {
  /** No other session-changing step started since the move did. */
  current(): boolean;
  /** Ends the exclusive step before the move's own end, so the record it publishes lets the realtime subscription open. */
  endExclusive(): void;
}

interface EndpointMove<T> {
  /** The record's detail while the move runs. */
  detail: string;
  /** A move that does not reopen the realtime subscription at its end asks for it at its start. */
  realtimeAnew: boolean;
  run(step: MoveStep): Promise<T>;
  /**
   * The detail with which a refusal of the session (401) ends it, for a move
   * that cannot go on holding a session the controller refused; without it
   * a refusal fails the move like any other failure.
   */
  refusalExpires?: string;
  /** The error the caller sees for a failure, once the record is put back. */
  explain(error: unknown): Promise<unknown>;
}

/**
 * The frame of both moves: the generation taken as the running exclusive
 * step, the realtime subscription closed and the record RECONNECTING while
 * the move runs, the record put back when it fails in its own generation.
 * A refusal that ends the session ends the move without putting anything
 * back: the record is then the expiry's.
 */
async function moveHeldSession<T>(core: ConnectionCore, move: EndpointMove<T>): Promise<T> {
  const before = core.state.connection;
  const generation = core.beginExclusiveStep();
  const current = () => core.isCurrent(generation);
  core.stopRealtime();
  if (move.realtimeAnew) core.bumpRealtime();
  core.setRecord({ ...core.state.connection, phase: "RECONNECTING", detail: move.detail });

  try {
    return await move.run({ current, endExclusive: () => core.endExclusiveStep(generation) });
  } catch (error) {
    if (move.refusalExpires !== undefined && isRefusal(error, 401)) {
      if (current()) await core.expireSession(move.refusalExpires);
    } else if (current()) {
      restoreBeforeMove(core, before, generation);
    }
    throw await move.explain(error);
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

export async function connectLocalNetwork(core: ConnectionCore, address?: string | null): Promise<string> {
  refuseMoveNow(core);
  const stored = await storedSessionToMove(core);
  return moveHeldSession(core, {
    detail: DETAIL.discoveringLocal,
    realtimeAnew: false,
    refusalExpires: DETAIL.localExpired,
    run: async ({ current, endExclusive }) => {
      const origin = await findLocalEndpoint(core, address);
      if (!current()) throw new Error(SESSION_CHANGED_LOCAL_MESSAGE);
      const session = normalizeStoredSession(stored, core.now(), true);
      const client = clientWithSession(core, session, origin);
      const moved = await putSessionToUseAt(core, client, session, origin);
      if (!current()) throw new Error(SESSION_CHANGED_LOCAL_MESSAGE);
      await core.store.write(moved);
      if (current()) {
        endExclusive();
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
    },
    explain: async (error) => {
      if (isRefusal(error, 401) || isLocalWifiAssistError(error)) return error;
      const state = await core.refreshNetworkState();
      return new LocalWifiAssistError(
        describeConnectionError(error, state, "LOCAL"),
        state.configuredSsid || state.savedControllerProfile || CONTROLLER_WIFI_NAME,
        state.hasProvisionedPassword,
      );
    },
  });
}

export async function switchEndpoint(core: ConnectionCore, address: string): Promise<void> {
  refuseMoveNow(core);
  const origin = validateControllerOrigin(address);
  const originClass = classifyOrigin(origin);
  const stored = await storedSessionToMove(core);
  return moveHeldSession(core, {
    detail: DETAIL.checkingSelected,
    realtimeAnew: true,
    run: async ({ current }) => {
      const session = normalizeStoredSession(stored, core.now(), true);
      const client = clientWithSession(core, session, origin);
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
    },
    explain: async (error) => {
      const state = await core.refreshNetworkState();
      return new Error(describeConnectionError(error, state, originClass));
    },
  });
}
