// The screens' reads and the writes that must refresh them, over the page's
// query cache. Each read runs only while the connection is CONNECTED with a
// client held; otherwise it keeps showing what its entry holds.
import { useMutation, useQuery, useQueryClient, type Query } from "@tanstack/react-query";
import { useCallback, useState } from "react";
import { visibleAlerts } from "../../client/alerts";
import type { CameraStatus } from "../../client/camera";
import type { ExportJob, ExportRequest, HistoryItems, HistoryKind, HistoryQuery } from "../../client/history";
import type { Alert, CurrentReading, Dashboard, HistoryPage, OwnerCredentials, Preset, PresetActivation } from "../../client/records";
import { mergeAnswerReadings } from "../realtime/readingsMerge";
import { requireService, useQueryConnection } from "./scope";

export const DASHBOARD_REFETCH_MS = 30_000;
export const EXPORTS_POLL_MS = 5_000;
export const EXPORTS_PAGE_SIZE = 50;
export const CAMERA_STATUS_AVAILABLE_POLL_MS = 30_000;
export const CAMERA_STATUS_POLL_MS = 10_000;

/**
 * How long a list answer stays cached once no screen shows it. A controller
 * may send lists of hundreds of thousands of items; kept for the query
 * layer's five minutes, each screen the operator passed through would hold
 * its list in the page's memory long after it was left. A few seconds still
 * let a screen opened again at once show its last answer while it asks
 * afresh. The dashboard and the camera state keep the longer default: they
 * are small, and live readings are written into the cached dashboard.
 */
export const LIST_ANSWER_GC_MS = 10_000;

const UNFINISHED_EXPORT_STATUSES = new Set(["PENDING", "QUEUED", "RUNNING"]);

type QueryStateView<T> = Pick<Query<T, Error>["state"], "status" | "data">;

/** Polls while the last list fetch succeeded and one of its jobs is still under way. */
export function exportsRefetchInterval(state: QueryStateView<HistoryPage<ExportJob>>): number | false {
  if (state.status !== "success" || !state.data) return false;
  return state.data.items.some((job) => UNFINISHED_EXPORT_STATUSES.has(job.status)) ? EXPORTS_POLL_MS : false;
}

/** A working camera is checked every 30 s; a locked, unavailable or failing one every 10 s. */
export function cameraStatusRefetchInterval(state: QueryStateView<CameraStatus>): number {
  if (state.status === "error") return CAMERA_STATUS_POLL_MS;
  return state.data?.state === "AVAILABLE" ? CAMERA_STATUS_AVAILABLE_POLL_MS : CAMERA_STATUS_POLL_MS;
}

/** The least wait before the next dashboard fetch, so that a late answer is not asked for again and again. */
const DASHBOARD_REFETCH_FLOOR_MS = 1_000;

/**
 * The wait until the dashboard is due again: 30 s after its last answer or
 * failure. The cache restarts a query's interval whenever its entry changes,
 * and live readings change it every second or so: a fixed 30 s would never
 * come round while they flow.
 */
export function dashboardRefetchInterval(state: Pick<Query<Dashboard, Error>["state"], "dataUpdatedAt" | "errorUpdatedAt">, now: number): number {
  const last = Math.max(state.dataUpdatedAt, state.errorUpdatedAt);
  if (last === 0) return DASHBOARD_REFETCH_MS;
  return Math.max(DASHBOARD_REFETCH_FLOOR_MS, Math.min(DASHBOARD_REFETCH_MS, last + DASHBOARD_REFETCH_MS - now));
}

export function useDashboard() {
  const queryClient = useQueryClient();
  const { service, scope, connected } = useQueryConnection();
  const queryKey = ["dashboard", scope];
  return useQuery({
    queryKey,
    // The cache's signal gives up a round it no longer wants (a refetch in
    // its place, no screen left to show it): the host drops its answers.
    queryFn: async ({ signal }): Promise<Dashboard> => {
      const fresh = await requireService(service).getDashboard(signal);
      // A reading the realtime channel brought after the controller built
      // this answer is newer than the answer's own: it survives the refetch.
      // Readings that came as no list are none.
      const cached = queryClient.getQueryData<Dashboard>(queryKey);
      return { ...fresh, readings: mergeAnswerReadings(fresh.readings, cached ?? { readings: [] }) };
    },
    enabled: connected,
    refetchInterval: (query) => dashboardRefetchInterval(query.state, Date.now()),
  });
}

export function useHistory<K extends HistoryKind>(kind: K, query: HistoryQuery) {
  const { service, scope, connected } = useQueryConnection();
  return useQuery({
    queryKey: ["history", kind, query, scope],
    gcTime: LIST_ANSWER_GC_MS,
    queryFn: (): Promise<HistoryPage<HistoryItems[K]>> => requireService(service).getHistory(kind, query),
    enabled: connected && (kind !== "sensors" || Boolean(query.sensorId)),
  });
}

export function useHistorySensors(enabled: boolean) {
  const { service, scope, connected } = useQueryConnection();
  return useQuery({
    queryKey: ["history-sensors", scope],
    gcTime: LIST_ANSWER_GC_MS,
    queryFn: (): Promise<CurrentReading[]> => requireService(service).getCurrentReadings(),
    enabled: enabled && connected,
  });
}

export function useExports(page: number) {
  const { service, scope, connected } = useQueryConnection();
  return useQuery({
    queryKey: ["exports", scope, page],
    gcTime: LIST_ANSWER_GC_MS,
    queryFn: () => requireService(service).listExports(page, EXPORTS_PAGE_SIZE),
    enabled: connected,
    retry: false,
    refetchInterval: (query) => exportsRefetchInterval(query.state),
    refetchIntervalInBackground: false,
  });
}

export function useAlerts() {
  const { service, scope, connected } = useQueryConnection();
  return useQuery({
    queryKey: ["alerts", scope],
    gcTime: LIST_ANSWER_GC_MS,
    queryFn: (): Promise<Alert[]> => requireService(service).listAlerts(),
    enabled: connected,
    // A function of its own would run again on every render: over thousands
    // of alerts that is work the page's thread does for nothing.
    select: visibleAlerts,
  });
}

/**
 * The automation rules, taken as the controller sends them (the rules screen
 * normalises them). Unlike the other reads it asks in every connection phase
 * while a client is held, so a reconnecting console still shows why it failed.
 */
export function useRules() {
  const { service, scope } = useQueryConnection();
  return useQuery({
    queryKey: ["rules", scope],
    gcTime: LIST_ANSWER_GC_MS,
    queryFn: (): Promise<unknown> => requireService(service).listRules(),
    enabled: service !== null,
  });
}

export function useActuators() {
  const { service, scope, connected } = useQueryConnection();
  return useQuery({
    queryKey: ["actuators", scope],
    gcTime: LIST_ANSWER_GC_MS,
    queryFn: () => requireService(service).listActuators(),
    enabled: connected,
    retry: false,
  });
}

export function usePresets() {
  const { service, scope, connected } = useQueryConnection();
  return useQuery({
    queryKey: ["presets", scope],
    gcTime: LIST_ANSWER_GC_MS,
    queryFn: (): Promise<Preset[]> => requireService(service).listPresets(),
    enabled: connected,
  });
}

export function useCameraStatus() {
  const { service, scope, connected } = useQueryConnection();
  return useQuery({
    queryKey: ["camera", scope],
    queryFn: (): Promise<CameraStatus> => requireService(service).getCameraStatus(),
    enabled: connected,
    retry: false,
    refetchInterval: (query) => cameraStatusRefetchInterval(query.state),
    refetchIntervalInBackground: false,
  });
}

export function useCreateExport() {
  const queryClient = useQueryClient();
  const { service } = useQueryConnection();
  return useMutation({
    mutationFn: (request: ExportRequest) => requireService(service).createExport(request),
    // Not awaited: the creation is over when the controller answers; the list
    // follows in its own time and shows its own refreshing state.
    onSuccess: () => void queryClient.invalidateQueries({ queryKey: ["exports"] }),
  });
}

export function useAcknowledgeAlert() {
  const queryClient = useQueryClient();
  const { service } = useQueryConnection();
  return useMutation({
    mutationFn: (alertId: string) => requireService(service).acknowledgeAlert(alertId),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: ["alerts"] }),
  });
}

export function usePresetActivation() {
  const queryClient = useQueryClient();
  const { service, scope } = useQueryConnection();
  const [pendingId, setPendingId] = useState<string | null>(null);

  const activate = useCallback(
    async (presetId: string, credentials: OwnerCredentials): Promise<PresetActivation> => {
      const dashboardKey = ["dashboard", scope];
      setPendingId(presetId);
      try {
        const answer = await requireService(service).activatePreset(presetId, credentials);
        // A dashboard fetch that started before the activation would bring the old preset back.
        await queryClient.cancelQueries({ queryKey: dashboardKey, exact: true });
        const { activePresetId } = answer;
        queryClient.setQueryData<Dashboard>(dashboardKey, (current) => (current ? { ...current, activePresetId } : current));
        return answer;
      } finally {
        setPendingId(null);
        void queryClient.invalidateQueries({ queryKey: ["presets", scope], exact: true });
        void queryClient.invalidateQueries({ queryKey: dashboardKey, exact: true });
      }
    },
    [queryClient, service, scope],
  );

  return { activate, pendingId };
}
