// What every end-to-end suite does with the console: start the real program
// at a controller site of its own, wait until its page can talk to the host,
// and find, type into and press elements as an operator would.
import { WebDriverSession } from "../host/webdriver.mjs";
import { startControllerSite } from "./site.mjs";

export const PAGE_READY = "return document.readyState === 'complete' && !!window.kestrelvaneHost;";
/** Scripts for `session.waitFor`: the pairing screen, no startup overlay, the shell online. */
export const PAIRING_SHOWN = "return !!document.querySelector('main.desktop-pairing');";
export const STARTUP_GONE = "return !document.querySelector('.kv-startup');";
export const SHELL_ONLINE = "return document.querySelector('.od-status-label')?.textContent === 'SYSTEM ONLINE';";

/**
 * Starts the site (with `siteOptions` for its simulated controller) and the
 * console in it (with `env` added to the program's environment).
 */
export async function openConsoleAtSite({ siteOptions, env } = {}) {
  const site = await startControllerSite(siteOptions);
  let session;
  try {
    session = await WebDriverSession.startProgram(env);
    await session.waitFor(PAGE_READY, 60_000);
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
  return { element, typeInto, clickButton };
}
