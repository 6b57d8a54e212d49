// The console against a controller that misbehaves within the answer limit,
// as an operator meets it at a site: lists of hundreds of thousands of
// items, texts of ten million characters, sensor ids beyond the contract and
// lists that come as objects. Each screen keeps answering the operator's
// clicks, shows the first part of a list with a note of what it left out
// (the dashboard's own sensors kept wherever the controller lists them),
// cuts texts without breaking its layout, and the console is online again
// and lets the odd data go once the controller is sane.
// Same site, program and keyring set-up as console.test.mjs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeConsoleAtSite, openConsoleAtSite, pairAtKiosk, SHELL_ONLINE } from "./console.mjs";
import { assertFillViewHeadingWhole } from "./layout.mjs";
import { screenshotAtSizes } from "./screenshots.mjs";

let site;
let session;

before(async () => {
  ({ site, session } = await openConsoleAtSite());
});

after(() => closeConsoleAtSite({ site, session }));

const TITLE_IS = (text) => `return document.querySelector('h1')?.textContent === ${JSON.stringify(text)};`;
const SCREENS = {
  dashboard: { link: '.od-nav a[href="/"]', shown: TITLE_IS("Dashboard") },
  sensors: { link: '.od-nav a[href="/sensors"]', shown: TITLE_IS("Sensors") },
  rules: { link: '.od-nav a[href="/rules"]', shown: TITLE_IS("RULES") },
  presets: { link: '.od-nav a[href="/presets"]', shown: TITLE_IS("Presets") },
  operations: { link: '.od-nav a[href="/operations"]', shown: TITLE_IS("Data & logs") },
  alerts: { link: '.od-operations-nav a[href="/alerts"]', shown: TITLE_IS("Alerts") },
  emergency: { link: '.od-operations-nav a[href="/emergency"]', shown: TITLE_IS("Emergency status") },
};

/** Opens a screen as an operator does: a click on its link, answered by its title. */
async function open(name) {
  const screen = SCREENS[name];
  if (name === "alerts" || name === "emergency") await open("operations");
  await session.click(screen.link);
  await session.waitFor(screen.shown, 60_000);
}

/**
 * Opens a screen until `shown` holds. A screen asks the controller as it
 * opens only when what it holds is no longer fresh (Rules and Presets do not
 * poll), and a screen the step before left open or just read holds an answer
 * from before the fault: it is left and opened again until the answer under
 * the fault is shown. A fetch under way goes on meanwhile.
 */
async function openUntil(name, shown, totalMs = 240_000) {
  const deadline = Date.now() + totalMs;
  for (;;) {
    await open(name);
    try {
      await session.waitFor(shown, 15_000);
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await open("dashboard");
  }
}

const noteText = () => session.execute("return document.querySelector('[role=note]')?.textContent ?? null;");
const count = (selector) => session.execute(`return document.querySelectorAll(${JSON.stringify(selector)}).length;`);
/** Whether the routed page is wider than its frame: a text that breaks the layout pushes it out. */
const overflowsSideways = () =>
  session.execute(
    `const frame = document.querySelector('.content.od-legacy-route, .od-dashboard-route');
     const page = document.documentElement;
     return frame.scrollWidth > frame.clientWidth + 1 || page.scrollWidth > page.clientWidth + 1;`,
  );
const longestText = (selector) =>
  session.execute(`return Math.max(0, ...[...document.querySelectorAll(${JSON.stringify(selector)})].map((n) => n.textContent.length));`);
/** The checks of a screen's layout at each display size, for the screens that have some. */
const layoutCheck = (name) =>
  name === "rules" ? ({ width, height }) => assertFillViewHeadingWhole(session, `${name} at ${width}x${height}`) : undefined;
const TANK_CARD = 'article[data-sensor-id="ds18b20_1"]';
const stopped = () => session.execute("return [...document.querySelectorAll('h1')].some((h) => h.textContent === 'KestrelVane stopped');");

describe("a controller that misbehaves within the answer limit", () => {
  test("pairs with the controller", async () => {
    await pairAtKiosk(session, site);
  });

  test("huge lists: every screen answers and shows the first 200 with a note of what it left out", async () => {
    await site.controller.inject("*", { answer: "large-lists" });
    const expected = [
      ["sensors", ".od-view-sensors-grid > article", /^Showing the first 200 of 200,010 sensors\.$/],
      ["rules", "section.od-rule-row", /^Showing the first 200 of 100,006 rules\.$/],
      ["presets", "article.od-preset-card", /^Showing the first 200 of 100,003 presets\.$/],
      ["operations", "label select option", /^Showing the first 200 of 200,012 sensors\.$/],
      ["alerts", "article.operator-list-row", /^Showing the first 200 of 40,00\d alerts\.$/],
      ["emergency", ".od-emergency-reasons li", /^Showing the first 200 of 50,001 active reasons\.$/],
    ];
    for (const [name, rows, note] of expected) {
      // A screen that holds an answer from before the fault shows it until it asks again.
      await openUntil(name, `return /^Showing the first/.test(document.querySelector('[role=note]')?.textContent ?? '');`);
      assert.match(await noteText(), note, name);
      // At most the 200, and a few options of the other choices beside the sensors.
      assert.ok((await count(rows)) <= 200 + 10, `${name} draws a bounded number of rows`);
      if (name === "rules" || name === "alerts" || name === "sensors") await screenshotAtSizes(session, `misbehaving-large-${name}`, { check: layoutCheck(name) });
    }
    assert.equal(await stopped(), false);
  });

  test("huge lists that name the dashboard's own sensors last: the Tank Temp card shows its reading, and live readings move it on", async () => {
    // A console that starts at such a site: nothing held from before the fault.
    await open("dashboard");
    await session.execute("location.reload();");
    await session.waitFor(`return location.pathname === '/' && ${SHELL_ONLINE.slice(7, -1)};`, 120_000);
    await session.waitFor(
      `const card = document.querySelector(${JSON.stringify(TANK_CARD)});
       return !!card && card.querySelector('.od-measure strong').textContent !== '\u2014' &&
         card.querySelector('.od-sensor-foot b').textContent !== 'UNAVAILABLE';`,
      120_000,
    );

    // A reading only the realtime channel brings, with a value the controller's own never takes.
    const { realtime } = site.controller;
    const readingInterval = realtime.readingIntervalMs;
    realtime.setReadingInterval(0);
    try {
      const shown = `return document.querySelector(${JSON.stringify(`${TANK_CARD} .od-measure strong`)})?.textContent === '31.5';`;
      const deadline = Date.now() + 120_000;
      for (;;) {
        // Published anew on each round: one sent while the console was between two sockets is lost.
        const [sample] = realtime.updateReading("ds18b20_1");
        const later = new Date(Date.parse(sample.payload.timestamp) + 1).toISOString();
        realtime.publish("SENSOR_READING", { ...sample.payload, timestamp: later, rawValue: 31.5, calibratedValue: 31.5, rollingAverage5: 31.5 });
        try {
          await session.waitFor(shown, 15_000);
          break;
        } catch (error) {
          if (Date.now() > deadline) throw error;
        }
      }
      await screenshotAtSizes(session, "misbehaving-large-dashboard");
    } finally {
      realtime.setReadingInterval(readingInterval);
    }
    assert.equal(await stopped(), false);
  });

  test("once the controller is sane again, the console is online and the screens let the odd data go", async () => {
    site.controller.clearFaults();
    await open("dashboard");
    await session.waitFor(SHELL_ONLINE, 120_000);
    await open("sensors");
    // The dashboard's next answer lists the real sensors only.
    await session.waitFor("return !document.querySelector('[role=note]');", 120_000);
    assert.ok((await count(".od-view-sensors-grid > article")) < 20);
    await open("rules");
    await session.waitFor("return !document.querySelector('[role=note]') && document.querySelectorAll('section.od-rule-row').length === 6;", 120_000);
  });

  test("ten-million-character texts are cut and the layout holds", async () => {
    await site.controller.inject("*", { answer: "long-strings" });
    const checks = [
      ["rules", "section.od-rule-row h2"],
      ["presets", "article.od-preset-card h3"],
      ["alerts", "article.operator-list-row h3"],
      ["emergency", ".od-emergency-reasons li"],
    ];
    for (const [name, selector] of checks) {
      await openUntil(name, `return [...document.querySelectorAll(${JSON.stringify(selector)})].some((n) => n.textContent.endsWith('\u2026'));`);
      assert.ok((await longestText(selector)) <= 301, `${name} cuts its texts`);
      assert.equal(await overflowsSideways(), false, `${name} keeps its layout`);
      await screenshotAtSizes(session, `misbehaving-long-${name}`, { check: layoutCheck(name) });
    }
    await open("sensors");
    await session.waitFor("return !!document.querySelector('article[data-sensor-id=\"long_text_sensor\"]');", 120_000);
    assert.ok((await longestText(".od-view-sensors-grid > article")) < 2_000);
    assert.equal(await overflowsSideways(), false, "sensors keeps its layout");
    site.controller.clearFaults();
  });

  test("sensor ids beyond 80 characters are never shown", async () => {
    await site.controller.inject("*", { answer: "long-sensor-ids" });
    await open("dashboard");
    await open("sensors");
    // A fresh answer has arrived once the sane sensors show again.
    await session.waitFor("return !!document.querySelector('article[data-sensor-id=\"tds_1\"]');", 120_000);
    const longest = await session.execute(
      "return Math.max(...[...document.querySelectorAll('article[data-sensor-id]')].map((n) => n.getAttribute('data-sensor-id').length));",
    );
    assert.ok(longest <= 80, `the longest id shown has ${longest} characters`);
    site.controller.clearFaults();
  });

  test("lists that come as objects show the empty or error state, never a script error", async () => {
    await site.controller.inject("*", { answer: "lists-as-objects" });
    // No cards: the empty catalogue, or the failure the dashboard's own answers (also objects) bring.
    await openUntil(
      "presets",
      `return document.querySelectorAll('article.od-preset-card').length === 0 &&
         (document.querySelector('.od-sensor-grid-empty strong')?.textContent === 'No presets available' ||
          !!document.querySelector('.od-preset-error')?.textContent);`,
    );
    assert.doesNotMatch(await session.execute("return document.querySelector('.od-preset-catalogue').textContent;"), /is not a function|undefined/);
    await openUntil("rules", "return [...document.querySelectorAll('[role=status]')].some((n) => n.textContent === 'No configurable rules reported.');");
    await openUntil("alerts", "return document.querySelector('.state.error span')?.textContent === 'Invalid controller response or request.';");
    assert.equal(await stopped(), false);
    await screenshotAtSizes(session, "misbehaving-objects-alerts");
    site.controller.clearFaults();
    await open("dashboard");
    await session.waitFor(SHELL_ONLINE, 120_000);
  });
});
