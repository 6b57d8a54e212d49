// The Feeder screen: the pulse feeder's state, the next automatic feed and
// the schedule choice, feeding a typed amount after a confirmed preview,
// stopping the motor, the food left and the recent feeds. The shared feeder
// control polls the feeder once a second and sends every feed through the one
// path that re-checks the whole condition at the click and after confirmation.
import { useEffect, useId, useRef, useState } from "react";
import type { FeederClient } from "../../client/feeder";
import { useApp } from "../../shell/appContext";
import { describeFeederError, hasActiveExecution, parseFeedAmount } from "../shared/feeding/feederHelpers";
import { createFeederControlHook } from "../shared/feeding/feederControl";
import { createFoodWeightHook, createNextFeedHook, createScheduleSelectionHook } from "../shared/feeding/feederHooks";
import {
  canStopMotor,
  completedFeedText,
  feederActionLine,
  feederScreenCanFeed,
  feederStatusLine,
  feederStatusValue,
  stopMotorTarget,
  todayActivityText,
  visibleStatus,
  type FeederPanelView,
} from "./feederScreenLogic";
import { FEEDER_TIME_ZONE, FEEDS_PER_DAY_OPTIONS } from "../shared/feeding/feedingSchedule";
import { feedingHistoryEntries, mealLines, mealTotalText } from "./feederScreenView";
import "./feeder.css";

const react = { useState, useRef, useEffect };
const useFoodWeight = createFoodWeightHook(react);
const useNextFeed = createNextFeedHook(react);
const useScheduleSelection = createScheduleSelectionHook(react);
const useFeederControl = createFeederControlHook(react);

export const STATUS_POLL_MS = 1_000;
export const PREVIEW_DEBOUNCE_MS = 250;

export function FeederScreen() {
  const { service } = useApp();
  if (!service) {
    // The shell is about to give way to pairing: nothing is sent meanwhile.
    return (
      <section className="feeder-controls feeder-dedicated" aria-label="Feeder operation">
        <h1>Feeder</h1>
        <p role="status">Feeder unavailable: no controller connection.</p>
      </section>
    );
  }
  return <FeederPanel api={service.feederApi} />;
}

export function FeederPanel({ api }: { api: FeederClient }) {
  const [stopping, setStopping] = useState(false);
  // Seen by a click before the next render.
  const stoppingGuard = useRef(false);
  // The screen works from the feeder's own evidence: it does not ask for the live connection.
  const feeder = useFeederControl({
    api,
    online: true,
    requireOnline: false,
    pollMs: STATUS_POLL_MS,
    previewDebounceMs: PREVIEW_DEBOUNCE_MS,
    busy: () => stoppingGuard.current,
  });
  const { status, statusError, preview, actionError, followUp } = feeder;
  const feeding = feeder.sending;
  const amountId = useId();
  const scheduleSectionId = useId();

  const view: FeederPanelView = { status, statusError, previewError: feeder.previewError, feeding, stopping, followUp };
  // A failed status request hides the last status from the next feed, the schedule and the weight.
  const visible = visibleStatus({ status, statusError });
  const nextFeed = useNextFeed(visible);
  const weight = useFoodWeight(visible);
  const schedule = useScheduleSelection(api, visible?.presetSchedule, feeder.refresh, visible?.configuration?.revision);

  async function stopMotor() {
    if (stoppingGuard.current) return;
    const now = { ...view, feeding: feeding || feeder.isSending() };
    if (!canStopMotor(now)) return;
    stoppingGuard.current = true;
    setStopping(true);
    feeder.setActionError("");
    try {
      await api.cancel(stopMotorTarget(now).executionId);
      await feeder.refresh();
    } catch (error) {
      feeder.setActionError(describeFeederError(error));
    } finally {
      stoppingGuard.current = false;
      setStopping(false);
    }
  }

  const canFeed = feederScreenCanFeed(view, feeder.amountText, preview);
  const statusLine = feederStatusLine(view);
  const actionLine = feederActionLine(actionError, followUp);
  const presetSchedule = visible?.presetSchedule;
  const execution = status?.execution ?? null;
  const shownGrams = parseFeedAmount(feeder.amountText);
  const progress = hasActiveExecution(status) && typeof execution?.progressPercent === "number" ? execution.progressPercent : null;
  const history = feedingHistoryEntries(status?.recentExecutions);
  const completed = completedFeedText(status);

  return (
    <section className="feeder-controls feeder-dedicated" aria-label="Feeder operation">
      <h1>Feeder</h1>

      <div className="feeder-status-grid">
        <div>
          <h3>Feeder status</h3>
          <strong>{feederStatusValue(view)}</strong>
        </div>
        <div>
          <h3>Next Feeding</h3>
          <strong>{nextFeed.label}</strong>
          {nextFeed.at !== 0 ? <small>{FEEDER_TIME_ZONE}</small> : null}
        </div>
        <div>
          <h3>Today’s activity</h3>
          <strong>{todayActivityText(status)}</strong>
          <small>Completed feeds</small>
        </div>
      </div>

      <div className="feeder-section feeder-schedule">
        <label className="feeder-switch">
          <input
            type="checkbox"
            role="switch"
            checked={nextFeed.automatic === "On"}
            disabled={!schedule.canToggle}
            onChange={(event) => schedule.setAutomatic(event.target.checked)}
          />
          Automatic Feeding
        </label>
        {presetSchedule?.managed === true ? (
          <button type="button" className="btn" aria-expanded={schedule.open} aria-controls={scheduleSectionId} onClick={schedule.toggleOpen}>
            Manage Schedule
          </button>
        ) : null}
      </div>
      {schedule.blocked !== "" && !schedule.open ? <p className="feeder-note">{schedule.blocked}</p> : null}
      {schedule.message !== "" && !schedule.open ? (
        <p className="feeder-note" role="status">
          {schedule.message}
        </p>
      ) : null}

      <div className="feeder-section">
        <h3>Feed Now</h3>
        <div className="field">
          <label htmlFor={amountId}>Food Amount (g)</label>
          <input
            id={amountId}
            type="number"
            min="0"
            step="any"
            inputMode="decimal"
            placeholder="Enter amount"
            value={feeder.amountText}
            disabled={feeding || Boolean(status?.pendingRequest)}
            onChange={(event) => feeder.editAmount(event.target.value)}
          />
        </div>
        {preview && shownGrams !== null && preview.requestedGrams === shownGrams ? <p className="feeder-estimate">Estimated {preview.estimatedGrams} g</p> : null}
        <div className="feeder-actions">
          <button type="button" className="btn btn-primary" disabled={!canFeed} onClick={feeder.feedNow}>
            Feed Now
          </button>
          <button type="button" className="btn" disabled={!canStopMotor(view)} onClick={() => void stopMotor()}>
            Stop Motor
          </button>
        </div>
        {statusLine !== "" ? <p role="status">{statusLine}</p> : null}
        {actionLine !== "" ? (
          <p className="feeder-error" role="alert">
            {actionLine}
          </p>
        ) : null}
        {completed !== "" ? <p role="status">{completed}</p> : null}
        {progress !== null ? <progress aria-label="Reported pulse progress" max={100} value={progress} /> : null}
        {!status && statusError === "" ? <p role="status">Loading feeder status…</p> : null}
      </div>

      {schedule.open ? (
        <div className="feeder-section" id={scheduleSectionId} role="region" aria-label="Feeding schedule selection">
          <p>Active Preset · {presetSchedule?.presetName || "Unavailable"}</p>
          {presetSchedule && schedule.hasProfiles ? (
            <>
              <div className="feeder-actions" role="group" aria-label="Feeding frequency">
                {FEEDS_PER_DAY_OPTIONS.map((frequency) => {
                  const selected = schedule.frequency === frequency;
                  return (
                    <button
                      key={frequency}
                      type="button"
                      className={selected ? "btn is-selected" : "btn"}
                      aria-pressed={selected}
                      disabled={schedule.busy || presetSchedule.profiles?.[frequency]?.available !== true}
                      onClick={() => schedule.choose(frequency)}
                    >
                      {frequency}× Daily
                    </button>
                  );
                })}
              </div>
              {schedule.profile ? (
                <>
                  <ol className="feeder-meals">
                    {mealLines(schedule.profile.meals).map((line, index) => (
                      <li key={index}>{line}</li>
                    ))}
                  </ol>
                  <p>{mealTotalText(schedule.profile.meals)}</p>
                </>
              ) : null}
            </>
          ) : presetSchedule ? (
            <p>No feeding schedule configured</p>
          ) : (
            <p>Schedule unavailable</p>
          )}
          {presetSchedule && (schedule.hasProfiles || nextFeed.automatic === "On") ? (
            <>
              <label className="feeder-check">
                <input
                  type="checkbox"
                  checked={schedule.enabled}
                  disabled={schedule.busy || (!schedule.canEnable && !schedule.enabled)}
                  onChange={schedule.toggleEnabled}
                />
                Enable after saving
              </label>
              <div className="feeder-actions">
                <button type="button" className="btn btn-primary" disabled={!schedule.canSave} onClick={schedule.save}>
                  Save Selection
                </button>
              </div>
            </>
          ) : null}
          {schedule.message !== "" ? <p role="status">{schedule.message}</p> : null}
          {presetSchedule?.setupComplete !== true ? <p className="feeder-note">{schedule.blocked}</p> : null}
        </div>
      ) : null}

      <div className="feeder-section" role="region" aria-label="Food weight">
        <h3>Food Remaining</h3>
        <strong className="feeder-weight">{weight.weight ?? "Weight unavailable"}</strong>
        {weight.weight === null || weight.isLastKnown ? <p>{weight.label}</p> : null}
        {weight.weight !== null && visible?.foodWeight?.calibration === "OWNER_CALIBRATED" ? <p>Owner-calibrated display</p> : null}
      </div>

      <details className="feeder-section">
        <summary>Recent feeding history</summary>
        {history.length > 0 ? (
          <ol className="feeder-history">
            {history.map((entry) => (
              <li key={entry.key}>
                <time dateTime={entry.dateTime}>{entry.time}</time>
                <span>{entry.status}</span>
                {entry.grams !== "" ? <span>{entry.grams}</span> : null}
              </li>
            ))}
          </ol>
        ) : (
          <p>{status ? "No recent feeds recorded." : "History unavailable."}</p>
        )}
      </details>
    </section>
  );
}
