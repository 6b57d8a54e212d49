import { localDateTime } from "../../shell/localTime";
import { PanelHeading } from "../../shell/PanelHeading";
import { Tag } from "../../shell/Tag";
import type { Alert } from "../../client/records";
import { boundList, boundText, listLimitNote } from "../shared/displayLimits/displayLimits";
import { useAcknowledgeAlert, useAlerts } from "../../shell/queries/hooks";
import { ErrorState, ListLimitNote, LoadingState } from "../../shell/stateViews";
import {
  ALERTS_NOUN,
  alertCount,
  alertRowClass,
  alertTagTone,
  alertsBadge,
  alertsListState,
  canAcknowledge,
} from "./alertsLogic";
import "./operations.css";

export interface AlertsViewProps {
  data: Alert[] | undefined;
  error: unknown;
  isLoading: boolean;
  acknowledging: boolean;
  onAcknowledge: (alertId: string) => void;
}

export function AlertsView({ data, error, isLoading, acknowledging, onAcknowledge }: AlertsViewProps) {
  const count = alertCount(data);
  const badge = alertsBadge(count);
  const state = alertsListState({ data, error, isLoading });
  const shown = boundList(data ?? []);
  return (
    <section className="operator-screen" aria-labelledby="alerts-title">
      <header className="operator-page-heading">
        <div>
          <h1 id="alerts-title">Alerts</h1>
          <p>Controller-reported operational awareness ordered by severity and time.</p>
        </div>
        <Tag className="operator-state" tone={badge.tone}>
          {badge.text}
        </Tag>
      </header>
      <section className="operator-panel alert-summary-panel" aria-labelledby="alert-summary-title">
        <PanelHeading title="Alert summary" id="alert-summary-title" note="ALL SEVERITIES" />
        <div className="alert-summary">
          <strong>{count}</strong>
          <span>ACTIVE</span>
          <p>Scope: current controller alerts</p>
        </div>
      </section>
      <section className="operator-panel recent-alerts-panel" aria-labelledby="recent-alerts-title">
        <PanelHeading title="Recent alerts" id="recent-alerts-title" note="NEW / ACKNOWLEDGED" />
        {state === "loading" && <LoadingState label="Loading alerts..." />}
        {state === "error" && <ErrorState error={error} />}
        {state === "list" && <ListLimitNote note={listLimitNote(shown, ALERTS_NOUN)} />}
        {state === "list" && (
          <div className="operator-list">
            {shown.shown.map((alert) => (
              <article key={alert.alertId} className={alertRowClass(alert.severity)}>
                <div>
                  <Tag tone={alertTagTone(alert.severity)}>{alert.severity}</Tag>
                  <h3>{boundText(alert.message)}</h3>
                  <p>
                    {boundText(alert.source)} · {localDateTime(alert.raisedAt)}
                  </p>
                </div>
                {canAcknowledge(alert) ? (
                  <button type="button" disabled={acknowledging} onClick={() => onAcknowledge(alert.alertId)}>
                    Acknowledge
                  </button>
                ) : (
                  <span className="muted">{alert.state}</span>
                )}
              </article>
            ))}
          </div>
        )}
        {state === "empty" && (
          <div className="operator-empty">
            <strong>NO ACTIVE ALERTS</strong>
            <p>The controller has not reported an active alert.</p>
          </div>
        )}
      </section>
    </section>
  );
}

export function AlertsScreen() {
  const alerts = useAlerts();
  const acknowledge = useAcknowledgeAlert();
  return (
    <AlertsView
      data={alerts.data}
      error={alerts.error}
      isLoading={alerts.isLoading}
      acknowledging={acknowledge.isPending}
      // A failed acknowledgement shows nothing: the row simply stays as it was.
      onAcknowledge={(alertId) => acknowledge.mutate(alertId)}
    />
  );
}
