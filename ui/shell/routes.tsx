import { useEffect } from "react";
import { Navigate, Route, Routes } from "react-router";
import { AlertsScreen } from "../screens/operations/AlertsScreen";
import { CameraScreen } from "../screens/camera/CameraScreen";
import { DashboardScreen } from "../screens/dashboard/DashboardScreen";
import { DataLogsScreen } from "../screens/operations/DataLogsScreen";
import { EmergencyStatusScreen } from "../screens/operations/EmergencyStatusScreen";
import { ExportsScreen } from "../screens/operations/ExportsScreen";
import { FeederScreen } from "../screens/feeder/FeederScreen";
import { OperationsScreen } from "../screens/operations/OperationsScreen";
import { PresetsScreen } from "../screens/presets/PresetsScreen";
import { RulesScreen } from "../screens/rules/RulesScreen";
import { SensorsScreen } from "../screens/sensors/SensorsScreen";
import { useApp, type AppContextValue } from "./appContext";
import { markFirstFrame } from "./firstFrame";
import { PairingScreen } from "./pairing/PairingScreen";
import { SettingsScreen } from "./settings/SettingsScreen";
import { ShellRoute } from "./ShellRoute";
import { LoadingState } from "./stateViews";

export type AppView = "boot" | "shell" | "pairing";

export const BOOT_LABEL = "Starting KestrelVane\u2026";

// Which of the three views the window shows, from the connection alone.
export function chooseView(
  app: Pick<AppContextValue, "booting" | "connection" | "sessionValidated" | "service">,
): AppView {
  if (app.booting) return "boot";
  const { phase } = app.connection;
  if (phase === "CONNECTED" || phase === "RECONNECTING") return "shell";
  if (phase === "OFFLINE" && app.sessionValidated && app.service) return "shell";
  return "pairing";
}

// Route matching ignores letter case and accepts a trailing "/" (the router's
// defaults, kept on purpose: operators type addresses by hand).
function ShellRoutes() {
  return (
    <Routes>
      <Route element={<ShellRoute />}>
        <Route index element={<DashboardScreen />} />
        <Route path="rules" element={<RulesScreen />} />
        <Route path="sensors" element={<SensorsScreen />} />
        <Route path="operations" element={<OperationsScreen />} />
        <Route path="history" element={<DataLogsScreen />} />
        <Route path="alerts" element={<AlertsScreen />} />
        <Route path="camera" element={<CameraScreen />} />
        <Route path="presets" element={<PresetsScreen />} />
        <Route path="feeder" element={<FeederScreen />} />
        <Route path="exports" element={<ExportsScreen />} />
        <Route path="settings" element={<SettingsScreen />} />
        <Route path="emergency" element={<EmergencyStatusScreen />} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Route>
    </Routes>
  );
}

// Unpaired, every path shows pairing and the address bar keeps its path.
function PairingRoutes() {
  return (
    <Routes>
      <Route path="*" element={<PairingScreen />} />
    </Routes>
  );
}

export function AppRoutes() {
  const view = chooseView(useApp());
  useEffect(() => {
    if (view !== "boot") markFirstFrame(view === "shell" ? "kv-shell-shown" : "kv-pairing-shown");
  }, [view]);
  if (view === "boot") return <LoadingState label={BOOT_LABEL} />;
  return view === "shell" ? <ShellRoutes /> : <PairingRoutes />;
}
