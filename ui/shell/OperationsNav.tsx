import { NavLink } from "react-router";

export const OPERATIONS_NAV_ITEMS = [
  { path: "/history", label: "Data & Logs" },
  { path: "/alerts", label: "Alerts" },
  { path: "/emergency", label: "Emergency Status" },
  { path: "/exports", label: "Exports" },
] as const;

// The sub-navigation of the four operations pages.
export function OperationsNav() {
  return (
    <nav className="od-operations-nav" aria-label="Operations">
      {OPERATIONS_NAV_ITEMS.map((item) => (
        <NavLink key={item.path} to={item.path}>
          {item.label}
        </NavLink>
      ))}
    </nav>
  );
}
