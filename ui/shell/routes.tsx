import { Suspense, useEffect } from "react";
import { Route, Routes } from "react-router";
import { useApp, type AppContextValue } from "./appContext";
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

// The connected console is its own module, fetched once the first view is
// up: the first frame and the pairing screen do not wait for every screen's
// code, and the console after pairing finds it already loaded.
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

export function AppRoutes() {
  const view = chooseView(useApp());
  useEffect(() => {
    if (view === "pairing") markFirstFrame("kv-pairing-shown");
    if (view !== "boot") void loadShellRoutes().catch(() => undefined);
  }, [view]);
  if (view === "boot") return <LoadingState label={BOOT_LABEL} />;
  if (view === "pairing") return <PairingRoutes />;
  return (
    <Suspense fallback={<LoadingState label={BOOT_LABEL} />}>
      <ShellRoutes />
    </Suspense>
  );
}
