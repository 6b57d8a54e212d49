import { useEffect, useState } from "react";

/** Renders again at an interval, so ages and freshness move on without new data. */
export function useRenderTick(intervalMs: number): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((count) => count + 1), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return tick;
}
