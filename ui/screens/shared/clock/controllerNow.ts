import type { ControllerClient } from "../../../client/controllerClient";
import { serverNow } from "../../../client/serverClock";

/** The controller's present time by the client's clock offset; the PC's clock while no client is held. */
export function controllerNow(service: Pick<ControllerClient, "getServerClockOffsetMs"> | null, localNow: number = Date.now()): number {
  return serverNow(service ? service.getServerClockOffsetMs() : 0, localNow);
}
