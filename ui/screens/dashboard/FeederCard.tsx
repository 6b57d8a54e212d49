// The dashboard's FEEDER panel: feed a confirmed amount now and see the food
// left in the feeder. The shared feeder control polls the feeder while the
// card is online and sends the feed; the guard against a second feed while
// one is unresolved lives in the feeder client.
import { useEffect, useId, useRef, useState } from "react";
import type { FeederClient } from "../../client/feeder";
import { PanelTitle } from "../../shell/PanelTitle";
import { createFeederControlHook, createFoodWeightHook } from "../shared/feeding";
import {
  feederCardAmountDisabled,
  feederCardButtonText,
  feederCardCanFeed,
  feederCardErrorText,
  feederCardStatusText,
  feederCardWeightStatus,
  type FeederCardState,
} from "./feederCardLogic";

export const FEEDER_POLL_MS = 2_000;
export const PREVIEW_DEBOUNCE_MS = 150;

const react = { useState, useRef, useEffect };
const useFoodWeight = createFoodWeightHook(react);
const useFeederControl = createFeederControlHook(react);

export interface FeederCardProps {
  api?: FeederClient | null;
  online?: boolean;
}

export function FeederCard({ api, online = false }: FeederCardProps) {
  const feeder = useFeederControl({ api, online, requireOnline: true, pollMs: FEEDER_POLL_MS, previewDebounceMs: PREVIEW_DEBOUNCE_MS });
  const { amountText, status, statusError } = feeder;
  const inputId = useId();

  const cardState: FeederCardState = {
    online,
    hasClient: Boolean(api),
    status,
    amountText,
    preview: feeder.preview,
    statusError,
    previewError: feeder.previewError,
    actionError: feeder.actionError,
    sending: feeder.sending,
    followUp: feeder.followUp,
  };

  const enabled = feederCardCanFeed(cardState);
  const fieldDisabled = feederCardAmountDisabled(cardState);
  const errorText = feederCardErrorText(cardState);
  const statusText = feederCardStatusText(cardState);
  const weight = useFoodWeight(feederCardWeightStatus(online, statusError, status));
  const remaining = online && statusError === "" ? weight.weight ?? "—" : "—";

  return (
    <section className="od-panel od-feeder-panel" aria-labelledby="dashboard-feeder-title">
      <PanelTitle id="dashboard-feeder-title" title="FEEDER" />
      <div className="od-feeder-body">
        <div className="od-feeder-row">
          <div className="od-feeder-control">
            <div className="od-feeder-amount">
              <label htmlFor={inputId}>Feed Amount</label>
              <div className="od-feeder-input-wrap">
                <input
                  id={inputId}
                  type="number"
                  min="0"
                  step="any"
                  inputMode="decimal"
                  placeholder="Enter"
                  value={amountText}
                  disabled={fieldDisabled}
                  onChange={(event) => feeder.editAmount(event.target.value)}
                />
                <span className="od-feeder-unit" aria-hidden="true">
                  g
                </span>
              </div>
            </div>
            <button type="button" className="od-feeder-action" disabled={!enabled} onClick={feeder.feedNow}>
              {feederCardButtonText(cardState)}
            </button>
          </div>
          <div className="od-feeder-metrics">
            <div className="od-feeder-metric">
              <span className="od-feeder-metric-label">Feed Remaining</span>
              <strong className="od-feeder-metric-value" data-testid="feeder-remaining">
                {remaining}
              </strong>
            </div>
          </div>
        </div>
        {errorText !== "" && (
          <p className="od-feeder-feedback is-error" role="alert">
            {errorText}
          </p>
        )}
        {statusText !== "" && (
          <p className="od-feeder-feedback" role="status">
            {statusText}
          </p>
        )}
      </div>
    </section>
  );
}
