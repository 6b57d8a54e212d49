import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeAnimations, installFakeMedia, setDocumentVisible, type FakeMedia } from "../testSupport/fakeEnvironment";
import { MOTION_STORAGE_KEY, REDUCED_MOTION_QUERY } from "./motion";
import { StartupAnimation, type StartupAnimationProps } from "./StartupAnimation";
import { createStartupClaim } from "./startupClaim";

let media: FakeMedia;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
  media = installFakeMedia();
  setDocumentVisible(true);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  media.restore();
  window.localStorage.clear();
});

const granted = () => Promise.resolve(true);

// The root's properties, with a fresh page claim per test.
async function mount(props: StartupAnimationProps = {}) {
  const view = render(
    <StartupAnimation
      referenceVideo
      minimumVisibleMs={5000}
      defaultMotion="full"
      claimLaunch={granted}
      session={createStartupClaim()}
      {...props}
    />,
  );
  await act(async () => {});
  return view;
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const overlay = () => document.querySelector<HTMLElement>(".kv-startup");
const video = () => document.querySelector<HTMLVideoElement>("video.kv-startup-reference");
const logo = () => document.querySelector(".kv-startup-logo");
const exiting = () => overlay()?.dataset.startupExiting;
const presentation = () => overlay()?.dataset.startupPresentation;

// The overlay's own fade ends (the engine reports it; jsdom runs no styles).
const endFade = (target: Element | null = overlay(), propertyName = "opacity") =>
  act(() => {
    fireEvent.transitionEnd(target!, { propertyName });
  });

// Checks the leave, `leaveAt` ms from now, and the removal: not when the fade
// of `exit` ms would be over had it started at once (it starts with a later
// frame), but when it reports its end.
async function expectLeave(leaveAt: number, exit: number) {
  await advance(leaveAt - 1);
  expect(exiting()).toBe("false");
  await advance(1);
  expect(exiting()).toBe("true");
  await advance(exit);
  expect(overlay()).not.toBeNull();
  endFade();
  expect(overlay()).toBeNull();
}

describe("startup animation timings", () => {
  it("video playing 1 s after the grant: leave 7,042 ms after the grant, gone once its 320 ms fade ends", async () => {
    await mount();
    const element = video()!;
    expect(element.getAttribute("src")).toBe("/assets/brand/startup-reference-transparent-dark.webm");
    expect(element.muted).toBe(true);
    expect(element.autoplay).toBe(true);
    expect(element.loop).toBe(false);
    expect(overlay()!.getAttribute("role")).toBe("status");
    expect(overlay()!.getAttribute("aria-label")).toBe("Starting KestrelVane");
    await advance(1000);
    act(() => fireEvent.playing(element));
    await expectLeave(6042, 320);
  });

  it("video that never plays: the animated logo at 2,500 ms, leave at 8,542 ms", async () => {
    await mount();
    await advance(2499);
    expect(video()).not.toBeNull();
    await advance(1);
    expect(video()).toBeNull();
    expect(logo()).not.toBeNull();
    expect(presentation()).toBe("animated");
    await expectLeave(6042, 320);
  });

  it("a media error replaces the video with the logo at once", async () => {
    await mount();
    await advance(300);
    act(() => fireEvent.error(video()!));
    expect(logo()).not.toBeNull();
    await expectLeave(6042, 320);
  });

  it("an engine that cannot play the page's own videos: the animated logo from the grant, no media element", async () => {
    await mount({ videoPlayable: false });
    expect(video()).toBeNull();
    expect(document.querySelector("video")).toBeNull();
    expect(logo()).not.toBeNull();
    expect(presentation()).toBe("animated");
    await expectLeave(6042, 320);
  });

  it("the host's word decides whether the video is tried", async () => {
    const host = { invoke: () => Promise.resolve(true), Channel: class {}, playsOwnMedia: false };
    Object.defineProperty(window, "kestrelvaneHost", { value: host, configurable: true });
    try {
      await mount();
      expect(video()).toBeNull();
      expect(logo()).not.toBeNull();
    } finally {
      delete (window as { kestrelvaneHost?: unknown }).kestrelvaneHost;
    }
  });

  it("stored reduced motion: the still logo, leave after 5,000 ms, gone once its 160 ms fade ends", async () => {
    window.localStorage.setItem(MOTION_STORAGE_KEY, "reduced");
    await mount();
    expect(video()).toBeNull();
    expect(logo()).not.toBeNull();
    expect(presentation()).toBe("static");
    await expectLeave(5000, 160);
  });

  it("minimised at start: background only until restored; the hold counts from the first visible moment", async () => {
    setDocumentVisible(false);
    await mount();
    expect(overlay()).not.toBeNull();
    expect(overlay()!.childElementCount).toBe(0);
    await advance(20_000);
    expect(overlay()!.childElementCount).toBe(0);
    expect(exiting()).toBe("false");
    act(() => setDocumentVisible(true));
    // The video's deadline ran out while hidden, so the logo plays.
    expect(logo()).not.toBeNull();
    await expectLeave(6042, 320);
  });

  it("minimised at start with reduced motion: still logo from the first visible moment", async () => {
    window.localStorage.setItem(MOTION_STORAGE_KEY, "reduced");
    setDocumentVisible(false);
    await mount();
    await advance(3000);
    act(() => setDocumentVisible(true));
    await expectLeave(5000, 160);
  });

  it("hiding the window does not stop the hold", async () => {
    await mount();
    act(() => fireEvent.playing(video()!));
    await advance(2000);
    act(() => setDocumentVisible(false));
    await advance(3000);
    act(() => setDocumentVisible(true));
    await expectLeave(1042, 320);
  });
});

describe("startup animation leaving", () => {
  // The leave of the root's overlay (its video, when it shows one, playing
  // from the grant), `hold` ms after the grant.
  async function leaving(hold = 6042) {
    await mount();
    const playing = video();
    if (playing) act(() => fireEvent.playing(playing));
    await advance(hold);
    expect(exiting()).toBe("true");
  }

  it("stays through its whole fade however late the fade starts, and goes when the fade ends", async () => {
    await leaving();
    // A busy machine: the first frame of the fade comes 600 ms after the leave.
    await advance(320 + 600);
    expect(overlay()).not.toBeNull();
    endFade();
    expect(overlay()).toBeNull();
  });

  it("only the overlay's own fade counts: the video's, bubbling up, or another property's end does not", async () => {
    await leaving();
    endFade(video());
    endFade(overlay(), "background-color");
    expect(overlay()).not.toBeNull();
    endFade();
    expect(overlay()).toBeNull();
  });

  it("a fade that ends before the leave (none does) removes nothing", async () => {
    await mount();
    endFade();
    expect(overlay()).not.toBeNull();
  });

  it.each([
    ["the full presentation", null, 6042, 320],
    ["the still presentation", "reduced", 5000, 160],
  ])("%s: a fade that never reports its end, the overlay goes 1,000 ms after the fade's length", async (_name, stored, hold, exit) => {
    if (stored !== null) window.localStorage.setItem(MOTION_STORAGE_KEY, stored);
    await leaving(hold);
    await advance(exit + 1000 - 1);
    expect(overlay()).not.toBeNull();
    await advance(1);
    expect(overlay()).toBeNull();
  });
});

describe("startup animation presentation", () => {
  it.each([
    ["system", true, "static"],
    ["system", false, "video"],
    ["full", true, "video"],
    [null, true, "video"],
    ["reduced", false, "static"],
    ["sometimes", true, "video"],
  ])("stored motion %o with system reduced motion %o gives %s", async (stored, systemReduced, shown) => {
    if (stored !== null) window.localStorage.setItem(MOTION_STORAGE_KEY, stored);
    media.set(REDUCED_MOTION_QUERY, systemReduced);
    await mount();
    if (shown === "video") expect(video()).not.toBeNull();
    else expect(presentation()).toBe("static");
  });

  it.each([
    [null, "animated"],
    ["full", "animated"],
    ["system", "static"],
  ])("stored motion %o, the system turning on reduced motion during the video: %s", async (stored, after) => {
    if (stored !== null) window.localStorage.setItem(MOTION_STORAGE_KEY, stored);
    await mount();
    act(() => fireEvent.playing(video()!));
    act(() => media.set(REDUCED_MOTION_QUERY, true));
    expect(presentation()).toBe(after);
    expect(video() !== null).toBe(after === "animated");
  });

  it("stored light theme: light background and the light video", async () => {
    window.localStorage.setItem("kestrelvane.operator.theme", "light");
    await mount();
    expect(overlay()!.dataset.startupTheme).toBe("light");
    expect(video()!.getAttribute("src")).toBe("/assets/brand/startup-reference-transparent-light.webm");
  });

  it("the logo box carries each part's delay and duration", async () => {
    await mount({ referenceVideo: false });
    const box = document.querySelector<HTMLElement>(".kv-startup-identity")!;
    expect(box.getAttribute("aria-hidden")).toBe("true");
    expect(box.style.getPropertyValue("--kv-water-wave-delay")).toBe("400ms");
    expect(box.style.getPropertyValue("--kv-wordmark-duration")).toBe("1350ms");
  });

  it("runs the same under strict mode's repeated effects", async () => {
    render(
      <StrictMode>
        <StartupAnimation referenceVideo minimumVisibleMs={5000} claimLaunch={granted} session={createStartupClaim()} />
      </StrictMode>,
    );
    await act(async () => {});
    await advance(1000);
    act(() => fireEvent.playing(video()!));
    await expectLeave(6042, 320);
  });

  it("with the component's own defaults, no video and no minimum: logo hold of 6,042 ms", async () => {
    render(<StartupAnimation session={createStartupClaim()} />);
    await act(async () => {});
    expect(logo()).not.toBeNull();
    await expectLeave(6042, 320);
  });
});

describe("startup animation logo motion", () => {
  const moved = (animations: ReturnType<typeof installFakeAnimations>["animations"]) =>
    animations.reduce((sum, animation) => sum + animation.moves.length, 0);

  it("the animated logo plays its five parts from the first frame and lands them complete by 4,100 ms", async () => {
    const fake = installFakeAnimations();
    try {
      await mount({ videoPlayable: false });
      const parts = fake.animations.map((animation) => animation.element.getAttribute("data-logo-part"));
      expect(parts.sort()).toEqual(["cyan-dot", "geometric-k", "green-leaf", "water-wave", "wordmark"]);
      expect(fake.animations.every((animation) => animation.paused && animation.moves[0]?.time === 0)).toBe(true);
      await advance(4100);
      for (const animation of fake.animations) {
        const { delay, duration } = animation.timing as { delay: number; duration: number };
        expect(animation.moves.at(-1)!.time).toBe(delay + duration);
      }
      // The hold and the fade draw no logo frames.
      const frames = moved(fake.animations);
      await advance(6042 - 4100);
      expect(exiting()).toBe("true");
      expect(moved(fake.animations)).toBe(frames);
    } finally {
      fake.restore();
    }
  });

  it.each([
    ["stored reduced motion", () => window.localStorage.setItem(MOTION_STORAGE_KEY, "reduced")],
    ["the video playing", () => {}],
  ])("%s: no logo animation at all", async (_name, arrange) => {
    const fake = installFakeAnimations();
    try {
      arrange();
      await mount();
      const playing = video();
      if (playing) act(() => fireEvent.playing(playing));
      await advance(7000);
      expect(fake.animations).toEqual([]);
    } finally {
      fake.restore();
    }
  });

  it("reduced motion turned on mid-way drops the animations, leaving the logo complete", async () => {
    const fake = installFakeAnimations();
    try {
      window.localStorage.setItem(MOTION_STORAGE_KEY, "system");
      await mount({ videoPlayable: false });
      await advance(1000);
      act(() => media.set(REDUCED_MOTION_QUERY, true));
      expect(presentation()).toBe("static");
      expect(fake.animations.every((animation) => animation.cancelled)).toBe(true);
      const frames = moved(fake.animations);
      await advance(4000);
      expect(moved(fake.animations)).toBe(frames);
    } finally {
      fake.restore();
    }
  });
});

describe("startup animation claim", () => {
  it.each([
    ["refused", () => Promise.resolve(false)],
    ["failed", () => Promise.reject(new Error("no host"))],
  ])("a %s native claim removes the overlay", async (_name, claimLaunch) => {
    await mount({ claimLaunch });
    expect(overlay()).toBeNull();
  });

  it("shows only the background while the native claim is pending", async () => {
    await mount({ claimLaunch: () => new Promise<boolean>(() => {}) });
    expect(overlay()).not.toBeNull();
    expect(overlay()!.childElementCount).toBe(0);
  });

  it("a second overlay in the page is refused at once, even while the first still waits", async () => {
    const session = createStartupClaim();
    let grant!: (value: boolean) => void;
    const pending = new Promise<boolean>((resolve) => (grant = resolve));
    render(
      <>
        <StartupAnimation session={session} claimLaunch={() => pending} />
        <StartupAnimation session={session} claimLaunch={() => pending} />
      </>,
    );
    await act(async () => {});
    expect(document.querySelectorAll(".kv-startup")).toHaveLength(1);
    await act(async () => grant(true));
    expect(document.querySelectorAll(".kv-startup")).toHaveLength(1);
    expect(logo()).not.toBeNull();
  });

  it("ignores a claim answer that arrives after unmounting", async () => {
    let grant!: (value: boolean) => void;
    const view = await mount({ claimLaunch: () => new Promise<boolean>((resolve) => (grant = resolve)) });
    view.unmount();
    await act(async () => grant(true));
    expect(overlay()).toBeNull();
  });
});
