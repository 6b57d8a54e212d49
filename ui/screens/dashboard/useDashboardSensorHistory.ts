import { useQueries, type UseQueryResult } from "@tanstack/react-query";
import type { HistoryPage, SensorHistoryItem } from "../../client/records";
import { requireService, useQueryConnection } from "../../shell/queries/scope";
import { historyWindow } from "../shared/readings/sensorInterpretation";
import { controllerNow } from "../shared/clock/controllerNow";
import { historyRange, pickReadings } from "../shared/readings/sensorReadings";
import { dashboardHistoryKey, historyReadings } from "./dashboardHistory";

export const DASHBOARD_HISTORY_REFRESH_MS = 30_000;

/**
 * The last 120 seconds of each dashboard sensor that can be plotted: one
 * query per reading, in reading order. A failed page is not retried; the
 * card then shows no history until the next refresh.
 */
export function useDashboardSensorHistory(readings: unknown): UseQueryResult<HistoryPage<SensorHistoryItem>>[] {
  const { service, scope, connected } = useQueryConnection();
  const nowMs = controllerNow(service);

  return useQueries({
    // Only the fixed sensors can be dashboard sensors: no other reading is read.
    queries: historyReadings(pickReadings(readings, 0).readings).map((reading) => {
      const window = historyWindow(reading, nowMs);
      return {
        queryKey: dashboardHistoryKey(reading, window, scope),
        queryFn: () => {
          const client = requireService(service);
          // The range is taken afresh when the fetch starts, not when the key was made.
          const { rangeStart, rangeEnd } = historyRange(reading, controllerNow(client));
          return client.getSensorHistory(reading.sensorId, rangeStart, rangeEnd);
        },
        enabled: connected && window !== undefined,
        retry: false,
        staleTime: DASHBOARD_HISTORY_REFRESH_MS,
        refetchInterval: DASHBOARD_HISTORY_REFRESH_MS,
        refetchIntervalInBackground: false,
      };
    }),
  });
}
