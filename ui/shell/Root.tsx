import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { BrowserRouter } from "react-router";
import { AppProvider } from "./appContext";
import { ErrorBoundary } from "./ErrorBoundary";
import { queryClient } from "./queryClient";
import { AppRoutes, type ConsoleRoutes } from "./appRoutes";
import { errorMessage } from "../client/errors";
import { LOAD_FAILURE_MESSAGES, UNKNOWN_ERROR } from "./stateViews";
import { StartupAnimation } from "./startup/StartupAnimation";
import { claimStartupLaunch } from "./startup/startupClaim";

// Shown when the console itself (not one screen) failed: the operator can
// only start the page again.
export function ShellFailure({ error }: { error: unknown }) {
  return (
    <main className="kv-shell-failure" role="alert">
      <h1>KestrelVane stopped</h1>
      <p>The console hit an unexpected error and could not continue.</p>
      <p className="kv-shell-failure-detail">{errorMessage(error, UNKNOWN_ERROR, LOAD_FAILURE_MESSAGES)}</p>
      <button type="button" className="primary" onClick={() => window.location.reload()}>
        Reload
      </button>
    </main>
  );
}

export function Root({ consoleRoutes }: { consoleRoutes: ConsoleRoutes }) {
  return (
    <StrictMode>
      <ErrorBoundary fallback={(error) => <ShellFailure error={error} />}>
        <QueryClientProvider client={queryClient}>
          <AppProvider>
            <BrowserRouter>
              <AppRoutes consoleRoutes={consoleRoutes} />
            </BrowserRouter>
          </AppProvider>
        </QueryClientProvider>
      </ErrorBoundary>
      {/* A broken overlay must not cover the console: it then draws nothing. */}
      <ErrorBoundary fallback={() => null}>
        <StartupAnimation
          referenceVideo
          claimLaunch={claimStartupLaunch}
          minimumVisibleMs={5000}
          defaultMotion="full"
        />
      </ErrorBoundary>
    </StrictMode>
  );
}
