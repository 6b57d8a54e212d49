// The test build's page clock script, run in a context of its own with a
// stand-in for the page's local storage.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import { runInContext, createContext } from "node:vm";

const SCRIPT = readFileSync(new URL("./automation_clock.js", import.meta.url), "utf8");
const OFFSET_KEY = "kestrelvane.automation.clock-offset-ms";
const HOUR = 3_600_000;

/** A fresh global whose storage holds `stored` under the offset's key (nothing when null), with the script run in it. */
function pageWith(stored, storage = { getItem: (key) => (key === OFFSET_KEY ? stored : null) }) {
  const page = createContext({ localStorage: storage, performance: { now: () => 0 } });
  const own = runInContext("({ Date, now: Date.now, performanceNow: performance.now })", page);
  runInContext(SCRIPT, page);
  // Plain values of this realm, so that they compare as such.
  const run = (code) => {
    const value = runInContext(code, page);
    return value !== null && typeof value === "object" ? JSON.parse(JSON.stringify(value)) : value;
  };
  return { own, run, get: (code) => runInContext(code, page) };
}

/** The page's clock readings, between two readings of the PC's clock. */
function readings(run) {
  const before = Date.now();
  const read = run("({ now: Date.now(), made: new Date().getTime(), called: Date() })");
  return { ...read, before, after: Date.now() };
}

function assertShiftedBy(read, offset) {
  const message = JSON.stringify({ ...read, offset });
  assert.ok(read.now >= read.before + offset && read.now <= read.after + offset, message);
  assert.ok(read.made >= read.before + offset && read.made <= read.after + offset, message);
  // Date() is text to the second.
  const called = Date.parse(read.called);
  assert.ok(called >= Math.floor((read.before + offset) / 1000) * 1000 && called <= read.after + offset, message);
}

describe("the test build's page clock", () => {
  it("moves the clock's readings by the stored offset", () => {
    for (const [stored, offset] of [["3600000", HOUR], ["-3600000", -HOUR], [" 1260000.4 ", 1_260_000]]) {
      const { run } = pageWith(stored);
      assertShiftedBy(readings(run), offset);
    }
  });

  it("leaves a date made from a given time, Date's statics and prototype, and performance.now as they were", () => {
    const { run, get, own } = pageWith(String(HOUR));
    assert.deepEqual(
      run(`({
        given: new Date(0).getTime(), parts: new Date(2024, 0, 2).getDate(), text: new Date("2024-01-02T03:04:05Z").toISOString(),
        utc: Date.UTC(2024, 0, 1), parsed: Date.parse("2024-01-01T00:00:00Z"), name: Date.name, length: Date.length,
        isDate: new Date() instanceof Date && new Date(0) instanceof Date, constructor: new Date().constructor === Date,
        tag: Object.prototype.toString.call(new Date()),
      })`),
      {
        given: 0, parts: 2, text: "2024-01-02T03:04:05.000Z", utc: Date.UTC(2024, 0, 1), parsed: Date.parse("2024-01-01T00:00:00Z"),
        name: "Date", length: 7, isDate: true, constructor: true, tag: "[object Date]",
      },
    );
    assert.equal(get("Date.prototype"), own.Date.prototype);
    assert.equal(get("performance.now"), own.performanceNow);
    // A subclass's dates are its own, and move too.
    const before = Date.now();
    const sub = run("class Later extends Date {}; const d = new Later(); ({ mine: d instanceof Later, t: d.getTime() })");
    const after = Date.now();
    assert.equal(sub.mine, true);
    assert.ok(sub.t >= before + HOUR && sub.t <= after + HOUR);
  });

  it("leaves the clock alone without a finite number in storage, or without storage", () => {
    const cases = [null, "", "  ", "soon", "Infinity", "NaN", "1e400", "0"];
    for (const stored of cases) {
      const { get, own } = pageWith(stored);
      assert.equal(get("Date"), own.Date, JSON.stringify(stored));
      assert.equal(get("Date.now"), own.now, JSON.stringify(stored));
    }
    const refused = pageWith("3600000", { getItem: () => { throw new Error("SecurityError"); } });
    assert.equal(refused.get("Date"), refused.own.Date);
  });
});
