// The dashboard's FEEDER panel: feed a confirmed amount now and see the food
// left in the feeder. It polls the feeder itself while online; the guard
// against a second feed while one is unresolved lives in the feeder client.
import { useEffect, useId, useRef, useState } from "react";
import { FeedNotSentError, type FeedPreview, type FeederClient } from "../../client/feeder";
import {
  applyAmountDefault,
  createFoodWeightHook,
  createStatusReads,
  describeFeederError,
  endFollowUp,
  feedFollowUpBlocks,
  followFeed,
  followUpAfterEdit,
  noteFeedStatus,
  previewGrams,
  runFeedNow,
  stampWeightReceipt,
  startStatusPoller,
  type FeedFollowUp,
  type FeedNowCheck,
  type StampedFeederStatus,
} from "../shared/feeding";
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

const useFoodWeight = createFoodWeightHook({ useState, useRef, useEffect });

export interface FeederCardProps {
  api?: FeederClient | null;
  online?: boolean;
}

type Feeder = Pick<FeederClient, "status" | "preview" | "start">;

export function FeederCard({ api, online = false }: FeederCardProps) {
  const client: Feeder | null = api ?? null;
  const [amountText, setAmountTextState] = useState("");
  const [status, setStatusState] = useState<StampedFeederStatus | null>(null);
  const [preview, setPreviewState] = useState<FeedPreview | null>(null);
  const [statusError, setStatusErrorState] = useState("");
  const [previewError, setPreviewError] = useState("");
  const [actionError, setActionError] = useState("");
  const [sending, setSendingState] = useState(false);
  const [followUp, setFollowUpState] = useState<FeedFollowUp | null>(null);
  const guard = useRef(false);
  const [reads] = useState(createStatusReads);
  const lastDefault = useRef("");
  const inputId = useId();

  // The state as it is this instant, written with every change: the click and
  // the confirmed send read it, so they never judge by a stale render.
  const live = useRef({ amountText, status, preview, statusError, sending, followUp, client, online });
  live.current.client = client;
  live.current.online = online;
  // Which setting of the inputs late answers belong to.
  const setting = useRef(0);

  const setAmountText = (text: string) => {
    live.current.amountText = text;
    setAmountTextState(text);
  };
  const setStatus = (next: StampedFeederStatus | null) => {
    live.current.status = next;
    setStatusState(next);
  };
  const setStatusError = (text: string) => {
    live.current.statusError = text;
    setStatusErrorState(text);
  };
  const setPreview = (next: FeedPreview | null) => {
    live.current.preview = next;
    setPreviewState(next);
  };
  const setSending = (value: boolean) => {
    live.current.sending = value;
    setSendingState(value);
  };
  const setFollowUp = (next: FeedFollowUp | null) => {
    live.current.followUp = next;
    setFollowUpState(next);
  };

  /** Stores the status of read number `read`, which may tell what became of a followed feed. */
  function storeStatus(next: StampedFeederStatus, read: number) {
    setStatus(next);
    setStatusError("");
    const followed = noteFeedStatus(live.current.followUp, next, read);
    if (followed !== live.current.followUp) setFollowUp(followed);
    const applied = applyAmountDefault(live.current.amountText, lastDefault.current, next);
    lastDefault.current = applied.lastDefault;
    if (applied.amountText !== live.current.amountText) setAmountText(applied.amountText);
  }

  useEffect(() => {
    setting.current += 1;
    // The reads of the new setting tell afresh whether a feed is still stored.
    setFollowUp(null);
    if (!client || !online) {
      setStatus(null);
      setPreview(null);
      setStatusError("");
      setPreviewError("");
      setActionError("");
      return undefined;
    }
    const poller = startStatusPoller({
      fetch: () => reads.read(() => stampWeightReceipt(() => client.status())),
      intervalMs: FEEDER_POLL_MS,
      onStatus: ({ value, read }) => storeStatus(value, read),
      onError: (error) => setStatusError(describeFeederError(error)),
    });
    return () => poller.stop();
    // The setters are stable; a new client or a change of connection starts a new loop.
  }, [client, online]);

  const grams = previewGrams(amountText);
  const revision = status?.configuration ? status.configuration.revision : null;
  const pulsesPerGram = status?.pulsesPerGram;

  useEffect(() => {
    setPreview(null);
    setPreviewError("");
    if (!client || !online || grams === null || revision === null) return undefined;
    let dropped = false;
    const timer = setTimeout(() => {
      client.preview(grams).then(
        (answer) => {
          if (!dropped) setPreview(answer);
        },
        (error) => {
          if (!dropped) setPreviewError(describeFeederError(error));
        },
      );
    }, PREVIEW_DEBOUNCE_MS);
    return () => {
      dropped = true;
      clearTimeout(timer);
    };
  }, [grams, client, online, revision, pulsesPerGram]);

  const cardState: FeederCardState = {
    online,
    hasClient: client !== null,
    status,
    amountText,
    preview,
    statusError,
    previewError,
    actionError,
    sending,
    followUp,
  };

  function currentCheck(): FeedNowCheck {
    const now = live.current;
    return {
      requireOnline: true,
      online: now.online,
      hasClient: now.client !== null,
      status: now.status,
      sending: now.sending,
      statusError: now.statusError,
      amountText: now.amountText,
      preview: now.preview,
      followUpOpen: feedFollowUpBlocks(now.followUp),
    };
  }

  function feedNow() {
    const sender = live.current.client;
    if (!sender) return;
    const feedSetting = setting.current;
    const current = () => setting.current === feedSetting;
    void runFeedNow({
      current: currentCheck,
      confirm: (text) => window.confirm(text),
      // The client it was confirmed against, never one that took its place meanwhile.
      start: (amount, expectedRevision) => {
        if (live.current.client !== sender) return Promise.reject(new FeedNotSentError("The controller changed; the feed was not sent."));
        return sender.start(amount, expectedRevision);
      },
      refresh: async () => {
        const { value, read } = await reads.read(() => stampWeightReceipt(() => sender.status()));
        if (current()) storeStatus(value, read);
      },
      guard,
      setSending,
      setActionError: (text) => {
        if (current() || text === "") setActionError(text);
      },
      followUp: {
        begin: () => setFollowUp(followFeed(reads.begun)),
        end: (open) => {
          if (!current()) return;
          const followed = live.current.followUp;
          setFollowUp(open && followed ? endFollowUp(followed, open.text, open.settled) : null);
        },
      },
    });
  }

  const enabled = feederCardCanFeed(cardState);
  const fieldDisabled = feederCardAmountDisabled(cardState);
  const errorText = feederCardErrorText(cardState);
  const statusText = feederCardStatusText(cardState);
  const weight = useFoodWeight(feederCardWeightStatus(online, statusError, status));
  const remaining = online && statusError === "" ? weight.weight ?? "—" : "—";

  return (
    <section className="od-panel od-feeder-panel" aria-labelledby="dashboard-feeder-title">
      <div className="od-panel-title">
        <h2 id="dashboard-feeder-title">FEEDER</h2>
      </div>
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
                  onChange={(event) => {
                    setAmountText(event.target.value);
                    setActionError("");
                    setFollowUp(followUpAfterEdit(live.current.followUp));
                  }}
                />
                <span className="od-feeder-unit" aria-hidden="true">
                  g
                </span>
              </div>
            </div>
            <button type="button" className="od-feeder-action" disabled={!enabled} onClick={feedNow}>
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
