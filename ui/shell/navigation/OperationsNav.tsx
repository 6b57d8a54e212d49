import { Link, useLocation } from "react-router";
import { isOperationsLinkActive, OPERATIONS_NAV_ITEMS } from "./navigation";

export { OPERATIONS_NAV_ITEMS };

// The sub-navigation of the four operations pages.
export function OperationsNav() {
  const { pathname } = useLocation();
  return (
    <nav className="od-operations-nav" aria-label="Operations">
      {OPERATIONS_NAV_ITEMS.map((item) => {
        const active = isOperationsLinkActive(item.path, pathname);
        return (
          <Link key={item.path} to={item.path} className={active ? "active" : undefined} aria-current={active ? "page" : undefined}>
            {item.label}
          </Link>
        );
      })}
    </nav>
  );
}
