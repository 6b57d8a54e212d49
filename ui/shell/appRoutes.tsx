import { Suspense, useEffect, type ComponentType } from "react";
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
// loaded while its own requests run. The shell does not know the screens: the
// entry that assembles the application hands it the loader of their route
// table.
export interface ConsoleRoutesModule {
  default: ComponentType;
}

export interface ConsoleRoutes {
  /** Fetches the route table once; later calls share the first answer. */
  load(): Promise<ConsoleRoutesModule>;
  /** Drawn at once when the module is there; until then it suspends. A module that failed to load is an error for the boundary. */
  Routes: ComponentType;
}

export function lazyConsoleRoutes(fetchModule: () => Promise<ConsoleRoutesModule>): ConsoleRoutes {
  let loaded: ConsoleRoutesModule | null = null;
  let failure: unknown = null;
  let loading: Promise<ConsoleRoutesModule> | null = null;
  const load = () =>
    (loading ??= fetchModule().then(
      (module) => (loaded = module),
      (error: unknown) => {
        failure = error;
        throw error;
      },
    ));
  function Routes() {
    if (loaded) return <loaded.default />;
    if (failure) throw failure;
    throw load().catch(() => undefined);
  }
  return { load, Routes };
}

// Unpaired, every path shows pairing and the address bar keeps its path.
function PairingRoutes() {
  return (
    <Routes>
      <Route path="*" element={<PairingScreen />} />
    </Routes>
  );
}

function preloadConnectedConsole(consoleRoutes: ConsoleRoutes): void {
  void consoleRoutes.load().catch(() => undefined);
  void loadServerMessageValidator().catch(() => undefined);
}

export function AppRoutes({ consoleRoutes }: { consoleRoutes: ConsoleRoutes }) {
  const app = useApp();
  const view = chooseView(app);
  const preload = headsForConsole(app.connection.phase);
  useEffect(() => {
    if (view === "pairing") markFirstFrame("kv-pairing-shown");
  }, [view]);
  useEffect(() => {
    if (preload) preloadConnectedConsole(consoleRoutes);
  }, [preload, consoleRoutes]);
  if (view === "boot") return <LoadingState label={BOOT_LABEL} />;
  if (view === "pairing") return <PairingRoutes />;
  return (
    <Suspense fallback={<LoadingState label={BOOT_LABEL} />}>
      <consoleRoutes.Routes />
    </Suspense>
  );
}
