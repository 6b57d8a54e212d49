// The two loops that follow the connection record: the OFFLINE loop, which
// keeps trying to reach the controller with a growing wait, and the
// prefer-local check, which moves a remote connection to the controller's
// LAN as soon as the PC is on it. Each lives exactly as long as its record
// and stops silently at its next wait once it ended.
import type { ControllerClient } from "../../client/controllerClient";
import { AP_ORIGIN_8443 } from "../../client/origins";
import { ConnectionCore, isNetworkFailure, isRefusal } from "./connectionCore";
import { DETAIL, preferredLocalDetail } from "./connectionDetails";
import { isOnControllerLan, type LocalNetworkState } from "./localNetwork";
import { adoptConnection, recoverConnection, recoverLocal } from "./recovery";
import { refreshTrustedSession } from "./sessionRefresh";
import { normalizeStoredSession } from "./trustedSession";

export const OFFLINE_RETRY_BASE_MS = 10_000;
export const OFFLINE_RETRY_MAX_MS = 30_000;
export const PREFER_LOCAL_INTERVAL_MS = 20_000;

interface Loop {
  key: string;
  active: boolean;
  timer: unknown;
  running: boolean;
  unlisten: (() => void)[];
}

export class RecoveryLoops {
  private offlineLoop: Loop | null = null;
  private preferLocal: Loop | null = null;

  constructor(private readonly core: ConnectionCore) {}

  /** `held`: a session and a service are held; `where`: the service, mode and endpoint they run for. */
  follow(held: boolean, where: string): void {
    const { connection } = this.core.state;
    const offlineActive = held && connection.phase === "OFFLINE";
    const offlineKey = offlineActive ? `${where}|${connection.phase}|${this.core.currentExpiry}` : "";
    if ((this.offlineLoop?.key ?? "") !== offlineKey) {
      this.endLoop(this.offlineLoop);
      this.offlineLoop = offlineActive ? this.startOfflineLoop(offlineKey) : null;
    }

    const preferActive = held && connection.phase === "CONNECTED" && connection.mode === "REMOTE";
    const preferKey = preferActive ? `${where}|${connection.phase}` : "";
    if ((this.preferLocal?.key ?? "") !== preferKey) {
      this.endLoop(this.preferLocal);
      this.preferLocal = preferActive ? this.startPreferLocal(preferKey) : null;
    }
  }

  private endLoop(loop: Loop | null): void {
    if (!loop) return;
    loop.active = false;
    if (loop.timer !== null) this.core.deps.timers.clearTimeout(loop.timer);
    loop.timer = null;
    for (const unlisten of loop.unlisten.splice(0)) unlisten();
  }

  private startOfflineLoop(key: string): Loop {
    const core = this.core;
    const { timers, queries } = core.deps;
    const loop: Loop = { key, active: true, timer: null, running: false, unlisten: [] };
    const service = core.state.service as ControllerClient;
    let failures = 0;
    const schedule = (ms: number) => {
      if (!loop.active) return;
      if (loop.timer !== null) timers.clearTimeout(loop.timer);
      loop.timer = timers.setTimeout(() => void run(), ms);
    };
    const failed = () => {
      failures = Math.min(failures + 1, 3);
      schedule(Math.min(OFFLINE_RETRY_MAX_MS, OFFLINE_RETRY_BASE_MS * failures));
    };
    const run = async () => {
      if (!loop.active || loop.running) return;
      if (loop.timer !== null) timers.clearTimeout(loop.timer);
      loop.timer = null;
      loop.running = true;
      try {
        const state = await core.refreshNetworkState();
        if (!loop.active) return;
        const { connection } = core.state;
        const onAccessPoint = connection.mode === "LOCAL" && connection.endpoint === AP_ORIGIN_8443;
        if (isOnControllerLan(state) && !onAccessPoint) {
          if (await recoverConnection(core, true)) return;
          if (!loop.active) return;
        }
        try {
          await service.probe();
          if (!loop.active) return;
          core.bumpRealtime();
          core.guardedMove("CONNECTED", DETAIL.recoveredProbe);
          queries.refetchAll();
        } catch (error) {
          if (!loop.active) return;
          if (isRefusal(error, 401)) {
            await refreshTrustedSession(core);
            if (loop.active) failed();
            return;
          }
          await core.refreshNetworkState();
          if (!loop.active) return;
          if (isNetworkFailure(error) && (await recoverConnection(core, false, core.state.connection.endpoint))) return;
          if (loop.active) failed();
        }
      } finally {
        loop.running = false;
      }
    };
    const runNow = () => void run();
    loop.unlisten.push(core.deps.listen("focus", runNow), core.deps.listen("online", runNow));
    schedule(OFFLINE_RETRY_BASE_MS);
    return loop;
  }

  private startPreferLocal(key: string): Loop {
    const core = this.core;
    const { timers } = core.deps;
    const loop: Loop = { key, active: true, timer: null, running: false, unlisten: [] };
    const arm = () => {
      if (!loop.active) return;
      loop.timer = timers.setTimeout(() => {
        loop.timer = null;
        arm();
        void check();
      }, PREFER_LOCAL_INTERVAL_MS);
    };
    const check = async () => {
      if (!loop.active || core.remotePinned || core.recoveryInFlight) return;
      let state: LocalNetworkState;
      try {
        state = await core.deps.network.getNetworkState();
      } catch {
        return;
      }
      if (!loop.active) return;
      core.publish({ networkState: state });
      if (!isOnControllerLan(state) || core.remotePinned || core.recoveryInFlight) return;
      core.recoveryInFlight = true;
      const generation = core.generation;
      try {
        const stored = await core.store.read();
        if (stored === null || stored === undefined || !loop.active) return;
        const session = normalizeStoredSession(stored, core.now(), true);
        const found = await recoverLocal(core, session, { allowSameEndpoint: true }, generation);
        if (found && loop.active && core.isCurrent(generation)) adoptConnection(core, found, preferredLocalDetail(found.endpoint));
      } catch {
        // The check tries again at its next turn.
      } finally {
        core.recoveryInFlight = false;
      }
    };
    const checkNow = () => void check();
    loop.unlisten.push(core.deps.listen("focus", checkNow), core.deps.listen("online", checkNow));
    arm();
    return loop;
  }
}
