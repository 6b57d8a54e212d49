// The soak's verdict on the memory of each process of the console's tree,
// and the figures it is read from. Pure functions of the samples ({ t: seconds, value: MiB }), kept apart
// from the run so that their rules can be tried on made-up series.
//
// The web process's memory saw-tooths while its collector frees the camera's
// garbage, so neither a single sample nor a straight slope over the whole run
// says whether something is kept. The watchdog reads two things an operator
// would notice:
// - the peak against the median: a page that keeps its frames for minutes
//   stands hundreds of MiB above its usual level before it lets go;
// - the rise over the last half: the least-squares line through the second
//   half of the run, from its first sample's time to its last's. A saw-tooth
//   lifts it little; memory that is never given back lifts it by its growth.
// And of every process of the tree (the program's own, the web and the
// network process), the slope of the least-squares line through the second
// half, in MiB an hour: an operator leaves the console open for days, so a
// few MiB an hour that are never given back are a fault too.

/** How far the web process's peak may stand above its median (MiB). */
export const PEAK_ABOVE_MEDIAN_LIMIT_MIB = 150;
/** How much the web process's memory may rise over the last half of the run (MiB). */
export const LAST_HALF_RISE_LIMIT_MIB = 30;

/**
 * How steeply each process's memory may rise over the last half of the run
 * (MiB an hour), by its role in the tree; a role not named here is held to
 * OTHER_SLOPE_LIMIT_MIB_PER_H.
 */
export const SLOPE_LIMITS_MIB_PER_H = Object.freeze({ ui: 3, network: 3, web: 5 });
export const OTHER_SLOPE_LIMIT_MIB_PER_H = 3;

export function median(values) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** Least-squares slope of value over t (per second); NaN below two distinct times. */
export function slope(points) {
  const n = points.length;
  if (n < 2) return NaN;
  const mt = points.reduce((s, p) => s + p.t, 0) / n;
  const mv = points.reduce((s, p) => s + p.value, 0) / n;
  const stv = points.reduce((s, p) => s + (p.t - mt) * (p.value - mv), 0);
  const stt = points.reduce((s, p) => s + (p.t - mt) ** 2, 0);
  return stt > 0 ? stv / stt : NaN;
}

/** The samples split into four quarters of the run's time, each with its low, median and high. */
export function byQuarter(points) {
  if (points.length === 0) return [];
  const start = points[0].t;
  const span = points.at(-1).t - start || 1;
  const quarters = [[], [], [], []];
  for (const p of points) quarters[Math.min(3, Math.floor(((p.t - start) / span) * 4))].push(p.value);
  return quarters.map((values) => ({
    low: values.length ? Math.min(...values) : NaN,
    median: median(values),
    high: values.length ? Math.max(...values) : NaN,
    samples: values.length,
  }));
}

/** The rise of the fitted line over the second half of the run's time (MiB). */
export function lastHalfRise(points) {
  if (points.length < 2) return NaN;
  const middle = (points[0].t + points.at(-1).t) / 2;
  const half = points.filter((p) => p.t >= middle);
  if (half.length < 2) return NaN;
  return slope(half) * (half.at(-1).t - half[0].t);
}

/** The slope of the least-squares line through the second half of the run's time, in MiB an hour. */
export function lastHalfSlopePerHour(points) {
  if (points.length < 2) return NaN;
  const middle = (points[0].t + points.at(-1).t) / 2;
  return slope(points.filter((p) => p.t >= middle)) * 3600;
}

/**
 * The watchdog's verdict on the whole tree: `series` maps each process's
 * role to its memory's samples. The web process is judged as by `verdict`;
 * every process fails when its memory's slope over the last half is steeper
 * than its role's limit.
 */
export function treeVerdict(series) {
  const failures = [];
  const web = series.web ? verdict(series.web) : null;
  if (!web) failures.push("no web process was sampled");
  else failures.push(...web.failures.map((failure) => `web: ${failure}`));
  const slopes = {};
  for (const [role, points] of Object.entries(series)) {
    const limit = SLOPE_LIMITS_MIB_PER_H[role] ?? OTHER_SLOPE_LIMIT_MIB_PER_H;
    const perHour = lastHalfSlopePerHour(points);
    slopes[role] = { perHour, limit };
    // The web process's verdict already says when it has too few.
    if (!(points.length >= 8)) {
      if (role !== "web") failures.push(`${role}: too few samples (${points.length}) to judge`);
    } else if (perHour > limit) {
      failures.push(`${role}: rises by ${perHour.toFixed(1)} MiB/h over the last half (limit ${limit})`);
    }
  }
  for (const role of Object.keys(SLOPE_LIMITS_MIB_PER_H)) {
    if (!series[role]) failures.push(`no ${role} process was sampled`);
  }
  return { passed: failures.length === 0, failures, web, slopes };
}

/**
 * The watchdog's verdict on a series of the web process's memory: passed
 * unless its peak stands more than PEAK_ABOVE_MEDIAN_LIMIT_MIB above its
 * median or the last half rises by more than LAST_HALF_RISE_LIMIT_MIB.
 */
export function verdict(points) {
  const values = points.map((p) => p.value);
  const middle = median(values);
  const peakAt = points.reduce((best, p) => (p.value > best.value ? p : best), points[0] ?? { t: NaN, value: NaN });
  const peakAboveMedian = peakAt.value - middle;
  const rise = lastHalfRise(points);
  const failures = [];
  if (!(points.length >= 8)) failures.push(`too few samples (${points.length}) to judge`);
  if (peakAboveMedian > PEAK_ABOVE_MEDIAN_LIMIT_MIB) {
    failures.push(`peak ${peakAt.value.toFixed(1)} MiB at ${peakAt.t.toFixed(0)} s stands ${peakAboveMedian.toFixed(1)} MiB above the median ${middle.toFixed(1)} (limit ${PEAK_ABOVE_MEDIAN_LIMIT_MIB})`);
  }
  if (rise > LAST_HALF_RISE_LIMIT_MIB) {
    failures.push(`the last half rises by ${rise.toFixed(1)} MiB (limit ${LAST_HALF_RISE_LIMIT_MIB})`);
  }
  return { passed: failures.length === 0, failures, median: middle, peak: peakAt, peakAboveMedian, lastHalfRise: rise };
}

/**
 * Where the series first climbs away from its usual level: the first sample
 * that stands more than `above` MiB over the median of the samples before
 * it (at least four), or null.
 */
export function firstClimb(points, above = 50) {
  for (let i = 4; i < points.length; i += 1) {
    const before = median(points.slice(0, i).map((p) => p.value));
    if (points[i].value - before > above) return { index: i, ...points[i], before };
  }
  return null;
}
