import { useMemo } from "react";
import { useRules } from "../../shell/queries/hooks";
import { describeActions, describeCondition, normaliseRules, rulesStatus, type AutomationRule } from "./rulesLogic";
import "./rules.css";

export interface RulesViewProps {
  rules?: AutomationRule[] | null;
  status: string | null;
}

/** Card keys by rule id; a repeated id gets a suffix so no card is dropped or merged. */
function cardKeys(rules: AutomationRule[]): string[] {
  const seen = new Map<string, number>();
  return rules.map(({ ruleId }) => {
    const count = (seen.get(ruleId) ?? 0) + 1;
    seen.set(ruleId, count);
    return count === 1 ? ruleId : `${ruleId}#${count}`;
  });
}

/** The read-only rule list; every controller text goes in as text, never as markup. */
export function RulesView({ rules, status }: RulesViewProps) {
  const list = rules ?? [];
  const keys = cardKeys(list);
  return (
    <section className="od-view-surface">
      <header className="od-view-heading">
        <div>
          <h1>RULES</h1>
          <p>Read-only operating rules.</p>
        </div>
      </header>
      <div className="od-view-body">
        <section className="od-core-safety">
          <div>
            <h2>CORE SAFETY</h2>
            <strong>IMMUTABLE · ALWAYS ENFORCED</strong>
          </div>
          <p>Emergency precedence, automation lock, and protected valve isolation remain under backend safety authority.</p>
        </section>
        {status !== null && <p role="status">{status}</p>}
        <div className="od-rules-grid">
          {list.map((rule, index) => (
            <section key={keys[index]} className="od-panel od-rule-row">
              <header>
                <h2>{rule.name}</h2>
                <strong className={rule.enabled ? "enabled" : "disabled"}>{rule.enabled ? "ENABLED" : "DISABLED"}</strong>
              </header>
              <p className="od-rule-meta">CONFIGURABLE · PRIORITY {rule.priority ?? ""}</p>
              <dl>
                <div>
                  <dt>Condition</dt>
                  <dd>{describeCondition(rule.condition)}</dd>
                </div>
                <div>
                  <dt>Actions</dt>
                  <dd>{describeActions(rule)}</dd>
                </div>
              </dl>
              <footer>
                <small>Last result: not reported</small>
              </footer>
            </section>
          ))}
        </div>
        {list.length === 0 && status === null && <p role="status">No configurable rules reported.</p>}
      </div>
    </section>
  );
}

export function RulesScreen() {
  const query = useRules();
  const rules = useMemo(() => normaliseRules(query.data), [query.data]);
  return <RulesView rules={rules} status={rulesStatus(query)} />;
}
