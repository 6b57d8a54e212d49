import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { localTimeOfDay } from "../localTime";
import { HEADER_ARTWORK, SIDEBAR_ARTWORK } from "../artwork";
import type { OperatorTheme } from "../theme";
import { OperatorIcon } from "./icons";
import { navNumber, type NavigationEntry } from "./navigation";
import "./shell.css";

export interface OperatorShellProps {
  variant: "DESKTOP";
  theme: OperatorTheme;
  navigation: readonly NavigationEntry[];
  systemLabel: string;
  systemOnline: boolean;
  headerDetail: string;
  onNavigate: (path: string) => void;
  children?: ReactNode;
}

export const CLOCK_TICK_MS = 1_000;

function Lockup() {
  return (
    <>
      KESTREL<span className="od-lockup-light">VANE</span>
    </>
  );
}

function useNow(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(new Date()), CLOCK_TICK_MS);
    return () => window.clearInterval(timer);
  }, []);
  return now;
}

function ShellClock() {
  const now = useNow();
  const date = now.toLocaleDateString(undefined, { weekday: "short", month: "short", day: "2-digit", year: "numeric" });
  const time = localTimeOfDay(now);
  return (
    <time className="od-clock" dateTime={now.toISOString()}>
      <span className="od-clock-date">{date}</span>
      <span className="od-clock-time">{time}</span>
    </time>
  );
}

// Plain left clicks become in-page moves; modified clicks keep the link's own behaviour.
function inPage(onNavigate: (path: string) => void, path: string) {
  return (event: MouseEvent<HTMLAnchorElement>) => {
    if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    onNavigate(path);
  };
}

export function OperatorShell({
  variant,
  theme,
  navigation,
  systemLabel,
  systemOnline,
  headerDetail,
  onNavigate,
  children,
}: OperatorShellProps) {
  const home = navigation[0]?.href ?? "/";
  return (
    <div className="od-shell" data-dashboard-variant={variant} data-theme={theme}>
      <a className="od-skip" href="#operator-dashboard">
        Skip to dashboard
      </a>
      <aside className="od-sidebar">
        <a className="od-brand" href={home} aria-label="KestrelVane dashboard" onClick={inPage(onNavigate, home)}>
          <span className="od-brand-lockup">
            <Lockup />
          </span>
          <small>AQUAPONICS SYSTEM</small>
        </a>
        <nav className="od-nav" aria-label="Operator navigation">
          {navigation.map((entry, index) => (
            <a
              key={entry.href}
              href={entry.href}
              className={entry.active ? "active" : undefined}
              aria-current={entry.active ? "page" : undefined}
              onClick={inPage(onNavigate, entry.href)}
            >
              <OperatorIcon name={entry.icon} size={20} />
              <span className="od-nav-label">{entry.label}</span>
              <span className="od-nav-number" aria-hidden="true">
                {navNumber(index)}
              </span>
            </a>
          ))}
        </nav>
        <div className="od-sidebar-note">
          <img src={SIDEBAR_ARTWORK} alt="Monochrome aquatic root study" />
          <p>
            <span>HEALTHY WATER</span>
            <span>HEALTHY FOOD</span>
            <span>A BRIGHTER TOMORROW</span>
          </p>
        </div>
      </aside>
      <div className="od-workspace">
        <header className="od-topbar">
          <div className="od-title-lockup">
            <p className="od-title">
              <span>AQUAPONICS</span>
              <span>DASHBOARD</span>
            </p>
            <p className="od-tagline">
              <span>REAL-TIME MONITORING</span>
              <span>FOR A HEALTHY ECOSYSTEM.</span>
            </p>
          </div>
          <ShellClock />
          <div className={`od-online ${systemOnline ? "online" : "offline"}`}>
            <span className="od-status-dot" aria-hidden="true" />
            <span className="od-status-texts">
              <strong className="od-status-label">{systemLabel}</strong>
              <span className="od-status-detail">{headerDetail}</span>
            </span>
            <OperatorIcon name="arrow" />
          </div>
          <figure className="od-header-editorial">
            <img src={HEADER_ARTWORK} alt="Monochrome water and plant study" />
            <figcaption>WATER / ROOT / RECIRCULATION</figcaption>
          </figure>
        </header>
        {children}
        <footer className="od-footer">
          <span className="od-footer-lockup">
            <Lockup />
          </span>
          <span className="od-footer-text">OPERATOR DASHBOARD</span>
          <span className="od-footer-rule" aria-hidden="true" />
          <span className="od-footer-text">NURTURING LIFE IN A CLOSED LOOP</span>
        </footer>
      </div>
    </div>
  );
}
