// The Presets and Feeder screens as an operator uses them at a site: the real
// program paired with the simulated controller inside the site's network
// namespace, driven with the keyboard where an operator would use it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { assertPrimaryHover, closeConsoleAtSite, openConsoleAtSite, pageActions, pairAtKiosk } from "./console.mjs";
import { readKeyring } from "./site.mjs";
import { screenshotAtSizes } from "./screenshots.mjs";
import { assertOneRightRule, squareButtonLooks } from "./layout.mjs";
import { PRESETS } from "../controller-sim/src/index.mjs";

const OWNER = { username: "owner", password: "kestrel-owner-dev" };
const ENTER = "\uE007";

let site;
let session;

before(async () => {
  ({ site, session } = await openConsoleAtSite());
});

after(() => closeConsoleAtSite({ site, session }));

const { element, typeInto, typeOver } = pageActions(() => session);

/** Types into an element as key presses (the element takes the focus first). */
async function keys(id, text) {
  await session.call("POST", `/element/${id}/value`, { text });
}

/** The text of the page's confirmation once it is shown. */
async function alertText(timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await session.call("GET", "/alert/text");
    } catch (error) {
      if (!/no such alert/.test(String(error)) || Date.now() > end) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

const text = (selector) => session.execute(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`);
const requests = (method, pattern) => site.controller.log.filter((entry) => entry.method === method && pattern.test(entry.path));

/** The face of the preset card titled `name`: [badge, button text]. */
const cardFace = (name) =>
  session.execute(
    `const card = [...document.querySelectorAll('article.od-preset-card')].find((c) => c.querySelector('h3')?.textContent === arguments[0]);
     return card ? [card.querySelector('.od-preset-badge').textContent, card.querySelector('button').textContent] : null;`,
    [name],
  );

describe("presets and feeder", () => {
  test("pairs with the controller", async () => {
    await pairAtKiosk(session, site);
  });

  test("applies another preset with the owner's sign-in, typed with the keyboard", async () => {
    await session.click('.od-nav a[href="/presets"]');
    await session.waitFor("return document.querySelectorAll('article.od-preset-card').length === 3;", 30_000);
    await session.waitFor("return document.querySelector('.od-active-preset .od-panel-title span')?.textContent === 'ACTIVE';", 30_000);
    assert.equal(await text(".od-active-preset strong"), "Tilapia & Lettuce");
    assert.deepEqual(await cardFace("Tilapia & Lettuce"), ["ACTIVE", "CURRENT PRESET"]);
    assert.deepEqual(await cardFace("Trout & Watercress"), ["INACTIVE", "SELECT PRESET"]);
    assert.equal(await text(".od-preset-access"), "Selecting an inactive preset requires Owner sign-in.");
    // The saved picture of the active preset is shown; a preset without one falls back.
    await session.waitFor("return !!document.querySelector('.od-active-preset img.od-preset-image-main');", 30_000);
    await screenshotAtSizes(session, "10-presets");

    const select = await element("xpath", "//article[.//h3[text()='Trout & Watercress']]//button");
    await keys(select, ENTER);
    await session.waitFor("return document.querySelector('dialog.od-confirm-dialog')?.open === true;", 10_000);
    assert.equal(await text("#preset-confirm-title"), "Apply Trout & Watercress?");
    await typeInto('dialog input[name="username"]', OWNER.username);
    await typeInto('dialog input[name="password"]', OWNER.password);
    await assertPrimaryHover(session, 'dialog button[type="submit"]');
    // The dialog's square button is the page's: the card's Select Preset behind it.
    const [dialogButton, pageButton] = await squareButtonLooks(session, ['dialog button[type="button"]', "article.od-preset-card button"]);
    assert.deepEqual(dialogButton, pageButton);
    await screenshotAtSizes(session, "10-presets-owner-sign-in");
    // Enter in the password field submits the form.
    await keys(await element("css selector", 'dialog input[name="password"]'), ENTER);
    await session.waitFor("return !document.querySelector('dialog.od-confirm-dialog');", 30_000);
    await session.waitFor("return document.querySelector('.od-active-preset strong')?.textContent === 'Trout & Watercress';", 30_000);
    assert.deepEqual(await cardFace("Trout & Watercress"), ["ACTIVE", "CURRENT PRESET"]);

    // One sign-in, one activation with the owner's token, which the console did not keep.
    const logins = requests("POST", /^\/api\/v1\/auth\/admin\/login$/);
    const activations = requests("POST", /^\/api\/v1\/presets\/trout-watercress\/activate$/);
    assert.equal(logins.length, 1);
    assert.equal(activations.length, 1);
    const sessionToken = logins[0].headers.authorization;
    assert.notEqual(activations[0].headers.authorization, sessionToken, "the activation carries the owner token");
    assert.equal(await readKeyring("owner-session-v1"), null);
    const stored = await session.execute("return JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });");
    assert.ok(!stored.includes(OWNER.password), "the password is not stored in the page");
    assert.equal(await session.execute("return [...document.querySelectorAll('input')].some((i) => i.value === arguments[0]);", [OWNER.password]), false);
    await screenshotAtSizes(session, "10-presets-applied");
  });

  test("a preset name of 300 characters takes at most three lines of its card, the whole name in its tooltip", async () => {
    const name = "Nile tilapia over deep water culture lettuce on floating rafts, ".repeat(5).slice(0, 300);
    assert.equal(name.length, 300);
    await site.controller.inject("GET /api/v1/presets", { body: JSON.stringify([...PRESETS, { ...PRESETS[1], presetId: "long-name", name }]) });
    try {
      // A reload asks for the list afresh, whatever the page had cached.
      await session.execute("location.reload();");
      await session.waitFor("return location.pathname === '/presets' && document.querySelectorAll('article.od-preset-card').length === 4;", 60_000);
      const titles = await session.execute(`
        return [...document.querySelectorAll('article.od-preset-card h3')].map((title) => {
          const style = getComputedStyle(title);
          return {
            text: title.textContent,
            tooltip: title.getAttribute('title'),
            height: title.getBoundingClientRect().height,
            scrollHeight: title.scrollHeight,
            clientHeight: title.clientHeight,
            clamp: style.webkitLineClamp,
            overflow: style.overflowY,
          };
        });`);
      const long = titles.find((title) => title.text === name);
      const short = titles.find((title) => title.text === "Tilapia & Lettuce");
      const what = JSON.stringify({ long, short });
      assert.ok(long && short, what);
      assert.equal(long.tooltip, name, what);
      assert.ok(long.height <= 3 * short.height + 1, `at most three lines of a one-line title: ${what}`);
      assert.ok(long.scrollHeight > long.clientHeight, `the rest is cut: ${what}`);
      assert.deepEqual([long.clamp, long.overflow], ["3", "hidden"], `cut with an ellipsis after the third line: ${what}`);
      await screenshotAtSizes(session, "10-presets-long-name", { show: ".od-preset-grid" });
    } finally {
      site.controller.clearFaults();
    }
  });

  test("the Feeder screen shows the new preset's schedule, saves a choice and feeds once", async () => {
    await session.click('.od-nav a[href="/feeder"]');
    await session.waitFor("return document.querySelector('.feeder-status-grid strong')?.textContent === 'Ready';", 30_000);
    await session.waitFor("return /g$/.test(document.querySelector('.feeder-weight')?.textContent ?? '');", 30_000);
    await screenshotAtSizes(session, "11-feeder", {
      check: ({ width }) => assertOneRightRule(session, ".feeder-dedicated", ".feeder-status-grid > div", `Feeder screen at ${width}`),
    });

    // A disabled Feed Now stays the screen's green, only half transparent.
    assert.equal(await typeOver("input[type=number]", "0"), "0");
    await session.waitFor("return document.querySelector('.feeder-actions .btn-primary').disabled;", 10_000);
    const disabledLook = await session.execute(`
      const style = getComputedStyle(document.querySelector('.feeder-actions .btn-primary'));
      return { background: style.backgroundColor, color: style.color, opacity: style.opacity, cursor: style.cursor };`);
    assert.deepEqual(disabledLook, { background: "rgb(23, 108, 66)", color: "rgb(255, 255, 255)", opacity: "0.5", cursor: "not-allowed" });
    await screenshotAtSizes(session, "11-feeder-disabled");

    // The schedule belongs to the preset just applied; open it with the keyboard.
    await keys(await element("xpath", "//button[normalize-space()='Manage Schedule']"), ENTER);
    await session.waitFor("return !!document.querySelector('[aria-label=\"Feeding schedule selection\"]');", 10_000);
    assert.equal(
      await session.execute("return [...document.querySelectorAll('[aria-label=\"Feeding schedule selection\"] p')][0]?.textContent;"),
      "Active Preset · Trout & Watercress",
    );
    await keys(await element("xpath", "//button[normalize-space()='2× Daily']"), ENTER);
    await session.waitFor("return !!document.querySelector('[aria-label=\"Feeding schedule selection\"] ol li');", 10_000);
    await keys(await element("xpath", "//label[contains(., 'Enable after saving')]/input"), " ");
    await screenshotAtSizes(session, "11-feeder-schedule");
    await keys(await element("xpath", "//button[normalize-space()='Save Selection']"), ENTER);
    await session.waitFor("return [...document.querySelectorAll('[role=status]')].some((p) => p.textContent === 'Schedule saved');", 30_000);
    assert.deepEqual(
      (({ presetId, frequency, enabled }) => ({ presetId, frequency, enabled }))(site.controller.feeder.presetSchedule),
      { presetId: "trout-watercress", frequency: 2, enabled: true },
    );
    await session.waitFor("return document.querySelector('.feeder-status-grid small')?.textContent === 'Asia/Manila';", 30_000);

    // Feed a typed amount: one confirmation, one feed with one idempotency key.
    // Typed over, never erased first: a field left empty takes the default again at the next poll.
    assert.equal(await typeOver("input[type=number]", "2"), "2");
    await session.waitFor("return document.querySelector('.feeder-estimate')?.textContent === 'Estimated 2 g';", 30_000);
    await session.waitFor("return !document.querySelector('.feeder-actions .btn-primary').disabled;", 10_000);
    await assertPrimaryHover(session, ".feeder-actions .btn-primary");
    await keys(await element("xpath", "//button[normalize-space()='Feed Now']"), ENTER);
    assert.equal(await alertText(), "Feed an estimated 2 g using 80 STEP pulses?");
    await session.call("POST", "/alert/accept", {});
    await session.waitFor("return [...document.querySelectorAll('[role=status]')].some((p) => p.textContent.startsWith('Last feed completed'));", 60_000);
    const feeds = requests("POST", /^\/api\/v1\/feeder\/feed-now$/);
    assert.equal(feeds.length, 1);
    assert.deepEqual(JSON.parse(feeds[0].body), { grams: 2, expectedRevision: 7 });
    const key = feeds[0].headers["idempotency-key"];
    assert.match(key, /^[0-9a-f-]{36}$/);
    // The receipt was read back by that same key, never sent again under another.
    assert.ok(requests("GET", /^\/api\/v1\/feeder\/requests\//).every((entry) => entry.path.endsWith(key)));
    await screenshotAtSizes(session, "11-feeder-fed");
  });
});
