import { Suspense, useEffect } from "react";
import { Route, Routes } from "react-router";
import { loadServerMessageValidator } from "../client/serverMessages";
import { useApp, type AppContextValue, type ConnectionPhase } from "./appContext";
import { markFirstFrame } from "./firstFrame";
import { PairingScreen } from "./pairing/PairingScreen";
import { LoadingState } from "./stateViews";

export type AppView = "boot" | "shell" | "pairing";

export const BOOT_LABEL = "Starting KestrelVane\u2026";

// Which of the three views the window shows, from the connection alone.
export function chooseView(
  app: Pick<AppContextValue, "booting" | "connection" | "sessionValidated" | "service">,
): AppView {
  if (app.booting) return "boot";
  const { phase } = app.connection;
  if (phase === "CONNECTED" || phase === "RECONNECTING") return "shell";
  if (phase === "OFFLINE" && app.sessionValidated && app.service) return "shell";
  return "pairing";
}

/**
 * Whether the page is on its way to the connected console: a stored session
 * is being restored (the phase leaves UNCONFIGURED while booting), the
 * operator is pairing, or a session is held. An unpaired page at rest on the
 * pairing screen is not.
 */
export function headsForConsole(phase: ConnectionPhase): boolean {
  return phase !== "UNCONFIGURED";
}

// The connected console (every screen after pairing, and the checks of the
// realtime messages) is fetched apart from the start-up script, only once the
// page heads for it: the first frame and the pairing screen never wait for
// it, an unpaired page never holds it, and a restored or new session finds it
// loaded while its own requests run.
type ShellRoutesModule = typeof import("./shellRoutes");
let shellRoutes: ShellRoutesModule | null = null;
let shellRoutesFailure: unknown = null;
let shellRoutesLoading: Promise<ShellRoutesModule> | null = null;

export function loadShellRoutes(): Promise<ShellRoutesModule> {
  shellRoutesLoading ??= import("./shellRoutes").then(
    (loaded) => (shellRoutes = loaded),
    (error: unknown) => {
      shellRoutesFailure = error;
      throw error;
    },
  );
  return shellRoutesLoading;
}

// Drawn at once when the module is there; until then the view waits in the
// boot state. A module that failed to load is an error for the boundary.
function ShellRoutes() {
  if (shellRoutes) return <shellRoutes.default />;
  if (shellRoutesFailure) throw shellRoutesFailure;
  throw loadShellRoutes().catch(() => undefined);
}

// Unpaired, every path shows pairing and the address bar keeps its path.
function PairingRoutes() {
  return (
    <Routes>
      <Route path="*" element={<PairingScreen />} />
    </Routes>
  );
}

function preloadConnectedConsole(): void {
  void loadShellRoutes().catch(() => undefined);
  void loadServerMessageValidator().catch(() => undefined);
}

export function AppRoutes() {
  const app = useApp();
  const view = chooseView(app);
  const preload = headsForConsole(app.connection.phase);
  useEffect(() => {
    if (view === "pairing") markFirstFrame("kv-pairing-shown");
  }, [view]);
  useEffect(() => {
    if (preload) preloadConnectedConsole();
  }, [preload]);
  if (view === "boot") return <LoadingState label={BOOT_LABEL} />;
  if (view === "pairing") return <PairingRoutes />;
  return (
    <Suspense fallback={<LoadingState label={BOOT_LABEL} />}>
      <ShellRoutes />
    </Suspense>
  );
}
