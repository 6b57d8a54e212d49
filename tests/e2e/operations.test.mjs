// The Operations area as an operator works it at a site: acknowledging an
// alert, exporting sensor history to a CSV file that really lands in the
// Downloads folder, and reading the rules, history and emergency status.
// Same site, program and keyring set-up as console.test.mjs.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { assertPrimaryHover, closeConsoleAtSite, openConsoleAtSite, pageActions, pairAtKiosk } from "./console.mjs";
import { readKeyring, SITE_ORIGINS } from "./site.mjs";
import { screenshotAtSizes } from "./screenshots.mjs";
import { assertDocumentFitsWindow, assertFillViewHeadingWhole, assertReadableControl, boxes } from "./layout.mjs";

let site;
let session;
// The operator's Downloads folder for this run.
const downloads = mkdtempSync(join(tmpdir(), "kv-downloads-"));

before(async () => {
  ({ site, session } = await openConsoleAtSite({ env: { XDG_DOWNLOAD_DIR: downloads } }));
});

after(async () => {
  try {
    await closeConsoleAtSite({ site, session });
  } finally {
    rmSync(downloads, { recursive: true, force: true });
  }
});

const { element, clickButton } = pageActions(() => session);

// Presses Enter on an element as a keyboard user would, after giving it focus.
async function pressEnterOn(xpath) {
  const id = await element("xpath", xpath);
  await session.call("POST", `/element/${id}/value`, { text: "\uE007" });
}

async function openOperationsPage(path) {
  if ((await session.execute("return location.pathname;")) !== "/operations" && path !== "/operations") {
    await session.click('.od-nav a[href="/operations"]');
    await session.waitFor("return location.pathname === '/operations';", 20_000);
  }
  await session.waitFor(`return !!document.querySelector('a[href="${path}"]');`, 20_000);
  await session.click(`a[href="${path}"]`);
  await session.waitFor(`return location.pathname === ${JSON.stringify(path)};`, 20_000);
}

/**
 * Asserts that the page navigator in `panel` reads as one row: its status
 * text at the left, its two buttons side by side at the right, both ends
 * clear of the panel's border.
 */
async function assertPageNavigator(panel) {
  const nav = `${panel} [role="group"][aria-label="Page navigation"]`;
  const [box, previous, status, next] = await boxes(session, [panel, `${nav} button:first-of-type`, `${nav} [role="status"]`, `${nav} button:last-of-type`]);
  const what = JSON.stringify({ panel: box, previous, status, next });
  assert.ok(next.left - previous.right <= 12, `the two buttons are together: ${what}`);
  assert.ok(status.right <= previous.left, `the status text is at their left: ${what}`);
  assert.ok(box.right - next.right >= 8 && box.right - next.right <= 24, `Next page stands at the right, clear of the border: ${what}`);
  assert.ok(status.left - box.left >= 8 && status.left - box.left <= 24, `the status text starts at the left, clear of the border: ${what}`);
}

/** GET of a controller path with the console's own session, as bytes. */
async function fetchFromController(path) {
  const stored = JSON.parse(await readKeyring("trusted-device-session"));
  const token = stored.accessToken ?? stored.session?.accessToken;
  assert.ok(token, "the console's session holds an access token");
  const url = new URL(path, SITE_ORIGINS.accessPoint8443);
  return new Promise((resolve, reject) => {
    const req = request(url, { ca: site.caCertPem, headers: { Authorization: `Bearer ${token}`, Accept: "text/csv" } }, (res) => {
      const chunks = [];
      res.on("data", (chunk) => chunks.push(chunk));
      res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
      res.on("error", reject);
    });
    req.on("error", reject);
    req.end();
  });
}

describe("operations", () => {
  test("pairs with the kiosk's PIN", async () => {
    await pairAtKiosk(session, site);
  });

  test("acknowledging an alert takes it off the list of alerts waiting for the operator", async () => {
    await openOperationsPage("/alerts");
    const storageAlert = "Storage tank water is below its refill mark.";
    const row = `//article[.//h3[normalize-space()='${storageAlert}']]`;
    await session.waitFor(`return !!document.evaluate(${JSON.stringify(`${row}//button[normalize-space()='Acknowledge']`)}, document, null, 9, null).singleNodeValue;`, 30_000);
    const waiting = () =>
      session.execute(
        "return [...document.querySelectorAll('.recent-alerts-panel article')].filter((a) => a.querySelector('button')).map((a) => a.querySelector('h3').textContent);",
      );
    const before = await waiting();
    assert.ok(before.includes(storageAlert), JSON.stringify(before));
    // Every severity is listed; the connectivity alerts are not.
    const severities = await session.execute(
      "return [...document.querySelectorAll('.recent-alerts-panel article .tag')].map((t) => t.textContent);",
    );
    assert.deepEqual(new Set(severities), new Set(["INFO", "WARNING", "CRITICAL", "EMERGENCY"]));
    // Alert messages are the controller's texts and shown as they stand.
    assert.equal(await session.execute("return getComputedStyle(document.querySelector('.recent-alerts-panel article h3')).textTransform;"), "none");
    const listed = await session.execute("return document.querySelector('.recent-alerts-panel').textContent;");
    assert.ok(!listed.includes("heartbeat") && !listed.includes("Turbidity probe link"), listed);
    await screenshotAtSizes(session, "ops-alerts");

    // By keyboard: Enter on the row's own button.
    await pressEnterOn(`${row}//button[normalize-space()='Acknowledge']`);
    await session.waitFor(
      `return document.evaluate(${JSON.stringify(`${row}//span[@class='muted']`)}, document, null, 9, null).singleNodeValue?.textContent === 'acknowledged';`,
      30_000,
    );
    const after = await waiting();
    assert.deepEqual(after, before.filter((message) => message !== storageAlert));
    const acknowledged = site.controller.state.alerts.find((alert) => alert.message === storageAlert);
    assert.equal(acknowledged.state, "acknowledged");
    await screenshotAtSizes(session, "ops-alerts-acknowledged");
  });

  test("the alert count stays clear of its word as it gains a digit while the screen is open", async () => {
    const summary = ".alert-summary strong";
    const shown = () => session.execute(`return document.querySelector(${JSON.stringify(summary)})?.textContent;`);
    const before = Number(await shown());
    assert.ok(before < 10, `a one-digit count to start from: ${before}`);
    for (let count = before; count < 10; count += 1) site.controller.realtime.raiseAlert({ message: `Tank temperature above its target band (${count}).` });
    await session.waitFor(`return document.querySelector(${JSON.stringify(summary)})?.textContent === "10";`, 60_000);
    const clear = async () => {
      const [number, word] = await boxes(session, [summary, ".alert-summary span"], { text: true });
      assert.ok(number.right <= word.left, `the number ends before ACTIVE begins: ${JSON.stringify({ number, word })}`);
    };
    await clear();
    await screenshotAtSizes(session, "ops-alerts-grown", { check: clear });
  });

  test("a sensor history export is saved to the Downloads folder, byte for byte, next to a file of the same name", async () => {
    await openOperationsPage("/exports");
    // A file already there under the name the controller will give.
    const today = new Date(Date.now() - 7 * 86_400_000).toISOString().slice(0, 10);
    const existingName = `kestrelvane-sensors-${today}.csv`;
    writeFileSync(join(downloads, existingName), "keep me\n");

    await session.waitFor("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Create CSV export' && !b.disabled);", 30_000);
    await assertPrimaryHover(session, ".export-config-panel button.primary");
    await clickButton("Create CSV export");
    await session.waitFor("return document.querySelectorAll('.export-job').length === 1;", 30_000);
    const jobId = await session.execute("return document.querySelector('.export-job small').textContent.split(' · ').pop();");
    // The list polls while the job runs; the button enables once it completed.
    await session.waitFor(
      `return document.querySelector('.export-job-actions [role=status]')?.textContent === 'COMPLETED' &&
         !document.querySelector('button[aria-label="Download CSV ${jobId}"]').disabled;`,
      60_000,
    );
    await session.click(`button[aria-label="Download CSV ${jobId}"]`);
    await session.waitFor("return !!document.querySelector('.export-job-saved');", 60_000);
    const saved = await session.execute("return document.querySelector('.export-job-saved').textContent;");
    const job = site.controller.state.exports.find((j) => j.jobId === jobId);
    const expectedName = `kestrelvane-sensors-${job.rangeStart.slice(0, 10)}.csv`;
    const savedName = expectedName === existingName ? `kestrelvane-sensors-${today} (1).csv` : expectedName;
    assert.equal(saved, `Saved to ${join(downloads, savedName)}`);

    const served = await fetchFromController(`/api/v1/exports/${jobId}/download`);
    assert.equal(served.status, 200);
    const onDisk = readFileSync(join(downloads, savedName));
    assert.ok(onDisk.length > 100, `${onDisk.length} bytes`);
    assert.ok(onDisk.equals(served.body), "the saved file holds exactly the bytes the controller served");
    assert.equal(readFileSync(join(downloads, existingName), "utf8"), "keep me\n", "the older file is untouched");
    // Nothing else was written, and nothing outside the folder.
    assert.deepEqual(new Set(readdirSync(downloads)), new Set([existingName, savedName]));
    // The file name is the console's own text and shown as it stands.
    assert.equal(await session.execute("return getComputedStyle(document.querySelector('.export-job h3')).textTransform;"), "none");
    // Copy at the left, the status word over its button at the right, the notices under both.
    const rowLayout = async () => {
      const [row, copy, actions, status, button] = await boxes(session, [
        ".export-job",
        ".export-job-copy",
        ".export-job-actions",
        ".export-job-actions [role=status]",
        `button[aria-label="Download CSV ${jobId}"]`,
      ]);
      const notices = await session.execute(
        "return [...document.querySelectorAll('.export-job > :not(.export-job-copy):not(.export-job-actions)')].map((n) => n.getBoundingClientRect().top);",
      );
      const what = JSON.stringify({ row, copy, actions, status, button, notices });
      assert.ok(copy.left - row.left <= 16, `copy at the left: ${what}`);
      assert.ok(row.right - button.right <= 16, `Download CSV at the right: ${what}`);
      assert.ok(Math.abs(status.right - button.right) <= 1 && status.bottom <= button.top, `the status word over the button: ${what}`);
      assert.ok(notices.length >= 2, `the handed and saved notices: ${what}`);
      for (const top of notices) assert.ok(top >= actions.bottom && top >= copy.bottom, `notices under the copy and actions: ${what}`);
      await assertPageNavigator(".export-jobs-panel");
      for (const child of [1, 2]) await assertReadableControl(session, `.export-config-panel .history-filters label:nth-child(${child}) select`);
    };
    await rowLayout();
    await screenshotAtSizes(session, "ops-exports-saved", { check: rowLayout });
  });

  test("a download of anything but a file the page made is refused, and nothing is written", async () => {
    const before = readdirSync(downloads).sort();
    // A link to one of the console's own pages, marked for download.
    // Wrapped: a bare "error" member would read as a WebDriver error.
    const { report } = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const stop = window.kestrelvaneHost.onDownload((report) => { stop(); done({ report }); });
       const link = document.createElement("a");
       link.href = "/index.html";
       link.download = "../../escape.csv";
       document.body.appendChild(link);
       link.click();
       link.remove();`,
    );
    assert.deepEqual(report, {
      uri: "kestrelvane://localhost/index.html",
      status: "failed",
      error: "Only files the console made itself are saved.",
    });
    assert.deepEqual(readdirSync(downloads).sort(), before);
    assert.equal(await session.execute("return location.origin;"), "kestrelvane://localhost");
  });

  test("a file the page opens in place is saved, never shown instead of the console", async () => {
    const { report } = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const url = URL.createObjectURL(new Blob(["<h1>not the console</h1>"], { type: "text/html" }));
       const stop = window.kestrelvaneHost.onDownload((report) => {
         if (report.uri !== url) return;
         stop();
         done({ report: { ...report, uri: "the page's object" } });
       });
       location.assign(url);`,
    );
    assert.equal(report.status, "saved", JSON.stringify(report));
    assert.ok(report.path.startsWith(downloads + "/"), report.path);
    assert.equal(readFileSync(report.path, "utf8"), "<h1>not the console</h1>");
    assert.equal(await session.execute("return location.origin;"), "kestrelvane://localhost");
    assert.ok(await session.execute("return !!document.querySelector('.od-nav');"), "the console is still shown");
  });

  test("rules, data and logs, and emergency status read well at both sizes", async () => {
    await session.click('.od-nav a[href="/rules"]');
    await session.waitFor("return document.querySelectorAll('.od-rule-row').length >= 5;", 30_000);
    const conditions = await session.execute(
      "return [...document.querySelectorAll('.od-rule-row dd')].map((d) => d.textContent);",
    );
    assert.ok(conditions.includes("dissolved_oxygen < 5 and Scheduled 20:00–06:00 or dissolved_oxygen <= 3.5"), JSON.stringify(conditions));
    assert.ok(!conditions.includes("Trigger summary unavailable"), JSON.stringify(conditions));
    // The rules scroll in their own panel; the page around them stays put.
    await screenshotAtSizes(session, "ops-rules", {
      check: async ({ width }) => {
        await assertDocumentFitsWindow(session, `rules at ${width}`);
        const body = await session.execute(
          "const body = document.querySelector('.od-view-body'); return { overflowY: getComputedStyle(body).overflowY, scrollHeight: body.scrollHeight, clientHeight: body.clientHeight };",
        );
        assert.equal(body.overflowY, "auto", JSON.stringify(body));
        if (width === 1280) assert.ok(body.scrollHeight > body.clientHeight, `the rules overflow their panel at 1280x800: ${JSON.stringify(body)}`);
        await assertFillViewHeadingWhole(session, `rules at ${width}`);
      },
    });

    await openOperationsPage("/history");
    await session.waitFor("return !!document.querySelector('table tbody tr');", 60_000);
    const filters = await session.execute("return document.querySelectorAll('.history-filters select').length;");
    assert.equal(filters, 3, "category, sensor and time range");
    const historyLook = async () => {
      for (let child = 1; child <= filters; child += 1) await assertReadableControl(session, `.history-filters label:nth-child(${child}) select`);
      await assertPageNavigator(".history-records-panel");
    };
    await screenshotAtSizes(session, "ops-data-and-logs", { check: historyLook });
    await screenshotAtSizes(session, "ops-data-and-logs-pages", { show: '.history-records-panel [aria-label="Page navigation"]' });

    await openOperationsPage("/emergency");
    await session.waitFor("return !!document.querySelector('.od-emergency-summary dd') && !document.body.textContent.includes('Loading safety state');", 60_000);
    await screenshotAtSizes(session, "ops-emergency-status");
  });
});
