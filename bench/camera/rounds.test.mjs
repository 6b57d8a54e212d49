// The camera bench's order of runs within a round and the ratios it reads, on made-up rounds.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { balancedRatio, median, pairRatios, roundOrder, spread } from "./rounds.mjs";

const screens = [
  { consoles: ["camera", "camera baseline", "camera control"], floor: "camera floor" },
  { consoles: ["dashboard", "dashboard baseline", "dashboard control"], floor: "dashboard floor" },
];

/** Rounds as the bench takes them, each side's CPU given by `cpuOf(side, position in its screen's consoles, round)`. */
function rounds(count, cpuOf) {
  return Array.from({ length: count }, (_, i) => {
    const order = roundOrder(screens, i + 1);
    const runs = {};
    for (const { consoles } of screens) {
      const measured = order.filter((side) => consoles.includes(side));
      measured.forEach((side, position) => (runs[side] = { cpu: cpuOf(side, position, i + 1) }));
    }
    return { order, runs };
  });
}
const cpu = (run) => run.cpu;

describe("camera bench rounds", () => {
  it("swaps each screen's consoles every round and keeps its floor after them", () => {
    assert.deepEqual(roundOrder(screens, 1), [
      "camera", "camera baseline", "camera control", "camera floor",
      "dashboard", "dashboard baseline", "dashboard control", "dashboard floor",
    ]);
    assert.deepEqual(roundOrder(screens, 2), [
      "camera control", "camera baseline", "camera", "camera floor",
      "dashboard control", "dashboard baseline", "dashboard", "dashboard floor",
    ]);
    assert.deepEqual(roundOrder(screens, 5), roundOrder(screens, 1));
    assert.deepEqual(roundOrder(screens, 4), roundOrder(screens, 2));
    // One console a screen: nothing to swap.
    assert.deepEqual(roundOrder([{ consoles: ["camera"], floor: "camera floor" }], 2), ["camera", "camera floor"]);
  });

  it("meets every two consoles of a screen in both orders over any two rounds", () => {
    for (const round of [1, 2, 3]) {
      const [one, next] = [roundOrder(screens, round), roundOrder(screens, round + 1)];
      for (const [a, b] of [["camera", "camera baseline"], ["camera baseline", "camera control"], ["dashboard", "dashboard control"]])
        assert.notEqual(one.indexOf(a) < one.indexOf(b), next.indexOf(a) < next.indexOf(b), `${a} and ${b} in rounds ${round} and ${round + 1}`);
    }
  });

  it("splits the ratios by which side was measured first", () => {
    // Both builds cost 100, but each console costs 30 % more than the one before it: one order alone reads 1.3 or 1/1.3.
    const taken = rounds(4, (side, position) => 100 * 1.3 ** position);
    const ratios = pairRatios(taken, "camera", "camera baseline", cpu);
    const close = (values, expected) => values.forEach((value) => assert.ok(Math.abs(value - expected) < 1e-12, `${value} is not ${expected}`));
    close(ratios.aFirst, 1 / 1.3);
    close(ratios.bFirst, 1.3);
    assert.equal(ratios.aFirst.length, 2);
    assert.equal(ratios.bFirst.length, 2);
    assert.equal(ratios.all.length, 4);
    assert.ok(Math.abs(balancedRatio(ratios) - 1) < 1e-12);
    // The control, baseline against its second instance, meets the same order effect.
    const control = pairRatios(taken, "camera baseline", "camera control", cpu);
    close(control.aFirst, 1 / 1.3);
    close(control.bFirst, 1.3);
    assert.ok(Math.abs(balancedRatio(control) - 1) < 1e-12);
  });

  it("keeps a real difference in both orders and in their balance", () => {
    // This build costs 10 % more, whatever the order, on a load that climbs round by round.
    const taken = rounds(6, (side, position, round) => (side === "camera" || side === "dashboard" ? 110 : 100) * (1 + round / 10));
    const ratios = pairRatios(taken, "camera", "camera baseline", cpu);
    for (const ratio of ratios.all) assert.ok(Math.abs(ratio - 1.1) < 1e-12);
    assert.equal(ratios.aFirst.length, 3);
    assert.equal(ratios.bFirst.length, 3);
    assert.ok(Math.abs(balancedRatio(ratios) - 1.1) < 1e-12);
  });

  it("leaves out rounds without both sides and has no balance until both orders ran", () => {
    const taken = rounds(3, () => 50);
    delete taken[1].runs["camera baseline"];
    const ratios = pairRatios(taken, "camera", "camera baseline", cpu);
    assert.deepEqual(ratios, { all: [1, 1], aFirst: [1, 1], bFirst: [] });
    assert.ok(Number.isNaN(balancedRatio(ratios)));
    assert.deepEqual(pairRatios(taken, "camera", "camera nothing", cpu).all, []);
  });

  it("gives the median and the spread of any count of values", () => {
    assert.ok(Number.isNaN(median([])));
    assert.equal(median([3, 1, 2]), 2);
    assert.equal(median([4, 1, 3, 2]), 2.5);
    assert.equal(spread([]), "no round");
    assert.equal(spread([1.2]), "1.20");
    assert.equal(spread([1.3, 0.9, 1.2, 1.0]), "min 0.90, median 1.10, max 1.30");
  });
});
