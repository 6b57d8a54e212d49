// Injected in the test build alone, at document start, into the top frame of
// the host's own pages ahead of every other script: while the page's local
// storage holds a number under "kestrelvane.automation.clock-offset-ms", the
// page's wall clock reads that many milliseconds (rounded to whole ones)
// away from the PC's, as if the PC's clock had been set before the page
// loaded. Only the clock's readings move: `Date.now()`, `new Date()` and
// `Date()`. A date made from a given time, Date's other statics and its
// prototype, and `performance.now()` are as before.
(function () {
  "use strict";
  const OFFSET_KEY = "kestrelvane.automation.clock-offset-ms";
  let stored = null;
  try {
    stored = globalThis.localStorage.getItem(OFFSET_KEY);
  } catch {
    return; // a page without storage keeps the PC's clock
  }
  if (stored === null || stored.trim() === "") return;
  const offset = Math.round(Number(stored));
  if (!Number.isFinite(offset) || offset === 0) return;

  const OwnDate = globalThis.Date;
  const ownNow = OwnDate.now;
  const shiftedNow = () => ownNow() + offset;

  function ShiftedDate(...given) {
    if (new.target === undefined) return new OwnDate(shiftedNow()).toString();
    return Reflect.construct(OwnDate, given.length === 0 ? [shiftedNow()] : given, new.target);
  }
  // The same shape as Date: its name and length, its prototype (so dates
  // made either way are `instanceof Date`), its statics but `now`.
  for (const name of Object.getOwnPropertyNames(OwnDate)) {
    if (name === "now") continue;
    Object.defineProperty(ShiftedDate, name, Object.getOwnPropertyDescriptor(OwnDate, name));
  }
  Object.defineProperty(ShiftedDate, "now", {
    value: function now() {
      return shiftedNow();
    },
    writable: true,
    configurable: true,
  });
  Object.defineProperty(OwnDate.prototype, "constructor", { value: ShiftedDate });
  Object.defineProperty(globalThis, "Date", { value: ShiftedDate, writable: true, configurable: true });
})();
