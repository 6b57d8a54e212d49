import { useDashboard } from "../../shell/queries/hooks";
import { ListLimitNote } from "../../shell/stateViews";
import { emergencyStatusView } from "./emergencyStatusLogic";
import "./operations.css";

export interface EmergencyStatusViewProps {
  system: unknown;
  error: unknown;
  isLoading: boolean;
}

/** A read-only safety report; nothing on it changes colour with the level. */
export function EmergencyStatusView(props: EmergencyStatusViewProps) {
  const view = emergencyStatusView(props);
  const tiles: [string, string][] = [
    [view.safetyTerm, view.safetyLevel],
    ["Automation", view.automation],
    ["Active reasons", view.activeReasons],
  ];
  return (
    <section className="od-view-surface">
      <header className="od-view-heading">
        <div>
          <h1>Emergency status</h1>
          <p>Current controller safety report.</p>
        </div>
      </header>
      <div className="od-view-body">
        {view.errorLine !== null && <p role="alert">{view.errorLine}</p>}
        <dl className="od-emergency-summary">
          {tiles.map(([term, value]) => (
            <div key={term}>
              <dt>{term}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
        <h2>Controller report</h2>
        <ListLimitNote note={view.reasonsNote} />
        {view.reasons.length > 0 ? (
          <ul className="od-emergency-reasons">
            {view.reasons.map((reason) => (
              <li key={reason.key}>{reason.summary}</li>
            ))}
          </ul>
        ) : (
          <p>{view.reportLine}</p>
        )}
        <p>
          Software Emergency Stop is available on the local Raspberry Pi. Physical E-stop remains the highest local
          mechanism when commissioned.
        </p>
      </div>
    </section>
  );
}

export function EmergencyStatusScreen() {
  const query = useDashboard();
  return <EmergencyStatusView system={query.data?.system} error={query.error} isLoading={query.isLoading} />;
}
