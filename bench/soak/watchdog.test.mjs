// The soak watchdog's rules on made-up series of the web process's memory.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { byQuarter, firstClimb, lastHalfRise, verdict } from "./watchdog.mjs";

/** A series of 45 minutes sampled every 15 s, its value given by time in seconds. */
const series = (valueAt) => Array.from({ length: 181 }, (_, i) => ({ t: i * 15, value: valueAt(i * 15) }));
const sawTooth = (t) => 280 + ((t / 15) % 8) * 8; // 280-336, falls back every two minutes

describe("soak watchdog", () => {
  for (const [label, valueAt, passed, reason] of [
    ["flat", () => 300, true, null],
    ["a saw-tooth of 56 MiB that always falls back", sawTooth, true, null],
    ["a climb of a minute to 260 MiB above that falls back", (t) => (t >= 1200 && t < 1260 ? 300 + (t - 1200) * 4.4 : 300), false, /stands .* above the median/],
    ["frames kept from minute 21 on (3.3 MiB/s)", (t) => (t < 1260 ? 300 : 300 + (t - 1260) * 3.3), false, /above the median/],
    ["a slow rise of 1 MiB a minute in the last half", (t) => 300 + Math.max(0, t - 1350) / 60, true, null],
    ["a rise of 2 MiB a minute in the last half", (t) => 300 + Math.max(0, t - 1350) * (2 / 60), false, /the last half rises by 4[45]\.\d MiB/],
    ["one step of 40 MiB in the last half that stays", (t) => (t < 2000 ? 300 : 340), false, /the last half rises/],
  ]) {
    it(`${label}: ${passed ? "passes" : "fails"}`, () => {
      const result = verdict(series(valueAt));
      assert.equal(result.passed, passed, result.failures.join("; "));
      if (reason) assert.match(result.failures.join("; "), reason);
    });
  }

  it("a run too short to judge fails", () => {
    assert.equal(verdict(series(() => 300).slice(0, 5)).passed, false);
  });

  it("reads the quarters, the last half's rise and where a climb begins", () => {
    const points = series((t) => (t < 1800 ? 300 : 300 + (t - 1800) / 10));
    const quarters = byQuarter(points);
    assert.deepEqual(quarters.map((q) => q.median), [300, 300, 300, 356.25]);
    assert.equal(quarters.reduce((n, q) => n + q.samples, 0), points.length);
    assert.ok(Math.abs(lastHalfRise(points) - 101) < 25);
    assert.equal(firstClimb(series(() => 300)), null);
    const climb = firstClimb(points, 50);
    assert.equal(climb.t, 2310);
    assert.equal(climb.before, 300);
  });
});
