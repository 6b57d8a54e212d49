// The order of the camera bench's runs within a round and the ratios read
// from them. Pure functions of names and figures, kept apart from the run so
// that their rules can be tried on made-up rounds.
//
// Two consoles of one binary measured one after the other in the same order
// every round read differently: the one measured second met another engine
// still winding down and a load that had moved (ratios of 0.96 to 1.41 at a
// load average of 25-32), so a median over a few rounds of one order could
// not tell 1.0 from 1.3. Swapping two orders is not enough with three
// consoles: the middle one stays in the middle, so whatever that place adds
// reads as a difference between it and the others. Each screen's consoles
// therefore go through every order in turn, each ratio is kept with the
// places it was measured in, and the balanced ratio sets each pair of places
// against its mirror, which cancels whatever a place adds or takes away.

/**
 * Every order of the consoles, each followed by its reverse: all n! of them,
 * so that over a whole cycle every console takes every place, every two meet
 * in both orders and in every two places, and every console follows every
 * other alike. For the bench's two or three consoles that is 2 or 6 rounds,
 * no more than any set balanced for both the places and the order of every
 * two would take; the pairing with the reverse also meets every two in both
 * orders over each two rounds of an unfinished cycle.
 */
export function consoleOrders(consoles) {
  const permutations = (items) =>
    items.length <= 1 ? [items] : items.flatMap((first, i) => permutations(items.filter((_, j) => j !== i)).map((rest) => [first, ...rest]));
  const orders = [];
  const taken = new Set();
  for (const order of permutations(consoles)) {
    for (const next of [order, [...order].reverse()]) {
      if (taken.has(next.join("\0"))) continue;
      taken.add(next.join("\0"));
      orders.push(next);
    }
  }
  return orders;
}

/**
 * The sides measured in a round (counted from 1): for each screen its
 * consoles in the round's order of the cycle `consoleOrders` gives, then its
 * floor. The floor always follows its screen's consoles, as its ratios
 * always have.
 */
export function roundOrder(screens, round) {
  return screens.flatMap(({ consoles, floor }) => {
    const orders = consoleOrders(consoles);
    return [...orders[(round - 1) % orders.length], ...(floor ? [floor] : [])];
  });
}

/**
 * The ratio `measure(a) / measure(b)` of each round in which both sides ran
 * ({ order: side names in the order measured, runs: { [side]: run } }),
 * in all and by the places (counted from 1 in the round's order) a and b
 * were measured in, pairs of places in their order.
 */
export function pairRatios(rounds, a, b, measure) {
  const all = [];
  const byPlaces = new Map();
  for (const { order, runs } of rounds) {
    if (!runs[a] || !runs[b]) continue;
    const ratio = measure(runs[a]) / measure(runs[b]);
    all.push(ratio);
    const places = [order.indexOf(a) + 1, order.indexOf(b) + 1];
    const key = places.join();
    if (!byPlaces.has(key)) byPlaces.set(key, { places, ratios: [] });
    byPlaces.get(key).ratios.push(ratio);
  }
  const sorted = [...byPlaces.values()].sort((x, y) => x.places[0] - y.places[0] || x.places[1] - y.places[1]);
  return { all, byPlaces: sorted };
}

export function median(values) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((x, y) => x - y);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/**
 * The ratio with whatever a place adds cancelled: for each two places in
 * which a and b met both ways round, the geometric mean of the medians of
 * the two (a factor f_i of place i reads f_i / f_j in one and f_j / f_i in
 * the other), and the geometric mean of those over the pairs of places.
 * NaN until some two places met both ways round.
 */
export function balancedRatio({ byPlaces }) {
  const medians = new Map(byPlaces.map(({ places, ratios }) => [places.join(), median(ratios)]));
  const balanced = [];
  for (const { places: [i, j] } of byPlaces) {
    if (i < j && medians.has(`${j},${i}`)) balanced.push(Math.sqrt(medians.get(`${i},${j}`) * medians.get(`${j},${i}`)));
  }
  return balanced.length === 0 ? NaN : Math.exp(balanced.reduce((sum, value) => sum + Math.log(value), 0) / balanced.length);
}

/** How many pairs of places two sides met in both ways round, of the pairs they met in. */
export function placesMetBothWays({ byPlaces }) {
  const keys = new Set(byPlaces.map(({ places }) => places.join()));
  const couples = new Set(byPlaces.map(({ places: [i, j] }) => [Math.min(i, j), Math.max(i, j)].join()));
  const both = [...couples].filter((couple) => {
    const [i, j] = couple.split(",");
    return keys.has(`${i},${j}`) && keys.has(`${j},${i}`);
  });
  return { both: both.length, of: couples.size };
}

/** "min 0.97, median 1.02, max 1.10" of the values; the value alone when there is one, "no round" when there are none. */
export function spread(values, digits = 2) {
  if (values.length === 0) return "no round";
  if (values.length === 1) return values[0].toFixed(digits);
  const sorted = [...values].sort((x, y) => x - y);
  return `min ${sorted[0].toFixed(digits)}, median ${median(values).toFixed(digits)}, max ${sorted.at(-1).toFixed(digits)}`;
}
