// The connected console's route table: every screen at its path, inside the
// shell's page frame. The entry hands it to the shell, which fetches it apart
// from the start-up script.
import { useEffect } from "react";
import { Navigate, Route, Routes } from "react-router";
import { AlertsScreen } from "./operations/AlertsScreen";
import { CameraScreen } from "./camera/CameraScreen";
import { DashboardScreen } from "./dashboard/DashboardScreen";
import { DataLogsScreen } from "./operations/DataLogsScreen";
import { EmergencyStatusScreen } from "./operations/EmergencyStatusScreen";
import { ExportsScreen } from "./operations/ExportsScreen";
import { FeederScreen } from "./feeder/FeederScreen";
import { OperationsScreen } from "./operations/OperationsScreen";
import { PresetsScreen } from "./presets/PresetsScreen";
import { RulesScreen } from "./rules/RulesScreen";
import { SensorsScreen } from "./sensors/SensorsScreen";
import { SettingsScreen } from "../shell/settings/SettingsScreen";
import { ShellRoute } from "../shell/ShellRoute";
import { markFirstFrame } from "../shell/firstFrame";

// Route matching ignores letter case and accepts a trailing "/" (the router's
// defaults, kept on purpose: operators type addresses by hand).
export default function ConsoleRouteTable() {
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

