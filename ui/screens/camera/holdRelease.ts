// Everything that counts as letting go of a held movement button. A pointer
// release alone is not enough: a key hold whose keyup lands elsewhere, a focus
// move away from the button, or the button turning disabled under the finger
// would otherwise leave the camera turning with nobody holding it.

export interface HoldReleaseTargets {
  win: Pick<Window, "addEventListener" | "removeEventListener">;
  doc: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState">;
  /** Watches the button's `disabled` attribute; absent where the platform has none. */
  MutationObserverCtor?: typeof MutationObserver;
}

const HOLD_KEYS: ReadonlySet<string> = new Set([" ", "Spacebar", "Enter"]);
const HOLD_CODES: ReadonlySet<string> = new Set(["Space", "Enter", "NumpadEnter"]);

/** True for the keys that press a button: Space and Enter. */
export function isHoldKey(event: Pick<KeyboardEvent, "key" | "code">): boolean {
  return HOLD_KEYS.has(event.key) || HOLD_CODES.has(event.code);
}

/**
 * Calls `onRelease` once, on the first sign that the hold on `button` ended.
 * Returns the function that stops watching (also called after the release).
 */
export function watchHoldRelease(
  button: HTMLElement & { disabled?: boolean },
  onRelease: () => void,
  targets: HoldReleaseTargets = {
    win: window,
    doc: document,
    MutationObserverCtor: typeof MutationObserver === "undefined" ? undefined : MutationObserver,
  },
): () => void {
  const { win, doc } = targets;
  let done = false;
  const release = () => {
    if (done) return;
    unwatch();
    onRelease();
  };
  const onKeyUp = (event: Event) => {
    if (isHoldKey(event as KeyboardEvent)) release();
  };
  const onVisibility = () => {
    if (doc.visibilityState === "hidden") release();
  };
  const observer = targets.MutationObserverCtor
    ? new targets.MutationObserverCtor(() => {
        if (button.disabled === true || button.hasAttribute("disabled")) release();
      })
    : null;

  win.addEventListener("pointerup", release);
  win.addEventListener("pointercancel", release);
  win.addEventListener("blur", release);
  win.addEventListener("keyup", onKeyUp);
  doc.addEventListener("visibilitychange", onVisibility);
  button.addEventListener("blur", release);
  observer?.observe(button, { attributes: true, attributeFilter: ["disabled"] });

  function unwatch() {
    if (done) return;
    done = true;
    win.removeEventListener("pointerup", release);
    win.removeEventListener("pointercancel", release);
    win.removeEventListener("blur", release);
    win.removeEventListener("keyup", onKeyUp);
    doc.removeEventListener("visibilitychange", onVisibility);
    button.removeEventListener("blur", release);
    observer?.disconnect();
  }

  // A button already disabled when the hold begins cannot be held.
  if (button.disabled === true) release();
  return unwatch;
}
