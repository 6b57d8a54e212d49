// The Presets screen: the active configuration and the catalogue, with
// activation offered only over a live, validated HTTPS connection.
import { useApp } from "../../shell/appContext";
import { useDashboard, usePresetActivation, usePresets } from "../../shell/queries/hooks";
import { PresetCatalogue } from "./PresetCatalogue";
import { presetsScreenView } from "./presetCatalogueLogic";
import "./presets.css";

export function PresetsScreen() {
  const { connection, sessionValidated } = useApp();
  const presets = usePresets();
  const dashboard = useDashboard();
  const { activate, pendingId } = usePresetActivation();
  const view = presetsScreenView({
    connection,
    sessionValidated,
    presets: presets.data,
    presetsError: presets.error,
    presetsLoading: presets.isLoading,
    activePresetId: dashboard.data?.activePresetId,
    dashboardError: dashboard.error,
    dashboardLoading: dashboard.isLoading,
  });

  return (
    <>
      <div className="page-title">
        <div>
          <h1>Presets</h1>
          <p>Review the active configuration and available presets.</p>
        </div>
      </div>
      <PresetCatalogue
        variant="DESKTOP"
        presets={view.cards}
        total={view.total}
        activePreset={view.activeCard}
        loading={view.loading}
        status={view.status}
        accessMessage={view.accessMessage}
        activation={{ pendingId }}
        onActivate={view.mayActivate ? activate : undefined}
      />
    </>
  );
}
