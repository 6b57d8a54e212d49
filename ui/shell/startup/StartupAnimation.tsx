import { useCallback, useEffect, useLayoutEffect, useRef, useState, type TransitionEvent } from "react";
import { hostPlaysOwnMedia } from "../../client/hostBridge";
import { mediaMatches, watchMedia } from "../storage";
import { THEME_STORAGE_KEY, readTheme, type OperatorTheme } from "../theme";
import { driveLogo } from "./logoMotion";
import { REDUCED_MOTION_QUERY, readMotionPreference, type MotionPreference } from "./motion";
import { startupClaim as pageClaim, type StartupClaim } from "./startupClaim";
import { StartupLogo } from "./StartupLogo";
import { EXIT_END_GRACE_MS, STARTUP_PART_VARIABLES, STARTUP_TIMINGS, VIDEO_START_TIMEOUT_MS } from "./timings";

export interface StartupAnimationProps {
  storageKey?: string;
  minimumVisibleMs?: number;
  defaultMotion?: MotionPreference;
  referenceVideo?: boolean;
  assetBase?: string;
  claimLaunch?: () => Promise<boolean>;
  session?: StartupClaim;
  /**
   * False when the engine cannot play the page's own videos: the video then
   * counts as failed from the start, so the logo shows without waiting out
   * the video's start deadline (and no media player is set up for nothing).
   */
  videoPlayable?: boolean;
}

type Grant = "claiming" | "granted" | "refused";
type VideoState = "pending" | "playing" | "failed";

const now = () => performance.now();
const documentVisible = () => document.visibilityState === "visible";

function startsReduced(defaultMotion: MotionPreference): boolean {
  const motion = readMotionPreference(defaultMotion);
  return motion === "reduced" || (motion === "system" && mediaMatches(REDUCED_MOTION_QUERY));
}

/**
 * The brand overlay shown once per process while the console boots beneath
 * it. It takes no input; after its hold it fades out and removes itself.
 */
export function StartupAnimation({
  storageKey = THEME_STORAGE_KEY,
  minimumVisibleMs = 0,
  defaultMotion = "system",
  referenceVideo = false,
  assetBase = "/assets/brand",
  claimLaunch,
  session = pageClaim,
  videoPlayable = hostPlaysOwnMedia(),
}: StartupAnimationProps) {
  const [token] = useState(() => ({}));
  const [colouring] = useState<OperatorTheme>(() => readTheme(storageKey));
  const [reduced, setReduced] = useState(() => startsReduced(defaultMotion));
  const [grant, setGrant] = useState<Grant>("claiming");
  const [visible, setVisible] = useState(documentVisible);
  const [seen, setSeen] = useState(documentVisible);
  const [video, setVideo] = useState<VideoState>(() => (videoPlayable ? "pending" : "failed"));
  const [leaving, setLeaving] = useState(false);
  const [removed, setRemoved] = useState(false);

  const holdStart = useRef<number | null>(null);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const exitTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const reducedNow = useRef(reduced);
  reducedNow.current = reduced;

  const usesVideo = referenceVideo && !reduced && video !== "failed";
  const videoPending = usesVideo && video === "pending";

  // The claim: this page's first overlay, then the process's first page.
  useEffect(() => {
    if (!session.claim(token)) {
      setGrant("refused");
      return undefined;
    }
    let mounted = true;
    const answer = claimLaunch ? claimLaunch() : Promise.resolve(true);
    Promise.resolve(answer).then(
      (granted) => mounted && setGrant(granted === true ? "granted" : "refused"),
      () => mounted && setGrant("refused"),
    );
    return () => {
      mounted = false;
    };
  }, [session, token, claimLaunch]);

  useEffect(() => {
    const onVisibility = () => {
      const isVisible = documentVisible();
      setVisible(isVisible);
      if (isVisible) setSeen(true);
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, []);

  // Reduced motion may be switched on while the overlay shows, never off; a
  // stored (or default) "full" keeps the full presentation.
  useEffect(
    () =>
      watchMedia(REDUCED_MOTION_QUERY, (reduce) => {
        if (reduce && readMotionPreference(defaultMotion) !== "full") setReduced(true);
      }),
    [defaultMotion],
  );

  // The video has a deadline from the grant, visible or not.
  const videoAtGrant = useRef<boolean | null>(null);
  useEffect(() => {
    if (grant !== "granted" || videoAtGrant.current !== null) return undefined;
    videoAtGrant.current = usesVideo;
    if (!usesVideo) return undefined;
    const deadline = setTimeout(() => {
      setVideo((state) => (state === "playing" ? state : "failed"));
    }, VIDEO_START_TIMEOUT_MS);
    return () => clearTimeout(deadline);
  }, [grant, usesVideo]);

  // The fade runs from the first frame that draws the overlay as leaving,
  // which may come a good while after the leave: the overlay goes when its
  // fade ends. The timer only stands in for a fade that never reports its end.
  const leave = useCallback(() => {
    setLeaving(true);
    const exit = reducedNow.current ? STARTUP_TIMINGS.reducedExit : STARTUP_TIMINGS.exit;
    exitTimer.current = setTimeout(() => setRemoved(true), exit + EXIT_END_GRACE_MS);
  }, []);
  // Only the overlay's own fade: the video's opacity change ends in here too.
  const onTransitionEnd = (event: TransitionEvent<HTMLDivElement>) => {
    if (leaving && event.target === event.currentTarget && event.propertyName === "opacity") setRemoved(true);
  };

  // The hold counts from the first moment the overlay is really seen showing
  // its content; later armings reschedule from that same start.
  useEffect(() => {
    if (grant !== "granted" || !visible || leaving || videoPending) return;
    const at = now();
    holdStart.current ??= at;
    const hold = Math.max(reduced ? STARTUP_TIMINGS.reducedHold : STARTUP_TIMINGS.hold, minimumVisibleMs);
    clearTimeout(holdTimer.current);
    holdTimer.current = setTimeout(leave, Math.max(0, holdStart.current + hold - at));
  }, [grant, visible, leaving, videoPending, reduced, minimumVisibleMs, leave]);

  // The logo's parts move from the moment the animated logo is drawn; the
  // first frame already shows them hidden.
  const logoBox = useRef<HTMLDivElement>(null);
  const animatedLogo = grant === "granted" && seen && !usesVideo && !reduced;
  useLayoutEffect(() => {
    if (!animatedLogo || !logoBox.current) return undefined;
    return driveLogo(logoBox.current, { reducedMotion: () => mediaMatches(REDUCED_MOTION_QUERY) });
  }, [animatedLogo]);

  useEffect(
    () => () => {
      clearTimeout(holdTimer.current);
      clearTimeout(exitTimer.current);
    },
    [],
  );

  if (grant === "refused" || removed) return null;

  let content = null;
  if (grant === "granted" && seen) {
    content = usesVideo ? (
      <div className="kv-startup-identity kv-startup-identity--reference" aria-hidden="true">
        <video
          className="kv-startup-reference"
          src={`${assetBase}/startup-reference-transparent-${colouring}.webm`}
          autoPlay
          muted
          playsInline
          preload="auto"
          disablePictureInPicture
          onPlaying={() => setVideo((state) => (state === "pending" ? "playing" : state))}
          onError={() => setVideo("failed")}
        />
      </div>
    ) : (
      <div className="kv-startup-identity" aria-hidden="true" style={STARTUP_PART_VARIABLES} ref={logoBox}>
        <StartupLogo light={colouring === "light"} />
      </div>
    );
  }

  return (
    <div
      className="kv-startup"
      data-startup-theme={colouring}
      data-startup-presentation={reduced ? "static" : "animated"}
      data-startup-exiting={leaving ? "true" : "false"}
      role="status"
      aria-label="Starting KestrelVane"
      onTransitionEnd={onTransitionEnd}
    >
      {content}
    </div>
  );
}
