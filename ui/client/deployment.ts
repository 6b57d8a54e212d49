// Deployment values shared with the native build. They live in one file under
// config/ so the two halves of the program cannot disagree about them.
import deployment from "../../config/deployment.json";

interface DeploymentFile {
  controllerMdnsHost: string;
  internetOrigin?: string;
  maintenanceOrigin: string;
  tailnetDomain: string;
}

const values = deployment as DeploymentFile;

function originOf(text: string | undefined): string | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  return new URL(text).origin;
}

/** The controller's mDNS host name (a name under ".local"). */
export const CONTROLLER_MDNS_HOST: string = values.controllerMdnsHost.toLowerCase();
/** The Internet endpoint of the controller service, or null when the deployment has none. */
export const INTERNET_ORIGIN: string | null = originOf(values.internetOrigin);
/** The maintenance host on the mesh-VPN tailnet. */
export const MAINTENANCE_ORIGIN: string = originOf(values.maintenanceOrigin) ?? "";
/** The mesh-VPN domain under which maintenance hosts are accepted. */
export const TAILNET_DOMAIN: string = values.tailnetDomain.toLowerCase().replace(/^\.+/, "");
