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
import { SettingsScreen } from "./settings/SettingsScreen";
import { ShellRoute } from "./ShellRoute";
import { markFirstFrame } from "./firstFrame";

// Route matching ignores letter case and accepts a trailing "/" (the router's
// defaults, kept on purpose: operators type addresses by hand).
export default function ShellRoutes() {
  useEffect(() => markFirstFrame("kv-shell-shown"), []);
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

