// The feeder's controller logic that the dashboard card and the Feeder screen
// share: the status poll, the amount and its default, the preview of the
// typed amount, and the one feed path with the follow-up of a feed whose
// outcome the console did not learn. Each caller gives its own delays and
// guards; what it shows is derived from the result by its own logic module.
//
// Every value here is also kept in a reference written at the same moment as
// the state, so the click and the confirmed send judge the state as it is
// this instant, never as the last render drew it.
import type { FeedPreview } from "../../../client/feederChecks";
import type { FeederClient } from "../../../client/feeder";
import { FeedNotSentError } from "../../../client/pendingFeed";
import { describeFeederError, applyAmountDefault, previewGrams, stampWeightReceipt, type FeedNowCheck, type StampedFeederStatus } from "./feederHelpers";
import { createStatusReads, endFollowUp, feedFollowUpBlocks, followFeed, followUpAfterEdit, noteFeedStatus, type FeedFollowUp } from "./feedFollowUp";
import type { HookPrimitives } from "./feederHooks";
import { runFeedNow } from "./feedNow";
import { startStatusPoller } from "./statusPoller";

/** A feed confirmed against one controller client is never sent through another. */
export const CONTROLLER_CHANGED_NOT_SENT = "The controller changed; the feed was not sent.";

export interface FeederControlOptions {
  /** The feeder client in use; none while there is no controller client. */
  api: FeederClient | null | undefined;
  /** The connection is up; a caller that works from the feeder's own evidence passes true. */
  online: boolean;
  /** A feed needs the live connection, not only the feeder's evidence. */
  requireOnline: boolean;
  /** The next status request, this long after the previous one settled. */
  pollMs: number;
  /** A preview is asked for once the amount has stood this long. */
  previewDebounceMs: number;
  /** Another action of the caller in flight that holds a feed back, seen at once (before a render). */
  busy?: () => boolean;
}

export interface FeederControl {
  /** The latest status answer, stamped; it stays through a failed request. */
  status: StampedFeederStatus | null;
  /** The text of the last failed status request; empty after a good one. */
  statusError: string;
  amountText: string;
  /** The preview of the amount as it stands, once it came. */
  preview: FeedPreview | null;
  previewError: string;
  actionError: string;
  /** From the moment a feed is accepted until its action ended. */
  sending: boolean;
  /** The last feed, while its outcome is open or until what became of it is put away. */
  followUp: FeedFollowUp | null;
  /** The operator typed: the amount, with the last action's error and a settled outcome put away. */
  editAmount(text: string): void;
  /** Asks for confirmation and sends the feed, under the whole check at the click and after it. */
  feedNow(): void;
  /** Reads the status now and stores it, unless the client or connection changed meanwhile. */
  refresh(): Promise<void>;
  setActionError(text: string): void;
  /** A feed is being sent, seen at once (before a render). */
  isSending(): boolean;
}

export function createFeederControlHook(react: HookPrimitives) {
  return function useFeederControl(options: FeederControlOptions): FeederControl {
    const api = options.api ?? null;
    const { online, requireOnline, pollMs, previewDebounceMs } = options;
    const [amountText, setAmountTextState] = react.useState("");
    const [status, setStatusState] = react.useState<StampedFeederStatus | null>(null);
    const [preview, setPreviewState] = react.useState<FeedPreview | null>(null);
    const [statusError, setStatusErrorState] = react.useState("");
    const [previewError, setPreviewError] = react.useState("");
    const [actionError, setActionError] = react.useState("");
    const [sending, setSendingState] = react.useState(false);
    const [followUp, setFollowUpState] = react.useState<FeedFollowUp | null>(null);
    // Set at the moment a feed is accepted, before any wait, so a second click sees it.
    const guard = react.useRef(false);
    const [reads] = react.useState(createStatusReads);
    const lastDefault = react.useRef("");
    const live = react.useRef({ amountText, status, preview, statusError, sending, followUp, api, online, busy: options.busy });
    live.current.api = api;
    live.current.online = online;
    live.current.busy = options.busy;
    // Which setting of the client and connection late answers belong to.
    const setting = react.useRef(0);

    type Live = typeof live.current;
    // Each setter keeps the live copy that callbacks read in step with the state the view draws.
    const mirrored =
      <K extends keyof Live>(key: K, setState: (value: Live[K]) => void) =>
      (value: Live[K]) => {
        live.current[key] = value;
        setState(value);
      };
    const setAmountText = mirrored("amountText", setAmountTextState);
    const setStatus = mirrored("status", setStatusState);
    const setStatusError = mirrored("statusError", setStatusErrorState);
    const setPreview = mirrored("preview", setPreviewState);
    const setSending = mirrored("sending", setSendingState);
    const setFollowUp = mirrored("followUp", setFollowUpState);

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

    // Status polling: one request at a time, each `pollMs` after the last settled.
    react.useEffect(() => {
      setting.current += 1;
      // The reads of the new setting tell afresh whether a feed is still stored.
      setFollowUp(null);
      if (!api || !online) {
        setStatus(null);
        setPreview(null);
        setStatusError("");
        setPreviewError("");
        setActionError("");
        return undefined;
      }
      const poller = startStatusPoller({
        fetch: () => reads.read(() => stampWeightReceipt(() => api.status())),
        intervalMs: pollMs,
        onStatus: ({ value, read }) => storeStatus(value, read),
        onError: (error) => setStatusError(describeFeederError(error)),
      });
      return () => poller.stop();
      // The setters are stable; a new client or a change of connection starts a new loop.
    }, [api, online]);

    // The preview of the amount's value once it stood `previewDebounceMs`; a superseded answer is dropped.
    const grams = previewGrams(amountText);
    const revision = status?.configuration ? status.configuration.revision : null;
    const pulsesPerGram = status?.pulsesPerGram;
    react.useEffect(() => {
      setPreview(null);
      setPreviewError("");
      if (!api || !online || grams === null || revision === null) return undefined;
      let dropped = false;
      const timer = setTimeout(() => {
        api.preview(grams).then(
          (answer) => {
            if (!dropped) setPreview(answer);
          },
          (error: unknown) => {
            if (!dropped) setPreviewError(describeFeederError(error));
          },
        );
      }, previewDebounceMs);
      return () => {
        dropped = true;
        clearTimeout(timer);
      };
    }, [grams, api, online, revision, pulsesPerGram]);

    function currentCheck(): FeedNowCheck {
      const now = live.current;
      return {
        requireOnline,
        online: now.online,
        hasClient: now.api !== null,
        status: now.status,
        sending: now.sending || (now.busy?.() ?? false),
        statusError: now.statusError,
        amountText: now.amountText,
        preview: now.preview,
        followUpOpen: feedFollowUpBlocks(now.followUp),
      };
    }

    /** Reads the status through `client` and stores it while the setting it was asked in still stands. */
    async function readStatus(client: FeederClient, feedSetting: number): Promise<void> {
      const { value, read } = await reads.read(() => stampWeightReceipt(() => client.status()));
      if (setting.current === feedSetting) storeStatus(value, read);
    }

    function feedNow() {
      const sender = live.current.api;
      if (!sender) return;
      const feedSetting = setting.current;
      const current = () => setting.current === feedSetting;
      void runFeedNow({
        current: currentCheck,
        confirm: (text) => window.confirm(text),
        // The client it was confirmed against, never one that took its place meanwhile.
        start: (amount, expectedRevision) => {
          if (live.current.api !== sender) return Promise.reject(new FeedNotSentError(CONTROLLER_CHANGED_NOT_SENT));
          return sender.start(amount, expectedRevision);
        },
        refresh: () => readStatus(sender, feedSetting),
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

    return {
      status,
      statusError,
      amountText,
      preview,
      previewError,
      actionError,
      sending,
      followUp,
      editAmount(text) {
        setAmountText(text);
        setActionError("");
        setFollowUp(followUpAfterEdit(live.current.followUp));
      },
      feedNow,
      async refresh() {
        const client = live.current.api;
        if (client) await readStatus(client, setting.current);
      },
      setActionError,
      isSending: () => live.current.sending || guard.current,
    };
  };
}
