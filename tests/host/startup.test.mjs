// Drives the real program's page under Xvfb: the startup overlay, the view
// that appears beneath it, and the content-security policy as this engine
// applies it to the page's own connections (run through
// tests/support/with-display).
import { createServer } from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { sharedProgram } from "./webdriver.mjs";

const outputDir = process.env.KV_TEST_OUTPUT_DIR ?? join(tmpdir(), "kestrelvane-test-output");
// Ready once the page draws its first screen, the start-up overlay's or the
// pairing screen: the first case watches the overlay from its start.
const program = sharedProgram({ ready: "return !!document.querySelector('.kv-startup .kv-startup-identity, main.desktop-pairing');" });
let session;

async function screenshot(name) {
  mkdirSync(outputDir, { recursive: true });
  const path = join(outputDir, name);
  writeFileSync(path, await session.screenshot());
  return path;
}

const overlayState = `
  const overlay = document.querySelector(".kv-startup");
  const video = document.querySelector("video.kv-startup-reference");
  return {
    overlay: !!overlay,
    content: overlay ? overlay.childElementCount : 0,
    exiting: overlay ? overlay.dataset.startupExiting : null,
    logo: !!document.querySelector(".kv-startup-logo"),
    videoPlaying: !!video && !video.paused && video.currentTime > 0,
    pairing: !!document.querySelector("main.desktop-pairing"),
  };`;

beforeEach(async () => {
  session = await program.session();
});

after(() => program.close());

test("the startup animation plays once per process and gives way to the pairing screen", async () => {
  // Generous bounds: a busy machine may be slow to draw each step.
  await session.waitFor("return !!document.querySelector('.kv-startup .kv-startup-identity');", 60_000);
  const shownAt = Date.now();

  // The console boots beneath the overlay, which lets input through.
  await session.waitFor("return !!document.querySelector('main.desktop-pairing');", 60_000);
  assert.equal(await session.execute("return getComputedStyle(document.querySelector('.kv-startup')).pointerEvents;"), "none");

  // The content becomes the playing video or, failing that, the logo.
  await session.waitFor(`${overlayState.replace("return {", "const state = {")} return state.videoPlaying || state.logo;`, 60_000);
  await screenshot("startup-animation.png");

  // The logo's parts are moved by the page at its own frame rate, never run
  // on the engine's clock (which would have it draw every display frame).
  const logoAnimations = await session.execute(`
    const logo = document.querySelector(".kv-startup .kv-startup-logo");
    return logo ? logo.getAnimations({ subtree: true }).map((animation) => animation.playState) : null;`);
  if (logoAnimations !== null) assert.deepEqual(logoAnimations, Array(5).fill("paused"));

  // Hold, fade and removal take well under 12 s after it first shows.
  await session.waitFor("return !document.querySelector('.kv-startup');", 12_000);
  const elapsed = Date.now() - shownAt;
  assert.ok(elapsed >= 5000, `the overlay stayed ${elapsed} ms`);

  const front = await session.execute(`
    const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    return !!hit && !!hit.closest("main.desktop-pairing");`);
  assert.equal(front, true, "the pairing screen is in front once the overlay is gone");
  assert.equal(
    await session.execute("return document.getElementById('desktop-pairing-title').textContent.replace(/\\s+/g, ' ').trim();"),
    "CONNECT THIS DESKTOP.",
  );
  await screenshot("pairing-after-startup.png");

  // The page took the process's one claim.
  const claimed = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.kestrelvaneHost.invoke("claim_startup_animation").then(done, (e) => done(String(e)));`);
  assert.equal(claimed, false);

  // A reload in the same process shows no brand: at most the bare background
  // while the native claim answers, then nothing. The new document is known
  // by a mark the old one does not carry.
  await session.execute("window.__beforeReload = true; location.reload();");
  await session.waitFor(
    "return !window.__beforeReload && document.readyState === 'complete' && !!document.querySelector('main.desktop-pairing') && !document.querySelector('.kv-startup');",
    60_000,
  );
  const final = await session.execute(overlayState);
  assert.equal(final.overlay, false);
  assert.equal(final.pairing, true);
  // The brand's video was never even fetched by the reloaded page.
  const fetched = await session.execute(
    "return performance.getEntriesByType('resource').map(e => e.name).filter(n => n.includes('startup-'));",
  );
  assert.deepEqual(fetched, [], "no brand after a reload");
});

test("the page runs under its policy: own fonts, styles and pictures load", async () => {
  const loaded = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    Promise.all([
      document.fonts.load("700 20px 'Barlow Condensed'"),
      document.fonts.load("400 20px 'Inter Tight'"),
    ]).then(([barlow, inter]) => {
      const icon = document.querySelector(".dp-brand img");
      done({
        barlow: barlow.length,
        inter: inter.length,
        background: getComputedStyle(document.body).backgroundColor,
        bodyFont: getComputedStyle(document.body).fontFamily,
        icon: icon ? icon.naturalWidth : -1,
      });
    }, (e) => done({ error: String(e) }));`);
  assert.deepEqual(loaded, {
    barlow: 1,
    inter: 1,
    background: "rgb(0, 0, 0)",
    bodyFont: '"Inter Tight", sans-serif',
    icon: 32,
  });
});

test("connections the policy allows and blocks in this engine", async () => {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.setHeader("access-control-allow-origin", "*");
    res.end("ok");
  });
  server.on("upgrade", (req, socket) => {
    seen.push(`upgrade ${req.url}`);
    socket.destroy();
  });
  server.on("clientError", (_error, socket) => socket.destroy());
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  try {
    const result = await session.executeAsync(
      `
      const [port, done] = [arguments[0], arguments[arguments.length - 1]];
      const blocked = [];
      let violated;
      const firstViolation = new Promise((resolve) => (violated = resolve));
      const onViolation = (e) => { blocked.push(e.blockedURI); violated(); };
      document.addEventListener("securitypolicyviolation", onViolation);
      const attempt = (url) => fetch(url).then((r) => "loaded " + r.status, () => "failed");
      (async () => {
        const out = {
          httpLocalhost: await attempt("http://localhost:" + port + "/http-localhost"),
          httpsLocalhost: await attempt("https://localhost:" + port + "/https-localhost"),
          http127: await attempt("http://127.0.0.1:" + port + "/http-127"),
        };
        // Each socket ends: refused by the policy, or closed by the server.
        const ended = (socket) => new Promise((resolve) => { socket.onerror = () => {}; socket.onclose = resolve; });
        const ws = new WebSocket("ws://localhost:" + port + "/ws-localhost");
        const wss = new WebSocket("wss://localhost:" + port + "/wss-localhost");
        await Promise.all([ended(ws), ended(wss), firstViolation]);
        document.removeEventListener("securitypolicyviolation", onViolation);
        out.blocked = blocked.map((u) => new URL(u).protocol + "//" + new URL(u).hostname);
        done(out);
      })();`,
      [port],
    );
    // http and ws to localhost on any port are allowed and reach the server.
    assert.equal(result.httpLocalhost, "loaded 200");
    assert.ok(seen.includes("/http-localhost"));
    assert.ok(seen.includes("upgrade /ws-localhost"));
    // A loopback address is not the name "localhost": blocked before any
    // connection is made.
    assert.equal(result.http127, "failed");
    assert.ok(!seen.includes("/http-127"));
    // This engine matches https and wss against the http and ws sources
    // (the secure schemes count as upgrades), so they are not blocked by the
    // policy; they fail here only because the test server speaks no TLS.
    assert.equal(result.httpsLocalhost, "failed");
    assert.deepEqual(result.blocked, ["http://127.0.0.1"]);
  } finally {
    server.close();
  }
});
