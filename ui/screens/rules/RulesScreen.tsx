import { useMemo } from "react";
import { boundList, listLimitNote } from "../shared/displayLimits/displayLimits";
import { useRules } from "../../shell/queries/hooks";
import { ListLimitNote } from "../../shell/stateViews";
import { RULES_NOUN, actionsText, conditionText, rulesStatus, shownRules, type AutomationRule } from "./rulesLogic";
import "./rules.css";

export interface RulesViewProps {
  rules?: AutomationRule[] | null;
  /** How many rules the controller reported, when more than `rules` holds. */
  total?: number;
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
export function RulesView({ rules, total, status }: RulesViewProps) {
  const bounded = boundList(rules ?? []);
  const list = bounded.shown;
  const keys = cardKeys(list);
  return (
    <section className="od-view-surface od-fill-view">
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
        <ListLimitNote note={listLimitNote({ shown: list, total: Math.max(bounded.total, total ?? 0) }, RULES_NOUN)} />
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
                  <dd>{conditionText(rule.condition)}</dd>
                </div>
                <div>
                  <dt>Actions</dt>
                  <dd>{actionsText(rule)}</dd>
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
  const rules = useMemo(() => shownRules(query.data), [query.data]);
  return <RulesView rules={rules.shown} total={rules.total} status={rulesStatus(query)} />;
}
