// The order of the camera bench's runs within a round and the ratios read
// from them. Pure functions of names and figures, kept apart from the run so
// that their rules can be tried on made-up rounds.
//
// Two consoles of one binary measured one after the other in the same order
// every round read differently: the one measured second met another engine
// still winding down and a load that had moved (ratios of 0.96 to 1.41 at a
// load average of 25-32), so a median over a few rounds of one order could
// not tell 1.0 from 1.3. The consoles of a screen therefore swap order every
// round, each ratio is kept with the order it was measured in, and the two
// orders' medians are set side by side: a factor that measuring first adds
// and measuring second takes away shows as their difference, and their
// geometric mean cancels it.

/**
 * The sides measured in a round (counted from 1): for each screen its
 * consoles, in the order given in odd rounds and reversed in even ones, so
 * that every two of them meet in both orders over two rounds, then its floor.
 * The floor always follows its screen's consoles, as its ratios always have.
 */
export function roundOrder(screens, round) {
  return screens.flatMap(({ consoles, floor }) => [...(round % 2 === 1 ? consoles : [...consoles].reverse()), ...(floor ? [floor] : [])]);
}

/**
 * The ratio `measure(a) / measure(b)` of each round in which both sides ran
 * ({ order: side names in the order measured, runs: { [side]: run } }),
 * in all and split by which of the two was measured first.
 */
export function pairRatios(rounds, a, b, measure) {
  const ratios = { all: [], aFirst: [], bFirst: [] };
  for (const { order, runs } of rounds) {
    if (!runs[a] || !runs[b]) continue;
    const ratio = measure(runs[a]) / measure(runs[b]);
    ratios.all.push(ratio);
    (order.indexOf(a) < order.indexOf(b) ? ratios.aFirst : ratios.bFirst).push(ratio);
  }
  return ratios;
}

export function median(values) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((x, y) => x - y);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/**
 * The geometric mean of the two orders' medians: what the ratio would read if
 * measuring first raised (or lowered) a side by the same factor in either
 * order. NaN until both orders have a round.
 */
export function balancedRatio({ aFirst, bFirst }) {
  return Math.sqrt(median(aFirst) * median(bFirst));
}

/** "min 0.97, median 1.02, max 1.10" of the values; the value alone when there is one, "no round" when there are none. */
export function spread(values, digits = 2) {
  if (values.length === 0) return "no round";
  if (values.length === 1) return values[0].toFixed(digits);
  const sorted = [...values].sort((x, y) => x - y);
  return `min ${sorted[0].toFixed(digits)}, median ${median(values).toFixed(digits)}, max ${sorted.at(-1).toFixed(digits)}`;
}
