// The Feeder screen: the pulse feeder's state, the next automatic feed and
// the schedule choice, feeding a typed amount after a confirmed preview,
// stopping the motor, the food left and the recent feeds. It polls the
// feeder itself once a second; every feed goes through the one shared path
// that re-checks the whole condition at the click and after confirmation.
import { useEffect, useId, useRef, useState } from "react";
import type { FeedPreview, FeederClient } from "../../client/feeder";
import { useApp } from "../../shell/appContext";
import { describeFeederError, parseFeedAmount, previewGrams, applyAmountDefault, stampWeightReceipt, type StampedFeederStatus } from "../shared/feeding/feederHelpers";
import { createFoodWeightHook, createNextFeedHook, createScheduleSelectionHook } from "../shared/feeding/feederHooks";
import { createStatusReads, endFollowUp, followFeed, followUpAfterEdit, noteFeedStatus, type FeedFollowUp } from "../shared/feeding/feedFollowUp";
import {
  canStopMotor,
  completedFeedText,
  feederActionLine,
  feederScreenCanFeed,
  feederScreenFeedCheck,
  feederStatusLine,
  feederStatusValue,
  hasActiveExecution,
  stopMotorTarget,
  todayActivityText,
  type FeederPanelView,
} from "./feederScreenLogic";
import { FEEDER_TIME_ZONE, FEEDS_PER_DAY_OPTIONS } from "../shared/feeding/feedingSchedule";
import { runFeedNow } from "../shared/feeding/feedNow";
import { startStatusPoller } from "../shared/feeding/statusPoller";
import { feedingHistoryEntries, mealLines, mealTotalText } from "./feederScreenView";
import "./feeder.css";

const react = { useState, useRef, useEffect };
const useFoodWeight = createFoodWeightHook(react);
const useNextFeed = createNextFeedHook(react);
const useScheduleSelection = createScheduleSelectionHook(react);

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

interface AmountState {
  text: string;
  lastDefault: string;
}

export function FeederPanel({ api }: { api: FeederClient }) {
  const [status, setStatus] = useState<StampedFeederStatus | null>(null);
  const [statusError, setStatusError] = useState("");
  const [amount, setAmount] = useState<AmountState>({ text: "", lastDefault: "" });
  const [preview, setPreview] = useState<FeedPreview | null>(null);
  const [previewError, setPreviewError] = useState("");
  const [actionError, setActionError] = useState("");
  const [feeding, setFeeding] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [followUp, setFollowUp] = useState<FeedFollowUp | null>(null);
  // Seen by a second click before the next render.
  const feedingGuard = useRef(false);
  const stoppingGuard = useRef(false);
  const [reads] = useState(createStatusReads);
  // The feeder client whose answers the screen shows; a late one from a client it has left is dropped.
  const shownApi = useRef(api);
  const amountId = useId();
  const scheduleSectionId = useId();

  /** Stores the status of read number `read`, which may tell what became of a followed feed. */
  function storeStatus(next: StampedFeederStatus, read: number) {
    setStatus(next);
    setStatusError("");
    setFollowUp((current) => noteFeedStatus(current, next, read));
    setAmount((current) => {
      const applied = applyAmountDefault(current.text, current.lastDefault, next);
      return { text: applied.amountText, lastDefault: applied.lastDefault };
    });
  }

  // Status polling: one request at a time, the next a second after the last settled.
  useEffect(() => {
    shownApi.current = api;
    // A feed followed on the previous client is not this one's to tell; its reads show what is stored.
    setFollowUp(null);
    const poller = startStatusPoller({
      fetch: () => reads.read(() => stampWeightReceipt(() => api.status())),
      intervalMs: STATUS_POLL_MS,
      onStatus: ({ value, read }) => storeStatus(value, read),
      onError: (error) => setStatusError(describeFeederError(error)),
    });
    return () => poller.stop();
  }, [api]);

  // Preview of the typed amount, 250 ms after its value settled; a superseded answer is dropped.
  const configurationRevision = status?.configuration?.revision;
  const hasConfiguration = Boolean(status?.configuration);
  const pulsesPerGram = status?.pulsesPerGram;
  const grams = previewGrams(amount.text);
  useEffect(() => {
    setPreview(null);
    setPreviewError("");
    if (grams === null || !hasConfiguration) return undefined;
    let current = true;
    const timer = setTimeout(() => {
      api.preview(grams).then(
        (answer) => {
          if (current) setPreview(answer);
        },
        (error: unknown) => {
          if (current) setPreviewError(describeFeederError(error));
        },
      );
    }, PREVIEW_DEBOUNCE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [grams, api, configurationRevision, hasConfiguration, pulsesPerGram]);

  const view: FeederPanelView = { status, statusError, previewError, feeding, stopping, followUp };
  // A failed status request hides the last status from the next feed, the schedule and the weight.
  const visible = statusError !== "" ? null : status;
  const nextFeed = useNextFeed(visible);
  const weight = useFoodWeight(visible);

  /** Reads the status after an action, from the client the action was made with. */
  async function refresh() {
    const client = api;
    const { value, read } = await reads.read(() => stampWeightReceipt(() => client.status()));
    if (shownApi.current === client) storeStatus(value, read);
  }
  const schedule = useScheduleSelection(api, visible?.presetSchedule, refresh, visible?.configuration?.revision);

  // The latest state, for the feed path's checks at the click and after confirmation.
  const latest = useRef({ view, amountText: amount.text, preview });
  latest.current = { view, amountText: amount.text, preview };

  function feedNow() {
    void runFeedNow({
      current: () => {
        const now = latest.current;
        const immediate = { ...now.view, feeding: now.view.feeding || feedingGuard.current, stopping: now.view.stopping || stoppingGuard.current };
        return feederScreenFeedCheck(immediate, now.amountText, now.preview);
      },
      confirm: (text) => window.confirm(text),
      start: (grams, revision) => api.start(grams, revision),
      refresh,
      guard: feedingGuard,
      setSending: setFeeding,
      setActionError,
      followUp: {
        begin: () => setFollowUp(followFeed(reads.begun)),
        end: (open) => setFollowUp((current) => (open && current ? endFollowUp(current, open.text, open.settled) : null)),
      },
    });
  }

  async function stopMotor() {
    if (stoppingGuard.current) return;
    const now = { ...latest.current.view, feeding: latest.current.view.feeding || feedingGuard.current };
    if (!canStopMotor(now)) return;
    stoppingGuard.current = true;
    setStopping(true);
    setActionError("");
    try {
      await api.cancel(stopMotorTarget(now).executionId);
      await refresh();
    } catch (error) {
      setActionError(describeFeederError(error));
    } finally {
      stoppingGuard.current = false;
      setStopping(false);
    }
  }

  const canFeed = feederScreenCanFeed(view, amount.text, preview);
  const statusLine = feederStatusLine(view);
  const actionLine = feederActionLine(actionError, followUp);
  const presetSchedule = visible?.presetSchedule;
  const execution = status?.execution ?? null;
  const shownGrams = parseFeedAmount(amount.text);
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
            value={amount.text}
            disabled={feeding || Boolean(status?.pendingRequest)}
            onChange={(event) => {
              const text = event.target.value;
              setAmount((current) => ({ ...current, text }));
              setActionError("");
              setFollowUp(followUpAfterEdit);
            }}
          />
        </div>
        {preview && shownGrams !== null && preview.requestedGrams === shownGrams ? <p className="feeder-estimate">Estimated {preview.estimatedGrams} g</p> : null}
        <div className="feeder-actions">
          <button type="button" className="btn btn-primary" disabled={!canFeed} onClick={feedNow}>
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
