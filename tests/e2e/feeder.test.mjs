// Feeding from the dashboard at a controller site: the real program against
// the simulated controller, inside the network namespace that
// tests/support/with-controller-site made for this process. A feed is
// physical and cannot be undone, so the controller must receive exactly one
// feed, with one idempotency key, for each confirmed press: also when the
// first answer comes too late for the console and after a page reload. A
// feed the controller never ran holds the feeder only while its request may
// still be on its way; then the Feeder screen's Stop Motor clears it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeConsoleAtSite, openConsoleAtSite, pageActions, pairAtKiosk, SHELL_ONLINE, STARTUP_GONE } from "./console.mjs";
import { capture, screenshotAtSizes, setDisplaySize } from "./screenshots.mjs";
import { assertOneRightRule } from "./layout.mjs";

let site;
let session;

before(async () => {
  ({ site, session } = await openConsoleAtSite());
});

after(() => closeConsoleAtSite({ site, session }));

// Replaces the amount by selecting it all and typing over it, so no status
// answer, however late, fills the default back in between the keys.
const { typeOver } = pageActions(() => session);

const FEED_PATH = "/api/v1/feeder/feed-now";
const shellOnline = SHELL_ONLINE;
const startupGone = STARTUP_GONE;
const feedButton = "document.querySelector('.od-feeder-action')";
const feedReady = `return ${feedButton}?.textContent === 'FEED NOW' && ${feedButton}.disabled === false;`;
const errorLine = "return document.querySelector('.od-feeder-feedback.is-error')?.textContent ?? null;";
const statusLine = "return document.querySelector('.od-feeder-feedback:not(.is-error)')?.textContent ?? null;";

// The Feeder screen's controls and lines.
const screenFeed = ".feeder-dedicated .feeder-actions .btn-primary";
const stopMotor = ".feeder-dedicated .feeder-actions .btn:not(.btn-primary)";
const amount = ".feeder-dedicated input[type=number]";
const enabled = (selector) => `return document.querySelector(${JSON.stringify(selector)})?.disabled === false;`;
const alertText = "return document.querySelector('.feeder-dedicated [role=alert]')?.textContent ?? null;";
const statusShows = (text) =>
  `return [...document.querySelectorAll('.feeder-dedicated [role=status]')].some((line) => line.textContent === ${JSON.stringify(text)});`;
const STORED = "kestrelvane.pending-pulse-feed.v2";
const UNKNOWN = "Feed outcome unknown. Checking the original request.";
const NO_RECORD_YET = "The controller has no record of this feeding request yet";
const statusStartsWith = (text) =>
  `return [...document.querySelectorAll('.feeder-dedicated [role=status]')].some((line) => line.textContent.startsWith(${JSON.stringify(text)}));`;
/** The stored feed's record as the page has it. */
const stored = () => session.execute(`return localStorage.getItem(${JSON.stringify(STORED)});`);

async function openFeederScreen() {
  await session.click('.od-nav a[href="/feeder"]');
  await session.waitFor("return document.querySelector('.feeder-status-grid strong')?.textContent === 'Ready';", 30_000);
}

/** Feed-now requests the controller has received, as its own log has them. */
function feedPosts() {
  return site.controller.log.filter((entry) => entry.method === "POST" && entry.path === FEED_PATH);
}

/** Waits until the controller has answered `count` more feeder status polls than now. */
async function morePolls(count) {
  const isPoll = (entry) => entry.path === "/api/v1/feeder/status";
  const start = site.controller.log.filter(isPoll).length;
  const deadline = Date.now() + 60_000;
  while (site.controller.log.filter(isPoll).length < start + count) {
    if (Date.now() > deadline) throw new Error("the dashboard stopped polling the feeder");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Types an amount, waits for its preview, presses FEED NOW and answers the confirmation. */
async function feed(grams) {
  assert.equal(await typeOver(".od-feeder-amount input", String(grams)), String(grams));
  await session.waitFor(feedReady, 20_000);
  await session.click(".od-feeder-action");
  const prompt = await session.call("GET", "/alert/text");
  await session.call("POST", "/alert/accept", {});
  return prompt;
}

describe("feeding from the dashboard", () => {
  test("pairs and shows the dashboard with its feeder ready", async () => {
    await pairAtKiosk(session, site);
    assert.equal(await session.execute("return location.pathname;"), "/");
    // The configured default fills the field at the first answer.
    await session.waitFor(`return document.querySelector('.od-feeder-amount input')?.value === '12.5';`, 30_000);
    await session.waitFor(feedReady, 20_000);
    await session.waitFor("return document.querySelectorAll('.od-sensor-grid article').length === 6;", 20_000);
    await screenshotAtSizes(session, "feeder-00-dashboard");
  });

  test("at 1280x800 nothing scrolls and every control is reached with the keyboard", async () => {
    await setDisplaySize(session, { width: 1280, height: 800 });
    const layout = await session.execute(`
      const root = document.scrollingElement;
      const over = [...document.querySelectorAll('.od-dashboard *')].filter((el) => {
        const style = getComputedStyle(el);
        return /(auto|scroll)/.test(style.overflowY) && el.scrollHeight > el.clientHeight + 1;
      }).map((el) => el.className);
      const box = document.querySelector('.od-dashboard').getBoundingClientRect();
      return { page: root.scrollHeight - root.clientHeight, wide: root.scrollWidth - root.clientWidth, over, bottom: box.bottom, height: innerHeight };`);
    assert.equal(layout.page, 0, JSON.stringify(layout));
    assert.equal(layout.wide, 0, JSON.stringify(layout));
    assert.deepEqual(layout.over, []);
    assert.ok(layout.bottom <= layout.height, JSON.stringify(layout));

    // Tab through the page from the top and note what takes the focus.
    await session.execute("document.activeElement?.blur(); window.scrollTo(0, 0);");
    const reached = new Set();
    for (let step = 0; step < 40; step += 1) {
      await session.call("POST", "/actions", {
        actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE004" }, { type: "keyUp", value: "\uE004" }] }],
      });
      const focused = await session.execute(`
        const el = document.activeElement;
        if (!el || !el.closest('.od-dashboard')) return null;
        return el.matches('input') ? 'amount' : (el.textContent ?? '').trim();`);
      if (focused) reached.add(focused);
    }
    // The camera panel has a link unless it shows the live picture ("Unlock Camera" while locked).
    const cameraLink = await session.execute("return document.querySelector('.od-camera-unavailable a')?.textContent ?? null;");
    for (const control of ["amount", "FEED NOW", "VIEW PRESETS", ...(cameraLink ? [cameraLink] : [])]) {
      assert.ok(reached.has(control), `${control} in ${JSON.stringify([...reached])}`);
    }
    await capture(session, "feeder-01-keyboard");
  });

  test("one press sends exactly one feed with one idempotency key", async () => {
    const prompt = await feed(2);
    assert.equal(prompt, "Feed an estimated 2 g using 80 STEP pulses?");
    await session.waitFor(feedReady, 30_000);
    const received = site.controller.feederTest.feedRequests;
    assert.equal(received.length, 1, JSON.stringify(received));
    assert.deepEqual(received[0].body, { grams: 2, expectedRevision: 7 });
    assert.match(received[0].key, /^[0-9a-f-]{36}$/);
    assert.equal(feedPosts().length, 1);
    assert.equal(await session.execute(errorLine), null);
  });

  test("an answer held past the console's time-out: still one feed, none resent, also after a reload", async () => {
    const hold = site.controller.feederTest.holdNextFeedAnswer();
    try {
      await feed(3);
      // The controller ran the feed; the console gives up on its answer and,
      // having asked after the stored request by its key, says what became of
      // the feed in place of the time-out, and only then offers FEED NOW again
      // (until its answer is given up on the button reads FEEDING…).
      await session.waitFor(`return (() => { ${statusLine} })() === 'Last feed completed · 3 g estimated';`, 60_000);
      assert.equal(await session.execute(errorLine), null);
      assert.equal(await session.execute(feedReady), true);
      await capture(session, "feeder-02-answer-late");
      const received = site.controller.feederTest.feedRequests;
      assert.equal(received.length, 2, JSON.stringify(received));
      const key = received[1].key;
      assert.notEqual(key, received[0].key);
      // The console asks after its feed by the same key instead of sending it again.
      assert.ok(
        site.controller.log.some((entry) => entry.method === "GET" && entry.path === `/api/v1/feeder/requests/${key}`),
        "the stored request was looked up by its key",
      );

      await session.execute("location.reload();");
      await session.waitFor(shellOnline, 60_000);
      await session.waitFor(startupGone, 60_000);
      await session.waitFor(feedReady, 30_000);
      await morePolls(2);
      assert.equal(site.controller.feederTest.feedRequests.length, 2);
    } finally {
      hold.release();
    }
    // The late answer reaches a page that no longer waits for it.
    await morePolls(2);
    const received = site.controller.feederTest.feedRequests;
    assert.equal(received.length, 2, JSON.stringify(received));
    assert.equal(new Set(received.map((request) => request.key)).size, 2);
    assert.equal(feedPosts().length, 2);
    await screenshotAtSizes(session, "feeder-03-after-reload");
  });
});

describe("a feed the controller never ran, stopped on the Feeder screen", () => {
  const alertIs = (text) => `return (() => { ${alertText} })() === ${JSON.stringify(text)};`;
  const CLEARABLE = `${UNKNOWN} Press Stop Motor to clear the request.`;
  const CLEARED = "The controller has no record of the earlier feeding request; it was cleared. Check the feeder before feeding again.";

  /** Feeds `grams` from the Feeder screen with the controller's feed-now answer replaced by `fault`; returns the stored request. */
  async function feedThatNeverRan(grams, fault) {
    assert.equal(await typeOver(amount, String(grams)), String(grams));
    await session.waitFor(enabled(screenFeed), 20_000);
    const fedBefore = site.controller.feederTest.feedRequests.length;
    await site.controller.inject(`POST ${FEED_PATH}`, { ...fault, times: 1 });
    await session.click(screenFeed);
    await session.call("POST", "/alert/accept", {});
    // Nothing proves the motor did not run: the request stays stored and its outcome open.
    await session.waitFor(
      statusStartsWith(UNKNOWN),
      60_000,
    );
    await session.waitFor(enabled(stopMotor), 10_000);
    const unsent = JSON.parse(await stored());
    assert.equal(unsent.grams, grams);
    assert.equal(unsent.transport, "native");
    assert.equal(site.controller.feederTest.feedRequests.length, fedBefore);
    return unsent;
  }

  /** Stop Motor clears the stored request with the notice, and the feeder opens again. */
  async function stopClears() {
    await session.click(stopMotor);
    await session.waitFor(alertIs(CLEARED), 30_000);
    assert.equal(await stored(), null);
    await session.waitFor(enabled(amount), 10_000);
  }

  test("answered 503 before its feed logic ran: the request came whole, so the first Stop Motor clears it with a notice", async () => {
    await openFeederScreen();
    const unsent = await feedThatNeverRan(4, { status: 503, code: "SERVICE_UNAVAILABLE", detail: "Feeder service starting." });
    assert.equal(unsent.answered, true);
    await session.waitFor(statusShows(CLEARABLE), 30_000);
    await stopClears();
    await capture(session, "feeder-04-unknown-request-cleared");
  });

  test("its answer lost on the way: Stop Motor says from when it can clear it, the line says once it can, and Stop Motor then clears it with a notice within two minutes; a fresh feed goes through", async () => {
    // The controller holds the answer past the console's time-out and never
    // runs the feed: the console resets the connection, and the answer is lost.
    await openFeederScreen();
    const unsent = await feedThatNeverRan(5, { status: 503, code: "SERVICE_UNAVAILABLE", detail: "Feeder service starting.", delayMs: 30_000 });
    assert.equal(unsent.answered, false);

    // Stopped at once, the controller has no request by that key: the request
    // might still be on its way, so it is kept, and the operator is told from
    // when Stop Motor can clear it. (Pressed while the native transport still
    // works on the request, the stop says it is still being sent: pressed again.)
    let held = null;
    for (let attempt = 0; held === null; attempt += 1) {
      assert.ok(attempt < 30, `Stop Motor never said from when it can clear the request: ${await session.execute(alertText)}`);
      await session.waitFor(enabled(stopMotor), 30_000);
      await session.click(stopMotor);
      // The stop is over once Stop Motor is offered again with its result.
      await session.waitFor(
        `return document.querySelector(${JSON.stringify(stopMotor)}).disabled === false &&
           (() => { ${alertText} })()?.startsWith(${JSON.stringify(NO_RECORD_YET)}) === true;`,
        30_000,
      );
      const text = await session.execute(alertText);
      if (text.includes("Stop Motor can clear it from")) held = text;
      else await new Promise((resolve) => setTimeout(resolve, 1_000));
    }
    assert.match(held, /^The controller has no record of this feeding request yet\. Stop Motor can clear it from (.+)\.$/);
    assert.equal(await stored(), JSON.stringify(unsent));
    assert.equal(await session.execute(statusShows(UNKNOWN)), true);
    // The time it gives is within two minutes of the request's sending, on the PC's own clock.
    const afterSending = await session.execute(
      `const clock = /from (\\d{1,2}):(\\d{2}):(\\d{2})(?:\\s?([AP]M))?\\.$/.exec(arguments[0]);
       if (!clock) return null;
       let hours = Number(clock[1]) % (clock[4] ? 12 : 24);
       if (clock[4] === "PM") hours += 12;
       const sent = new Date(arguments[1]);
       const shown = hours * 3600 + Number(clock[2]) * 60 + Number(clock[3]);
       const sentAt = sent.getHours() * 3600 + sent.getMinutes() * 60 + sent.getSeconds() + sent.getMilliseconds() / 1000;
       return (shown - sentAt + 86400) % 86400;`,
      [held, unsent.requestedAt],
    );
    assert.ok(afterSending !== null && afterSending > 0 && afterSending <= 120, `${held} for a request sent at ${unsent.requestedAt}`);
    await screenshotAtSizes(session, "feeder-05-stop-held", {
      show: ".feeder-dedicated .feeder-actions",
      // The status grid's last column ends on the screen's own border: one rule there, not two.
      check: ({ width }) => assertOneRightRule(session, ".feeder-dedicated", ".feeder-status-grid > div", `Feeder screen at ${width}`),
    });

    // Once the request can no longer be on its way, the line says Stop Motor clears it.
    await session.waitFor(statusShows(CLEARABLE), 180_000);
    await screenshotAtSizes(session, "feeder-06-stop-clears", { show: ".feeder-dedicated .feeder-actions" });
    // The dashboard's card, which has no Stop Motor, says where to clear it.
    await session.click('.od-nav a[href="/"]');
    await session.waitFor(
      `return (() => { ${errorLine} })() === ${JSON.stringify(`${UNKNOWN} Stop Motor on the Feeder screen clears the request.`)};`,
      30_000,
    );
    await screenshotAtSizes(session, "feeder-07-dashboard-stop-clears");
    await session.click('.od-nav a[href="/feeder"]');
    await session.waitFor(statusShows(CLEARABLE), 30_000);
    await stopClears();
    const received = site.controller.feederTest.feedRequests;
    assert.ok(!received.some((request) => request.key === unsent.key), "the lost request never ran");

    // A fresh preview and feed, under a key of its own.
    assert.equal(await typeOver(amount, "1"), "1");
    await session.waitFor(enabled(screenFeed), 20_000);
    await session.click(screenFeed);
    assert.equal(await session.call("GET", "/alert/text"), "Feed an estimated 1 g using 40 STEP pulses?");
    await session.call("POST", "/alert/accept", {});
    await session.waitFor(statusShows("Last feed completed · 1 g estimated"), 30_000);
    const fed = site.controller.feederTest.feedRequests;
    assert.equal(fed.length, received.length + 1, JSON.stringify(fed));
    assert.deepEqual(fed.at(-1).body, { grams: 1, expectedRevision: 7 });
    assert.notEqual(fed.at(-1).key, unsent.key);
  });
});

describe("a feed the controller takes in late, the page reloaded with the PC's clock an hour ahead", () => {
  // Read by the automation build's clock script before the page's own scripts run.
  const CLOCK_OFFSET = "kestrelvane.automation.clock-offset-ms";
  const HOUR = 3_600_000;
  async function reloaded() {
    await session.waitFor(shellOnline, 60_000);
    await session.waitFor(startupGone, 60_000);
  }

  /** What the host's request clock says of `key`, asked from the page. */
  async function requestClock(key) {
    const clock = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.kestrelvaneHost.invoke("__kestrelvane_request_clock", { key: arguments[0] }).then(done, (error) => done({ error: String(error) }));`,
      [key],
    );
    assert.equal(clock.error, undefined, JSON.stringify(clock));
    return clock;
  }

  async function until(check, what, timeoutMs = 60_000) {
    const deadline = Date.now() + timeoutMs;
    while (!check()) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  test("Stop Motor keeps the request, Feed Now stays shut, and one feed reaches the controller", async (t) => {
    await openFeederScreen();
    assert.equal(await typeOver(amount, "2"), "2");
    await session.waitFor(enabled(screenFeed), 20_000);
    const fedBefore = site.controller.feederTest.feedRequests.length;
    const postsBefore = feedPosts().length;
    // The controller receives the request whole but takes it in only when
    // the test says: until then it knows nothing of its key.
    const hold = site.controller.feederTest.holdNextFeedRequest();
    let sent;
    let keptByStop = false;
    try {
      await session.click(screenFeed);
      await session.call("POST", "/alert/accept", {});
      await until(() => feedPosts().length === postsBefore + 1, "the feed-now request");
      sent = JSON.parse(await stored());
      await requestClock(sent.key);
      assert.equal(sent.transport, "native");
      assert.equal(typeof sent.sinceBootMs, "number");

      // The PC's clock is put an hour forward and the page reloads.
      await session.execute(`localStorage.setItem(${JSON.stringify(CLOCK_OFFSET)}, "${HOUR}"); location.reload();`);
      await reloaded();
      const ahead = (await session.execute("return Date.now();")) - Date.now();
      assert.ok(ahead > HOUR - 60_000 && ahead < HOUR + 60_000, `the page's clock stands ${ahead} ms ahead`);
      assert.equal(await session.execute("return location.pathname;"), "/feeder");
      await session.waitFor(
        statusStartsWith(UNKNOWN),
        60_000,
      );
      await session.waitFor(enabled(stopMotor), 30_000);
      await session.click(stopMotor);
      await session.waitFor(
        `return document.querySelector(${JSON.stringify(stopMotor)}).disabled === false && (() => { ${alertText} })() !== null;`,
        30_000,
      );
      const answered = await session.execute(alertText);
      // How long the request had stood when the stop was decided: at most
      // what the host's clock since boot says now, counted from when the
      // host was first asked about its key (by the page before sending, or
      // by this test once it saw the request arrive).
      const clock = await requestClock(sent.key);
      const age = clock.now - clock.noted;
      if (clock.running || age < 60_000) {
        // The request may still be taken in: the stop keeps it, and no feed can be sent.
        assert.ok(answered.startsWith(NO_RECORD_YET), answered);
        assert.equal(await stored(), JSON.stringify(sent));
        assert.equal(await session.execute(enabled(screenFeed)), false);
        keptByStop = true;
        await capture(session, "feeder-08-reloaded-clock-ahead");
      } else {
        t.diagnostic(`the stop came ${age} ms after the sending, past the request's hold: "${answered}"`);
      }
    } finally {
      hold.release();
    }
    // The controller takes the request in and feeds: the console finds it by its key.
    await until(() => site.controller.feederTest.feedRequests.length === fedBefore + 1, "the held feed to run");
    assert.equal(site.controller.feederTest.feedRequests.at(-1).key, sent.key);
    if (keptByStop) await session.waitFor(statusShows("Last feed completed · 2 g estimated"), 60_000);
    assert.equal(feedPosts().length, postsBefore + 1);
    assert.equal(site.controller.feederTest.feedRequests.length, fedBefore + 1);

    // The clock set right again.
    await session.execute(`localStorage.removeItem(${JSON.stringify(CLOCK_OFFSET)}); location.reload();`);
    await reloaded();
    assert.ok(Math.abs((await session.execute("return Date.now();")) - Date.now()) < 60_000);
  });
});
