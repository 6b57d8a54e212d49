import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOGO_FRAME_MS, LOGO_KEYFRAMES, driveLogo } from "./logoMotion";
import { installFakeAnimations, type FakeAnimation, type FakeAnimations } from "../testSupport/fakeEnvironment";
import { STARTUP_TIMINGS, type LogoPart } from "./timings";

let fake: FakeAnimations;
let animations: FakeAnimation[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
  fake = installFakeAnimations();
  animations = fake.animations;
});

afterEach(() => {
  vi.useRealTimers();
  fake.restore();
});

function logo(): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = (Object.keys(STARTUP_TIMINGS.parts) as LogoPart[])
    .map((part) => `<svg><g data-logo-part="${part}"></g></svg>`)
    .join("");
  return box;
}

const animationOf = (part: string) => animations.find((animation) => animation.element.getAttribute("data-logo-part") === part)!;
const lastTime = (animation: FakeAnimation) => animation.moves.at(-1)?.time;
const LAST_END = Math.max(...Object.values(STARTUP_TIMINGS.parts).map(([delay, duration]) => delay + duration));

describe("the driven logo", () => {
  it.each(Object.entries(STARTUP_TIMINGS.parts) as Array<[LogoPart, readonly [number, number]]>)(
    "%s: paused with its keyframes, hidden until its delay, complete at delay + duration",
    async (part, [delay, duration]) => {
      const start = performance.now();
      driveLogo(logo());
      const animation = animationOf(part);
      expect(animation.keyframes).toEqual(LOGO_KEYFRAMES[part]);
      expect(animation.timing).toMatchObject({ delay, duration, fill: "both" });
      expect(animation.paused).toBe(true);
      expect(lastTime(animation)).toBe(0);

      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(animation.moves.every((move) => move.time === 0)).toBe(true);
      await vi.advanceTimersByTimeAsync(duration);
      expect(lastTime(animation)).toBeLessThan(delay + duration);
      await vi.advanceTimersByTimeAsync(1);
      expect(lastTime(animation)).toBe(delay + duration);
      // Every move put the part where the clock says it is.
      for (const move of animation.moves.slice(1)) expect(move.time).toBe(Math.min(move.at - start, delay + duration));
    },
  );

  it("eases the symbol's parts and draws the wordmark at constant speed", () => {
    driveLogo(logo());
    for (const part of ["water-wave", "geometric-k", "green-leaf", "cyan-dot"]) {
      expect(animationOf(part).timing.easing).toBe("cubic-bezier(0.4, 0, 0.2, 1)");
    }
    expect(animationOf("wordmark").timing.easing).toBe("linear");
  });

  it("moves parts at most once a frame, never while no part moves, and stops once all are complete", async () => {
    const start = performance.now();
    driveLogo(logo());
    await vi.advanceTimersByTimeAsync(LAST_END);
    expect(vi.getTimerCount()).toBe(0);

    const windows = Object.values(STARTUP_TIMINGS.parts).map(([delay, duration]) => [delay, delay + duration]);
    const edges = windows.flat();
    const frames = [...new Set(animations.flatMap((animation) => animation.moves.slice(1).map((move) => move.at - start)))];
    frames.sort((a, b) => a - b);
    expect(frames.length).toBeGreaterThan(0);
    frames.forEach((at, i) => {
      expect(windows.some(([from, to]) => at >= from && at <= to)).toBe(true);
      // Frames come a frame time apart, but for one that lands a part's start or end.
      if (i > 0 && !edges.includes(at)) expect(at - frames[i - 1]).toBeGreaterThanOrEqual(Math.floor(LOGO_FRAME_MS));
    });

    const moves = animations.reduce((sum, animation) => sum + animation.moves.length, 0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(animations.reduce((sum, animation) => sum + animation.moves.length, 0)).toBe(moves);
  });

  it("with the page asking for reduced motion, each part jumps to complete at its delay", async () => {
    driveLogo(logo(), { reducedMotion: () => true });
    for (const [part, [delay, duration]] of Object.entries(STARTUP_TIMINGS.parts)) {
      const animation = animationOf(part);
      await vi.advanceTimersByTimeAsync(delay - performance.now() - 1);
      expect(lastTime(animation)).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(animation.moves.map((move) => move.time)).toEqual([0, delay + duration]);
    }
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stopping drops every animation and its timer", async () => {
    const stop = driveLogo(logo());
    await vi.advanceTimersByTimeAsync(500);
    stop();
    expect(animations.every((animation) => animation.cancelled)).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("without the animation interface the logo stays complete and nothing is scheduled", () => {
    Element.prototype.animate = undefined as unknown as typeof Element.prototype.animate;
    const stop = driveLogo(logo());
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });
});
