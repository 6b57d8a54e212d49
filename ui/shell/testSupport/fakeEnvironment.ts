// Test doubles for what jsdom lacks or fixes: media queries that can be
// switched while a test runs, and the document's visibility.
type Listener = (event: MediaQueryListEvent) => void;

export interface FakeMedia {
  set(query: string, matches: boolean): void;
  restore(): void;
}

export function installFakeMedia(initial: Record<string, boolean> = {}): FakeMedia {
  const state = new Map(Object.entries(initial));
  const listeners = new Map<string, Set<Listener>>();
  const original = window.matchMedia;

  window.matchMedia = (query: string) =>
    ({
      get matches() {
        return state.get(query) ?? false;
      },
      media: query,
      onchange: null,
      addEventListener: (_type: string, listener: Listener) => {
        if (!listeners.has(query)) listeners.set(query, new Set());
        listeners.get(query)!.add(listener);
      },
      removeEventListener: (_type: string, listener: Listener) => listeners.get(query)?.delete(listener),
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => true,
    }) as unknown as MediaQueryList;

  return {
    set(query, matches) {
      state.set(query, matches);
      for (const listener of listeners.get(query) ?? []) {
        listener({ matches, media: query } as MediaQueryListEvent);
      }
    },
    restore() {
      window.matchMedia = original;
    },
  };
}

export function setDocumentVisible(visible: boolean): void {
  Object.defineProperty(document, "visibilityState", {
    configurable: true,
    get: () => (visible ? "visible" : "hidden"),
  });
  document.dispatchEvent(new Event("visibilitychange"));
}

// The engine's animations as jsdom lacks them: what was asked of each, and
// every time the page moved one (each move is a frame the engine draws).
export interface FakeAnimation {
  element: Element;
  keyframes: Keyframe[];
  timing: KeyframeAnimationOptions;
  paused: boolean;
  cancelled: boolean;
  moves: Array<{ at: number; time: number }>;
}

export interface FakeAnimations {
  animations: FakeAnimation[];
  restore(): void;
}

export function installFakeAnimations(): FakeAnimations {
  const animations: FakeAnimation[] = [];
  const original = Element.prototype.animate;
  Element.prototype.animate = function animate(this: Element, keyframes, timing) {
    const record: FakeAnimation = {
      element: this,
      keyframes: keyframes as Keyframe[],
      timing: timing as KeyframeAnimationOptions,
      paused: false,
      cancelled: false,
      moves: [],
    };
    animations.push(record);
    return {
      pause: () => (record.paused = true),
      cancel: () => (record.cancelled = true),
      set currentTime(time: number) {
        record.moves.push({ at: performance.now(), time });
      },
    } as unknown as Animation;
  };
  return {
    animations,
    restore() {
      Element.prototype.animate = original;
    },
  };
}
