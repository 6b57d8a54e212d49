// The sentences the connection record and the connection actions show, each
// named once for every step that uses it.

export const DETAIL = Object.freeze({
  storeUnreadable: "Secure credential storage is unavailable. Operational controls remain locked.",
  storedInvalid: "The saved controller session is invalid and was removed.",
  checkingLocal: "Checking local Raspberry Pi on TP-Link LAN\u2026",
  savedNoLongerValid: "The saved session is no longer valid. Pair this device again.",
  validatingStored: "Validating the securely stored controller session\u2026",
  refreshedUnusable:
    "The refreshed session was invalid or could not be stored securely. Operational controls remain locked.",
  restored: "Connected with a validated normal-user session.",
  exchangingPin: "Exchanging the temporary PIN\u2026",
  verifyingSession: "Verifying the normal-user session\u2026",
  paired: "Paired and connected.",
  pairingFailed: "Pairing failed",
  revocationUnconfirmed:
    "Local credentials were cleared, but backend revocation could not be confirmed. The prior session may remain valid until it expires.",
  credentialsNotRemoved:
    "The saved controller session could not be removed from secure storage. Operational controls remain locked.",
  credentialsNotRemovedNorRevoked:
    "The saved controller session could not be removed from secure storage, and backend revocation could not be confirmed. Operational controls remain locked.",
  reconnecting: "Reconnecting\u2026",
  connectionRestored: "Connection restored.",
  controllerNoLongerValid: "The controller session is no longer valid.",
  refreshed: "Session refreshed securely.",
  refreshUnavailable: "Session refresh is unavailable. Trusted pairing is retained; reconnect to retry.",
  sessionExpired: "The controller session expired. Pair this device again.",
  refreshingAtExpiry: "Refreshing the trusted controller session.",
  recoveredProbe: "Recovered controller connection.",
  discoveringLocal: "Discovering Raspberry Pi on local TP-Link LAN without Internet or Tailscale\u2026",
  checkingSelected: "Checking the selected controller connection.",
  switched: "Connected using the existing trusted session.",
  localExpired: "The saved session expired or is no longer valid. Pair this device again.",
});

export const PAIR_FIRST_MESSAGE = "Pair this device before changing its connection.";
export const REFRESHING_MESSAGE = "The session is refreshing. Retry shortly.";
export const SESSION_UNAVAILABLE_MESSAGE = "The trusted session is unavailable.";
export const SESSION_CHANGED_LOCAL_MESSAGE = "The trusted session changed. Retry Local Network.";
export const SESSION_CHANGED_SELECTION_MESSAGE = "The trusted session changed. Retry the connection selection.";

const hostOf = (origin: string): string => new URL(origin).hostname;
export const localConnectedDetail = (origin: string) => `Connected locally (${hostOf(origin)}) without Internet or Tailscale.`;
export const remoteConnectedDetail = (origin: string) => `Connected remotely (${hostOf(origin)}).`;
export const recoveredLocalDetail = (origin: string) => `Recovered on Local Network (${hostOf(origin)}).`;
export const switchedRemoteDetail = (origin: string) => `Switched to remote controller (${hostOf(origin)}).`;
export const preferredLocalDetail = (origin: string) => `Switched to preferred Local Network (${hostOf(origin)}).`;
