import { Outlet, useLocation, useNavigate } from "react-router";
import { useApp } from "./appContext";
import { ErrorBoundary } from "./ErrorBoundary";
import { navigationEntries, shellStatus, showsOperationsNav } from "./navigation/navigation";
import { OperatorShell } from "./navigation/OperatorShell";
import { OperationsNav } from "./navigation/OperationsNav";
import { ErrorState } from "./stateViews";
import { THEME_STORAGE_KEY, useOperatorTheme, type OperatorTheme } from "./theme";

/** What the shell hands to the routed screen. */
export interface ShellOutletContext {
  theme: OperatorTheme;
  toggleTheme: () => void;
}

// The layout route of the connected console: owns the theme, derives the
// sidebar and status texts, and draws the routed screen in the page area.
// A screen that fails to render is replaced by an error in the page area
// only; moving to another path clears it.
export function ShellRoute() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const { connection, realtimeStatus } = useApp();
  const [theme, toggleTheme] = useOperatorTheme(THEME_STORAGE_KEY);
  const outletContext: ShellOutletContext = { theme, toggleTheme };
  const isDashboard = pathname === "/";
  const status = shellStatus(connection.mode, connection.phase, realtimeStatus);

  return (
    <OperatorShell
      variant="DESKTOP"
      theme={theme}
      navigation={navigationEntries(pathname)}
      systemLabel={status.systemLabel}
      systemOnline={status.systemOnline}
      headerDetail={status.headerDetail}
      onNavigate={(path) => navigate(path)}
    >
      <main className="od-page">
        <div className={isDashboard ? "od-dashboard-route" : "content od-legacy-route"}>
          {showsOperationsNav(pathname) && <OperationsNav />}
          <ErrorBoundary
            resetKey={pathname}
            fallback={(error, retry) => (
              <ErrorState error={error} onRetry={retry}>
                {!isDashboard && (
                  <button type="button" className="primary" onClick={() => navigate("/")}>
                    Go to dashboard
                  </button>
                )}
              </ErrorState>
            )}
          >
            <Outlet context={outletContext} />
          </ErrorBoundary>
        </div>
      </main>
    </OperatorShell>
  );
}
