// Keeping the held session alive: the refresh itself, and the two timers
// that run it before the session ends (the refresh timer at the due time,
// the expiry timer at the end).
import { parseDate } from "../../client/serverClock";
import { ConnectionCore, isRefusal } from "./connectionCore";
import { DETAIL } from "./connectionDetails";
import { REFRESH_RETRY_MS, sessionFromServer, timerDelay, type TrustedSession } from "./trustedSession";

export async function refreshTrustedSession(core: ConnectionCore): Promise<void> {
  const { service, sessionValidated, connection } = core.state;
  if (!service || !sessionValidated || !connection.endpoint || core.refreshing) return;
  const endpoint = connection.endpoint;
  const generation = core.beginExclusiveStep();
  const current = () => core.isCurrent(generation);
  core.stopRealtime();
  core.publish({ realtimeStatus: "IDLE" });

  try {
    const previous = await core.store.read();
    const answer = await service.refreshSession();
    if (!current()) return;
    let renewed: TrustedSession;
    try {
      renewed = sessionFromServer(endpoint, answer, previous, core.now());
      await core.store.write(renewed);
    } catch {
      if (!current()) return;
      service.setAccessToken(null);
      await core.expireSession(DETAIL.refreshedUnusable);
      return;
    }
    if (!current()) return;
    service.setAccessToken(renewed.accessToken, renewed.deviceId);
    core.holdSession(renewed);
    core.publish({ sessionValidated: true });
    await service.probe();
    if (!current()) return;
    core.setRecord({ ...core.state.connection, phase: "CONNECTED", detail: DETAIL.refreshed });
  } catch (error) {
    if (!current()) return;
    if (isRefusal(error, 401, 403)) {
      await core.expireSession(DETAIL.sessionExpired);
      return;
    }
    if (core.currentExpiry !== null) core.refreshAt = core.now() + REFRESH_RETRY_MS;
    core.setRecord({ ...core.state.connection, phase: "OFFLINE", detail: DETAIL.refreshUnavailable });
  } finally {
    core.endExclusiveStep(generation);
    if (current()) core.bumpRealtime();
    if (core.running) core.publish();
  }
}

/** The refresh and expiry timers, armed anew whenever what they depend on changes. */
export class SessionTimers {
  private refreshTimer: { key: string; handle: unknown } | null = null;
  private expiryTimer: { key: string; handle: unknown } | null = null;

  constructor(private readonly core: ConnectionCore) {}

  /** `held`: a session and a service are held; `where`: the service, mode and endpoint they run for. */
  follow(held: boolean, where: string): void {
    const core = this.core;
    const refreshActive = held && core.refreshAt !== null && core.currentExpiry !== null;
    const refreshKey = refreshActive ? `${where}|${core.refreshAt}|${core.currentExpiry}` : "";
    if (this.refreshTimer?.key !== refreshKey) {
      if (this.refreshTimer) core.deps.timers.clearTimeout(this.refreshTimer.handle);
      this.refreshTimer = null;
      if (refreshActive) {
        const delay = timerDelay(core.refreshAt as number, core.now());
        this.refreshTimer = { key: refreshKey, handle: core.deps.timers.setTimeout(() => void refreshTrustedSession(core), delay) };
      }
    }

    const expiryActive = held && core.currentExpiry !== null;
    const expiryKey = expiryActive ? `${where}|${core.currentExpiry}` : "";
    if (this.expiryTimer?.key !== expiryKey) {
      if (this.expiryTimer) core.deps.timers.clearTimeout(this.expiryTimer.handle);
      this.expiryTimer = null;
      if (expiryActive) {
        const delay = timerDelay(parseDate(core.currentExpiry), core.now());
        this.expiryTimer = { key: expiryKey, handle: core.deps.timers.setTimeout(() => this.onExpiry(), delay) };
      }
    }
  }

  // The fired timer keeps its place (and key), so it is armed again only when
  // the expiry, the session or the endpoint changes.
  private onExpiry(): void {
    this.core.setRecord({ ...this.core.state.connection, phase: "OFFLINE", detail: DETAIL.refreshingAtExpiry });
    void refreshTrustedSession(this.core);
  }
}
