// Putting a session to use at an endpoint: a client holding its token, the
// session renewed first when it is near its end, then the probe that tells
// the endpoint takes it. The local move, the recoveries and the start-up
// restore all begin so; what each does with the outcome is its own.
import type { ControllerClient } from "../../client/controllerClient";
import type { ConnectionCore } from "./connectionCore";
import { needsRefresh, sessionFromServer, sessionOnEndpoint, type TrustedSession } from "./trustedSession";

/** A new client for the endpoint, holding the session's token. */
export function clientWithSession(core: ConnectionCore, session: TrustedSession, endpoint: string): ControllerClient {
  const client = core.deps.createClient(endpoint);
  client.setAccessToken(session.accessToken, session.deviceId);
  return client;
}

/** Turns a refresh's answer into the session to go on with; null ends the step there, settled by the caller. */
export type Renewal = (answer: unknown) => Promise<TrustedSession | null>;

/**
 * Uses the session at the endpoint through a client holding it: refreshed
 * first when near its end (the client then holds the renewed token; by
 * default the renewal is the answer as received), then probed. Answers the
 * session as it now stands at the endpoint, or null when the renewal ended
 * the step. Raises what the refresh, the renewal or the probe raised.
 */
export async function putSessionToUseAt(core: ConnectionCore, client: ControllerClient, session: TrustedSession, endpoint: string): Promise<TrustedSession>;
export async function putSessionToUseAt(
  core: ConnectionCore,
  client: ControllerClient,
  session: TrustedSession,
  endpoint: string,
  renew: Renewal,
): Promise<TrustedSession | null>;
export async function putSessionToUseAt(
  core: ConnectionCore,
  client: ControllerClient,
  session: TrustedSession,
  endpoint: string,
  renew?: Renewal,
): Promise<TrustedSession | null> {
  let used = sessionOnEndpoint(session, endpoint);
  if (needsRefresh(session, core.now())) {
    const answer = await client.refreshSession();
    const renewed = renew ? await renew(answer) : sessionFromServer(endpoint, answer, session, core.now());
    if (renewed === null) return null;
    used = renewed;
    client.setAccessToken(used.accessToken, used.deviceId);
  }
  await client.probe();
  return used;
}
