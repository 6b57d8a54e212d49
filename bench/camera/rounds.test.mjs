// The camera bench's order of runs within a round and the ratios it reads, on made-up rounds.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { balancedRatio, median, pairRatios, placesMetBothWays, roundOrder, spread } from "./rounds.mjs";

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
  const comparison = ["camera", "camera baseline"];
  const control = ["camera baseline", "camera control"];
  const isThisBuild = (side) => side === "camera" || side === "dashboard";
  const places = [
    ["nothing tied to a place", () => 1],
    ["+6 % in the middle", (position) => (position === 1 ? 1.06 : 1)],
    ["+3 % a place", (position) => 1.03 ** position],
    ["+40 % first, -5 % last", (position) => [1.4, 1, 0.95][position]],
  ];

  it("takes each screen's consoles through every order, each followed by its reverse, and keeps its floor after them", () => {
    const camera = (round) => roundOrder(screens, round).slice(0, 4);
    assert.deepEqual(
      [1, 2, 3, 4, 5, 6].map(camera),
      [
        ["camera", "camera baseline", "camera control"],
        ["camera control", "camera baseline", "camera"],
        ["camera", "camera control", "camera baseline"],
        ["camera baseline", "camera control", "camera"],
        ["camera baseline", "camera", "camera control"],
        ["camera control", "camera", "camera baseline"],
      ].map((consoles) => [...consoles, "camera floor"]),
    );
    assert.deepEqual(roundOrder(screens, 3).slice(4), ["dashboard", "dashboard control", "dashboard baseline", "dashboard floor"]);
    assert.deepEqual(roundOrder(screens, 7), roundOrder(screens, 1));
    assert.deepEqual(roundOrder(screens, 12), roundOrder(screens, 6));
    // Two consoles swap every round; one has nothing to swap.
    assert.deepEqual([1, 2, 3].map((round) => roundOrder([{ consoles: ["a", "b"] }], round)), [["a", "b"], ["b", "a"], ["a", "b"]]);
    assert.deepEqual(roundOrder([{ consoles: ["camera"], floor: "camera floor" }], 2), ["camera", "camera floor"]);
  });

  it("meets every two consoles of a screen in both orders over each two rounds from an odd one", () => {
    for (const round of [1, 3, 5, 7]) {
      const [one, next] = [roundOrder(screens, round), roundOrder(screens, round + 1)];
      for (const [a, b] of [["camera", "camera baseline"], ["camera baseline", "camera control"], ["camera", "camera control"], ["dashboard", "dashboard control"]])
        assert.notEqual(one.indexOf(a) < one.indexOf(b), next.indexOf(a) < next.indexOf(b), `${a} and ${b} in rounds ${round} and ${round + 1}`);
    }
  });

  it("splits the ratios by the places the two sides were measured in", () => {
    // Both builds cost 100, but each console costs 30 % more than the one before it: a pair of places alone reads 1.3 ** (difference).
    const taken = rounds(12, (side, position) => 100 * 1.3 ** position);
    const close = (values, expected) => values.forEach((value) => assert.ok(Math.abs(value - expected) < 1e-12, `${value} is not ${expected}`));
    for (const [a, b] of [comparison, control]) {
      const ratios = pairRatios(taken, a, b, cpu);
      assert.equal(ratios.all.length, 12);
      assert.deepEqual(ratios.byPlaces.map(({ places }) => places), [[1, 2], [1, 3], [2, 1], [2, 3], [3, 1], [3, 2]]);
      for (const { places: [i, j], ratios: values } of ratios.byPlaces) {
        assert.equal(values.length, 2);
        close(values, 1.3 ** (i - j));
      }
      assert.ok(Math.abs(balancedRatio(ratios) - 1) < 1e-12);
      assert.deepEqual(placesMetBothWays(ratios), { both: 3, of: 3 });
    }
    // The dashboard's places count in the whole round, after the Camera screen's four sides.
    assert.deepEqual(pairRatios(taken, "dashboard", "dashboard baseline", cpu).byPlaces.map(({ places }) => places)[0], [5, 6]);
  });

  it("keeps a real difference in every order and in their balance", () => {
    // This build costs 10 % more, whatever the order, on a load that climbs round by round.
    const taken = rounds(6, (side, position, round) => (side === "camera" || side === "dashboard" ? 110 : 100) * (1 + round / 10));
    const ratios = pairRatios(taken, "camera", "camera baseline", cpu);
    for (const ratio of ratios.all) assert.ok(Math.abs(ratio - 1.1) < 1e-12);
    assert.equal(ratios.byPlaces.length, 6);
    assert.ok(Math.abs(balancedRatio(ratios) - 1.1) < 1e-12);
  });

  it("leaves out rounds without both sides and balances only places met both ways round", () => {
    const taken = rounds(6, () => 50);
    delete taken[1].runs["camera baseline"];
    const ratios = pairRatios(taken, "camera", "camera baseline", cpu);
    assert.deepEqual(ratios.all, [1, 1, 1, 1, 1]);
    // Round 2 (places 3 and 2) is gone: places 2 and 3 were met one way only.
    assert.deepEqual(placesMetBothWays(ratios), { both: 2, of: 3 });
    assert.equal(balancedRatio(ratios), 1);
    assert.deepEqual(pairRatios(taken, "camera", "camera nothing", cpu).all, []);
    // The first round alone meets no two places both ways round: no balance yet.
    const first = pairRatios(taken.slice(0, 1), "camera", "camera baseline", cpu);
    assert.deepEqual(first.byPlaces, [{ places: [1, 2], ratios: [1] }]);
    assert.ok(Number.isNaN(balancedRatio(first)));
    assert.deepEqual(placesMetBothWays(first), { both: 0, of: 1 });
  });

  it("puts every console in every place and every two in both orders alike over a whole cycle", () => {
    for (const consoles of [["a", "b"], ["a", "b", "c"]]) {
      const cycle = consoles.length === 2 ? 2 : 6;
      for (const start of [1, 1 + cycle]) {
        const orders = Array.from({ length: cycle }, (_, i) => roundOrder([{ consoles }], start + i));
        assert.equal(new Set(orders.map((order) => order.join())).size, cycle, `every order once in rounds ${start} to ${start + cycle - 1}`);
        for (const side of consoles)
          for (let place = 0; place < consoles.length; place += 1)
            assert.equal(orders.filter((order) => order[place] === side).length, cycle / consoles.length, `${side} in place ${place + 1}`);
        for (const a of consoles)
          for (const b of consoles)
            if (a !== b) assert.equal(orders.filter((order) => order.indexOf(a) < order.indexOf(b)).length, cycle / 2, `${a} before ${b}`);
      }
    }
  });

  it("reads equal builds as 1.00 and a real difference as itself whatever a place adds", () => {
    for (const [placeName, placeCost] of places) {
      for (const count of [6, 12]) {
        // The load climbs round by round: both sides of a round meet it alike.
        const equal = rounds(count, (side, position, round) => 100 * placeCost(position) * (1 + round / 10));
        const dearer = rounds(count, (side, position, round) => (isThisBuild(side) ? 110 : 100) * placeCost(position) * (1 + round / 10));
        for (const [builds, taken, expected] of [
          ["equal builds", equal, { comparison: 1, control: 1 }],
          ["this build 10 % dearer", dearer, { comparison: 1.1, control: 1 }],
        ]) {
          for (const [pairName, [a, b]] of [["comparison", comparison], ["control", control]]) {
            const balanced = balancedRatio(pairRatios(taken, a, b, cpu));
            assert.ok(
              Math.abs(balanced - expected[pairName]) < 1e-9,
              `${placeName}, ${builds}, ${count} rounds: ${pairName} reads ${balanced.toFixed(4)}, not ${expected[pairName].toFixed(2)}`,
            );
          }
        }
      }
    }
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
