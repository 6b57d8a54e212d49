// The landing screen: gathers the dashboard's data on every render (and every
// two seconds, so freshness moves on without new data) and lays it out.
import { useNavigate } from "react-router";
import { useApp } from "../../shell/appContext";
import { useCameraStatus, useDashboard } from "../../shell/queries";
import { controllerNow } from "../shared/clock/controllerNow";
import { useRenderTick } from "../shared/clock/useRenderTick";
import { useDashboardSensorHistory } from "./useDashboardSensorHistory";
import { buildDashboardData, dashboardRoute } from "./dashboardLogic";
import { OperatorDashboard } from "./OperatorDashboard";

export const DASHBOARD_RENDER_MS = 2_000;

export function DashboardScreen() {
  const { service, connection } = useApp();
  const navigate = useNavigate();
  useRenderTick(DASHBOARD_RENDER_MS);

  const dashboard = useDashboard();
  const history = useDashboardSensorHistory(dashboard.data?.readings ?? []);
  const camera = useCameraStatus();
  const nowMs = controllerNow(service);

  const data = buildDashboardData({
    dashboard: { data: dashboard.data, error: dashboard.error, loading: dashboard.isLoading },
    history,
    camera: { data: camera.data, error: camera.error, loading: camera.isLoading },
    phase: connection.phase,
    nowMs,
  });

  return (
    <OperatorDashboard
      data={data}
      feederApi={service?.feederApi ?? null}
      cameraStatus={camera.data}
      onNavigate={(target) => void navigate(dashboardRoute(target))}
      nowMs={nowMs}
    />
  );
}
