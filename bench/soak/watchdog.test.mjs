// The soak watchdog's rules on made-up series of the web process's memory.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { byQuarter, firstClimb, lastHalfRise, lastHalfSlopePerHour, treeVerdict, verdict } from "./watchdog.mjs";

/** A series of 45 minutes sampled every 15 s, its value given by time in seconds. */
const series = (valueAt) => Array.from({ length: 181 }, (_, i) => ({ t: i * 15, value: valueAt(i * 15) }));
/** The same over two hours. */
const twoHours = (valueAt) => Array.from({ length: 481 }, (_, i) => ({ t: i * 15, value: valueAt(i * 15) }));
/** A rise of `perHour` MiB an hour from `base`. */
const rising = (base, perHour) => (t) => base + (t / 3600) * perHour;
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

  describe("every process of the tree", () => {
    const flat = { ui: () => 60, web: () => 280, network: () => 12 };
    for (const [label, shape, passed, reason] of [
      ["all flat", {}, true, null],
      ["each just under its limit", { ui: rising(60, 2.5), web: rising(280, 4.5), network: rising(12, 2.5) }, true, null],
      ["the network process's straight line of 15.8 MiB/h", { network: rising(12, 15.8) }, false, /^network: rises by 15\.8 MiB\/h .*limit 3\)$/],
      ["the network process at 4 MiB/h, allowed the web process but not it", { network: rising(12, 4) }, false, /^network: rises by 4\.0/],
      ["the web process at 6 MiB/h, well under the rise the web verdict allows", { web: rising(280, 6) }, false, /^web: rises by 6\.0/],
      ["the program's own process at 3.5 MiB/h", { ui: rising(60, 3.5) }, false, /^ui: rises by 3\.5/],
      ["a level reached in the first half, then flat", { network: (t) => Math.min(30, 12 + t / 100) }, true, null],
      ["a saw-tooth of 10 MiB that falls back", { web: (t) => 280 + ((t / 15) % 8) * 1.25 }, true, null],
      ["a process the table does not name, held to the tighter limit", { "gst-scanner": rising(5, 4) }, false, /^gst-scanner: rises by 4\.0/],
    ]) {
      it(`${label}: ${passed ? "passes" : "fails"}`, () => {
        const shapes = { ...flat, ...shape };
        const result = treeVerdict(Object.fromEntries(Object.entries(shapes).map(([role, at]) => [role, twoHours(at)])));
        assert.equal(result.passed, passed, result.failures.join("; "));
        if (reason) assert.ok(result.failures.some((f) => reason.test(f)), result.failures.join("; "));
      });
    }

    it("the web process is still held to its peak and its rise", () => {
      const spike = (t) => (t >= 3000 && t < 3060 ? 280 + (t - 3000) * 4.4 : 280);
      const result = treeVerdict({ ui: twoHours(flat.ui), network: twoHours(flat.network), web: twoHours(spike) });
      assert.equal(result.passed, false);
      assert.match(result.failures.join("; "), /^web: peak .* above the median/);
    });

    it("a process that was not sampled, or too few times, fails", () => {
      assert.match(treeVerdict({ ui: twoHours(flat.ui), web: twoHours(flat.web) }).failures.join("; "), /no network process was sampled/);
      const short = treeVerdict({ ui: twoHours(flat.ui).slice(0, 5), web: twoHours(flat.web), network: twoHours(flat.network) });
      assert.deepEqual(short.failures, ["ui: too few samples (5) to judge"]);
    });

    it("reads the slope over the last half in MiB an hour", () => {
      assert.ok(Math.abs(lastHalfSlopePerHour(twoHours(rising(0, 7))) - 7) < 1e-9);
      // Only the second half counts: a first hour's climb to a level lifts nothing.
      assert.ok(Math.abs(lastHalfSlopePerHour(twoHours((t) => Math.min(3600, t)))) < 1e-9);
    });
  });
});
