// What every end-to-end suite does with the console: start the real program
// at a controller site of its own and wait for its page (as long as a start
// takes on a busy machine, as the host tests wait), pair it with the PIN the
// site's kiosk shows, and find, type into and press elements as an operator
// would.
import assert from "node:assert/strict";
import { WebDriverSession } from "../host/webdriver.mjs";
import { SITE_ORIGINS, startControllerSite } from "./site.mjs";

/** Scripts for `session.waitFor`: the pairing screen, no startup overlay, the shell online. */
export const PAIRING_SHOWN = "return !!document.querySelector('main.desktop-pairing');";
export const STARTUP_GONE = "return !document.querySelector('.kv-startup');";
export const SHELL_ONLINE = "return document.querySelector('.od-status-label')?.textContent === 'SYSTEM ONLINE';";
/** The dashboard drawn at its address, its tab (and only it) marked in the sidebar. */
export const DASHBOARD_SHOWN = `return location.pathname === '/' && !!document.querySelector('.od-dashboard') &&
  [...document.querySelectorAll('.od-nav a.active')].map((a) => a.getAttribute('href')).join() === '/';`;

/**
 * Starts the site (with `siteOptions` for its simulated controller) and the
 * console in it (with `env` added to the program's environment).
 */
export async function openConsoleAtSite({ siteOptions, env } = {}) {
  const site = await startControllerSite(siteOptions);
  let session;
  try {
    session = await WebDriverSession.startProgram(env);
    return { site, session };
  } catch (error) {
    await closeConsoleAtSite({ site, session });
    throw error;
  }
}

/** Ends the console's session, then the site, whatever the first does. */
export async function closeConsoleAtSite({ site, session }) {
  try {
    await session?.close();
  } finally {
    await site?.close();
  }
}

/** Element actions on the session that `current()` returns when they run. */
export function pageActions(current) {
  async function element(using, value) {
    const found = await current().call("POST", "/element", { using, value });
    return Object.values(found)[0];
  }
  /** Clears the field and types `text` into it; answers the field's value. */
  async function typeInto(cssSelector, text) {
    const session = current();
    const id = await element("css selector", cssSelector);
    await session.call("POST", `/element/${id}/clear`, {});
    await session.call("POST", `/element/${id}/value`, { text });
    return session.execute(`return document.querySelector(${JSON.stringify(cssSelector)}).value;`);
  }
  async function clickButton(label) {
    const id = await element("xpath", `//button[normalize-space()='${label}']`);
    await current().call("POST", `/element/${id}/click`, {});
  }
  /** Presses keys in order, each down then up, `held` kept down around them all. */
  async function pressKeys(keys, held = null) {
    const press = keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
    const actions = held ? [{ type: "keyDown", value: held }, ...press, { type: "keyUp", value: held }] : press;
    await current().call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }
  /**
   * Replaces a field's text as an operator would, by selecting it all and
   * typing over it; answers the field's value. The field is never empty in
   * between, so a screen that fills an empty field with a default (the
   * feeder's amount, at every status answer) cannot put it back between keys.
   */
  async function typeOver(cssSelector, text) {
    const id = await element("css selector", cssSelector);
    await current().call("POST", `/element/${id}/click`, {});
    await pressKeys(["a"], CONTROL);
    await pressKeys([...text]);
    return current().execute(`return document.querySelector(${JSON.stringify(cssSelector)}).value;`);
  }
  return { element, typeInto, clickButton, pressKeys, typeOver };
}

const CONTROL = "\uE009";

/**
 * Pairs the console as an operator does at first start: once the pairing
 * screen shows and the start-up overlay has gone, types the controller's
 * address (none with `controller: null`: the console found it by itself) and
 * the PIN the site's kiosk shows, presses Pair device and waits for SYSTEM
 * ONLINE. `filled` runs before the press, with the values the fields read
 * once typed into; `timeoutMs` bounds each wait.
 */
export async function pairAtKiosk(session, site, { controller = SITE_ORIGINS.accessPoint8443, filled, timeoutMs = 60_000 } = {}) {
  const { typeInto, clickButton } = pageActions(() => session);
  await session.waitFor(PAIRING_SHOWN, timeoutMs);
  await session.waitFor(STARTUP_GONE, timeoutMs);
  const typed = { controller: controller === null ? null : await typeInto("#dp-controller", controller) };
  typed.pin = await typeInto("#dp-pin", site.pin);
  await filled?.(typed);
  await clickButton("Pair device");
  await session.waitFor(SHELL_ONLINE, timeoutMs);
}

/**
 * The background and text colours of the element `selector` names, once at
 * rest and once with the pointer over it, each read after every transition
 * has run its course: { idle: [background, text], hovered: [background, text] }.
 * The pointer goes back to the page's corner afterwards.
 */
export async function hoverColours(session, selector) {
  const settled = `
    const done = arguments[arguments.length - 1];
    const element = document.querySelector(arguments[0]);
    Promise.all(element.getAnimations().map((animation) => animation.finished)).then(() => {
      const style = getComputedStyle(element);
      done([style.backgroundColor, style.color]);
    });`;
  const pointer = (actions) =>
    session.call("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
  await pointer([{ type: "pointerMove", origin: "viewport", x: 0, y: 0 }]);
  const idle = await session.executeAsync(settled, [selector]);
  const target = await session.call("POST", "/element", { using: "css selector", value: selector });
  await pointer([{ type: "pointerMove", origin: target, x: 0, y: 0 }]);
  await session.waitFor(`return document.querySelector(${JSON.stringify(selector)}).matches(":hover");`, 10_000);
  const hovered = await session.executeAsync(settled, [selector]);
  await pointer([{ type: "pointerMove", origin: "viewport", x: 0, y: 0 }]);
  return { idle, hovered };
}

/** Asserts that a primary button keeps its fill under the pointer, its label readable on it. */
export async function assertPrimaryHover(session, selector) {
  const { idle, hovered } = await hoverColours(session, selector);
  assert.deepEqual(hovered, idle, `${selector} under the pointer`);
  assert.notEqual(hovered[0], hovered[1], `${selector}: label and fill differ`);
}
