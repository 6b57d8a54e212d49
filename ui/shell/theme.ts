import { useCallback, useEffect, useRef, useState } from "react";
import { mediaMatches, readStoredValue, watchMedia, writeStoredValue } from "./storage";

export type OperatorTheme = "dark" | "light";

export const THEME_STORAGE_KEY = "kestrelvane.operator.theme";
export const LIGHT_SCHEME_QUERY = "(prefers-color-scheme: light)";

// Stored "dark" and "light" stand as they are; "system" follows the system's
// colour scheme; anything else, or nothing, is dark.
export function resolveTheme(stored: string | null): OperatorTheme {
  if (stored === "dark" || stored === "light") return stored;
  if (stored === "system") return mediaMatches(LIGHT_SCHEME_QUERY) ? "light" : "dark";
  return "dark";
}

export function readTheme(storageKey: string = THEME_STORAGE_KEY): OperatorTheme {
  return resolveTheme(readStoredValue(storageKey));
}

// The operator's theme. The document root carries the theme in use so that
// dialogs and the pairing screen keep it after the shell is gone.
export function useOperatorTheme(storageKey: string): [OperatorTheme, () => void] {
  const [followsSystem] = useState(() => readStoredValue(storageKey) === "system");
  const [theme, setTheme] = useState<OperatorTheme>(() => readTheme(storageKey));
  const current = useRef(theme);
  current.current = theme;

  useEffect(() => {
    document.documentElement.setAttribute("data-operator-theme", theme);
  }, [theme]);

  useEffect(() => {
    if (!followsSystem) return undefined;
    return watchMedia(LIGHT_SCHEME_QUERY, (light) => setTheme(light ? "light" : "dark"));
  }, [followsSystem]);

  const toggleTheme = useCallback(() => {
    const next: OperatorTheme = current.current === "dark" ? "light" : "dark";
    writeStoredValue(storageKey, next);
    current.current = next;
    setTheme(next);
  }, [storageKey]);

  return [theme, toggleTheme];
}
