import { Outlet, useLocation, useNavigate } from "react-router";
import { ErrorBoundary } from "./ErrorBoundary";
import { OperationsNav } from "./OperationsNav";
import { ErrorState } from "./stateViews";
import { THEME_STORAGE_KEY, useOperatorTheme, type OperatorTheme } from "./theme";

/** What the shell hands to the routed screen. */
export interface ShellOutletContext {
  theme: OperatorTheme;
  toggleTheme: () => void;
}

const PATHS_WITH_OPERATIONS_NAV = new Set(["/history", "/alerts", "/exports", "/emergency"]);

// The layout route of the connected console: owns the theme and the page area
// in which the routed screen is drawn. A screen that fails to render is
// replaced by an error in the page area only; moving to another path clears it.
export function ShellRoute() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const [theme, toggleTheme] = useOperatorTheme(THEME_STORAGE_KEY);
  const outletContext: ShellOutletContext = { theme, toggleTheme };
  const isDashboard = pathname === "/";

  return (
    <div className="od-shell" data-theme={theme} data-dashboard-variant="DESKTOP">
      <main className="od-page">
        <div className={isDashboard ? "od-dashboard-route" : "content od-legacy-route"}>
          {PATHS_WITH_OPERATIONS_NAV.has(pathname) && <OperationsNav />}
          <ErrorBoundary
            resetKey={pathname}
            fallback={(error, retry) => (
              <ErrorState error={error}>
                <div className="state-actions">
                  <button type="button" onClick={retry}>
                    Try again
                  </button>
                  {!isDashboard && (
                    <button type="button" className="primary" onClick={() => navigate("/")}>
                      Go to dashboard
                    </button>
                  )}
                </div>
              </ErrorState>
            )}
          >
            <Outlet context={outletContext} />
          </ErrorBoundary>
        </div>
      </main>
    </div>
  );
}
