// Drives the real program in a window under Xvfb with a window manager
// (run through tests/support/with-display).
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { PROGRAM_START_MS, sharedProgram } from "./webdriver.mjs";

let session;
// What the program's processes log through the counters preloaded into them
// (tests/support/count_trims.c, tests/support/record_mallopt.c).
const counted = mkdtempSync(join(tmpdir(), "kv-host-allocator-"));
const trimsLog = join(counted, "trims");
const malloptLog = join(counted, "mallopt");

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8" }).trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function mainWindowId() {
  return x("xdotool", "search", "--name", "^KestrelVane$").split("\n")[0];
}

function isMaximized(id) {
  const state = x("xprop", "-id", id, "_NET_WM_STATE");
  return state.includes("_NET_WM_STATE_MAXIMIZED_VERT") && state.includes("_NET_WM_STATE_MAXIMIZED_HORZ");
}

async function eventually(check, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) return false;
    await sleep(100);
  }
  return true;
}

function supportLibrary(variable) {
  const path = process.env[variable];
  if (!path) throw new Error(`${variable} must name the preloaded counter`);
  return path;
}

const program = sharedProgram({
  env: {
    LD_PRELOAD: [supportLibrary("KV_COUNT_TRIMS_LIBRARY"), supportLibrary("KV_RECORD_MALLOPT_LIBRARY")].join(":"),
    KV_COUNT_TRIMS_LOG: trimsLog,
    KV_RECORD_MALLOPT_LOG: malloptLog,
    // Started as the desktop starts it: nothing chosen for its allocator.
    GLIBC_TUNABLES: undefined,
  },
});

beforeEach(async () => {
  session = await program.session();
});

after(async () => {
  await program.close();
  rmSync(counted, { recursive: true, force: true });
});

test("the page loads from the embedded store under its own origin with the policy", async () => {
  await session.waitFor("return document.readyState === 'complete' && !!document.querySelector('#root');");
  // Opened at its own file, the page starts its router at the dashboard's
  // address, which the first screen after pairing is drawn at.
  assert.equal(await session.url(), "kestrelvane://localhost/");
  assert.equal(await session.execute("return history.length;"), 1);
  assert.equal(await session.execute("return document.title;"), "KestrelVane Desktop");
  assert.equal(await session.execute("return window.isSecureContext;"), true);

  const headers = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    fetch("/Operations").then(r => done({
      status: r.status,
      type: r.headers.get("content-type"),
      csp: r.headers.get("content-security-policy"),
    }), e => done({ error: String(e) }));`);
  assert.equal(headers.status, 200);
  assert.match(headers.type, /^text\/html/);
  assert.match(headers.csp, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);

  // The policy holds in the engine: an inserted inline script does not run.
  const inlineRan = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.body.appendChild(s);
    setTimeout(() => done(window.__inlineRan === true), 200);`);
  assert.equal(inlineRan, false);
});

test("commands answer from the page: startup claim once, unknown names refused", async () => {
  // The page's startup overlay takes the process's one claim as it starts
  // (with a program started for this case, as late as a busy machine draws it).
  await session.waitFor(
    "return !!document.querySelector('.kv-startup .kv-startup-identity') || (!document.querySelector('.kv-startup') && !!document.querySelector('main.desktop-pairing'));",
    PROGRAM_START_MS,
  );
  const answers = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const host = window.kestrelvaneHost;
    (async () => {
      const first = await host.invoke("claim_startup_animation", {});
      const second = await host.invoke("claim_startup_animation");
      let unknown;
      try { await host.invoke("claim_startup_animations", {}); } catch (e) { unknown = e; }
      return { first, second, unknown };
    })().then(done, e => done({ error: String(e) }));`);
  assert.deepEqual(answers, { first: false, second: false, unknown: "Command claim_startup_animations not found" });

  // After a reload the claim stays taken for the life of the process.
  await session.execute("location.reload();");
  await session.waitFor("return document.readyState === 'complete' && !!window.kestrelvaneHost;");
  const afterReload = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.kestrelvaneHost.invoke("claim_startup_animation", {}).then(done, e => done(String(e)));`);
  assert.equal(afterReload, false);
});

test("secrets round-trip through the credential commands from the page", async () => {
  const answers = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const host = window.kestrelvaneHost;
    (async () => {
      const secret = "line one\\nzweite Zeile \u{1F41F} ";
      const missing = await host.invoke("credential_store_read", { account: "kv-host-test" });
      await host.invoke("credential_store_write", { account: "kv-host-test", secret });
      const read = await host.invoke("credential_store_read", { account: "kv-host-test" });
      await host.invoke("credential_store_delete", { account: "kv-host-test" });
      const gone = await host.invoke("credential_store_read", { account: "kv-host-test" });
      let refused;
      try { await host.invoke("credential_store_write", { account: "kv-host-test" }); } catch (e) { refused = e; }
      return { missing, same: read === secret, gone, refused };
    })().then(done, e => done({ error: String(e) }));`);
  assert.deepEqual(answers, {
    missing: null,
    same: true,
    gone: null,
    refused:
      "invalid args `secret` for command `credential_store_write`: command credential_store_write missing required key secret",
  });
});

test("the network commands answer from the page without a network shell", async () => {
  const answers = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const host = window.kestrelvaneHost;
    (async () => {
      const state = await host.invoke("get_local_network_state", { ignored: true });
      const copied = await host.invoke("copy_controller_wifi_password");
      let settings;
      try { await host.invoke("open_windows_wifi_settings"); } catch (e) { settings = e; }
      return { state, copied, settings };
    })().then(done, e => done({ error: String(e) }));`);
  assert.equal(answers.state.available, true);
  assert.equal(answers.state.wifiConnected, false);
  assert.equal(answers.state.hasProvisionedPassword, true);
  assert.deepEqual(answers.state.ipv4Addresses, []);
  assert.equal(answers.copied, true);
  assert.equal(answers.settings, "Unable to open Windows Wi-Fi Settings.");
});

// Posts `message` to the command handler directly, as a script of any frame
// could, and answers the host's reply (or what went wrong).
const postRaw = `
  const [message, done] = [arguments[0], arguments[arguments.length - 1]];
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrelvane;
  if (!handler) return done({ noHandler: true });
  handler.postMessage(message).then((reply) => done({ reply: JSON.parse(reply) }), (e) => done({ failed: String(e) }));`;

test("malformed command calls are refused and the host keeps serving", async () => {
  const malformed = [
    [42, "not a JSON text"],
    ["not json", "not a JSON text"],
    ["[]", "not an object"],
    ['{"args":{}}', "`cmd` is missing"],
    ['{"cmd":7}', "`cmd` must be a string"],
    ['{"cmd":"claim_startup_animation","bytes":"yes"}', "`bytes` must be a boolean"],
    ['{"cmd":"credential_store_read","args":{"account":"a","account":"b"}}', "a member is given twice"],
    ['{"cmd":"claim_startup_animation","cmd":"claim_startup_animation"}', "a member is given twice"],
  ];
  for (const [message, detail] of malformed) {
    assert.deepEqual(await session.executeAsync(postRaw, [message]), {
      reply: { ok: false, error: `malformed command call: ${detail}` },
    });
  }
  const still = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.kestrelvaneHost.invoke("claim_startup_animation").then(done, (e) => done(String(e)));`);
  assert.equal(still, false);
});

test("a call that does not come from the host's own bridge is refused by the ACL", async () => {
  // Without the bridge's token, also from the top page itself.
  assert.deepEqual(await session.executeAsync(postRaw, ['{"cmd":"claim_startup_animation","args":{}}']), {
    reply: { ok: false, error: "Command claim_startup_animation not allowed by ACL" },
  });

  // Frames: one of another (opaque) origin and one of the page's own origin,
  // neither of which gets the bridge.
  await session.execute(`
    for (const sandbox of ["allow-scripts", null]) {
      const frame = document.createElement("iframe");
      if (sandbox) frame.setAttribute("sandbox", sandbox);
      document.body.appendChild(frame);
    }`);
  const answers = [];
  try {
    for (const index of [0, 1]) {
      await session.switchToFrame(index);
      const origin = await session.execute("return String(window.origin);");
      const bridge = await session.execute("return !!window.kestrelvaneHost;");
      const answer = await session.executeAsync(postRaw, ['{"cmd":"credential_store_read","args":{"account":"a"}}']);
      answers.push({ origin, bridge, answer });
      await session.switchToFrame(null);
    }
  } finally {
    await session.switchToFrame(null).catch(() => {});
    await session.execute("document.querySelectorAll('iframe').forEach((f) => f.remove());");
  }
  assert.deepEqual(
    answers.map((a) => a.origin),
    ["null", "kestrelvane://localhost"],
  );
  for (const { bridge, answer } of answers) {
    assert.equal(bridge, false);
    // A frame that can reach the handler at all is refused.
    if (!answer.noHandler) {
      assert.deepEqual(answer, { reply: { ok: false, error: "Command credential_store_read not allowed by ACL" } });
    }
  }
  assert.ok(answers.some((a) => !a.noHandler), `no frame could reach the handler: ${JSON.stringify(answers)}`);
});

test("the page keeps to its own origin and has only the notification permission", async () => {
  // The engine asks only on a user gesture: a real click on a button.
  await session.execute(`
    const b = document.createElement("button");
    b.id = "ask-notifications";
    b.style.cssText = "position:fixed;top:8px;left:8px;width:120px;height:40px;z-index:99";
    b.onclick = () => Notification.requestPermission().then(p => (window.__permission = p));
    document.body.appendChild(b);`);
  await session.click("#ask-notifications");
  await session.waitFor("return window.__permission !== undefined;");
  assert.equal(await session.execute("return window.__permission;"), "granted");

  assert.equal(await session.execute("return window.open('kestrelvane://localhost/settings') === null;"), true);
  await session.execute("location.assign('about:blank');");
  await sleep(300);
  assert.equal(await session.url(), "kestrelvane://localhost/");
});

test("the window is held maximised", async () => {
  const id = mainWindowId();
  assert.ok(await eventually(() => isMaximized(id)), "the window starts maximised");
  const [width, height] = x("xdotool", "getwindowgeometry", "--shell", id)
    .split("\n")
    .filter((l) => /^(WIDTH|HEIGHT)=/.test(l))
    .map((l) => Number(l.split("=")[1]));
  assert.ok(width >= 960 && height >= 640, `window ${width}x${height}`);

  // Dragging or double-clicking the title bar neither moves nor restores it.
  x("xdotool", "mousemove", "700", "12", "mousedown", "1", "mousemove", "500", "300", "mouseup", "1");
  x("xdotool", "mousemove", "700", "12", "click", "--repeat", "2", "--delay", "80", "1");
  await sleep(300);
  assert.ok(isMaximized(id), "the caption does not restore the window");
  assert.match(x("xdotool", "getwindowgeometry", id), /Position: 0,0/);

  x("wmctrl", "-i", "-r", id, "-b", "remove,maximized_vert,maximized_horz");
  await sleep(300);
  assert.ok(await eventually(() => isMaximized(id)), "un-maximising is undone");
});

function processTable() {
  return x("ps", "-e", "-o", "pid=,ppid=,comm=")
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .map(([pid, ppid, comm]) => ({ pid: Number(pid), ppid: Number(ppid), comm }));
}

// The program under test: what this test's driver started.
function programProcesses(table = processTable()) {
  return table.filter((p) => p.ppid === session.driver.pid).map((p) => p.pid);
}

// The engine's processes the program under test started (its own children
// only) whose names begin with `name` (the system shows 15 characters).
function engineProcesses(name) {
  const table = processTable();
  const program = programProcesses(table);
  return table.filter((p) => program.includes(p.ppid) && p.comm.startsWith(name)).map((p) => p.pid);
}

const webProcesses = () => engineProcesses("WebKitWebProces");

function environmentOf(pid) {
  return new Map(
    readFileSync(`/proc/${pid}/environ`, "utf8")
      .split("\0")
      .filter(Boolean)
      .map((entry) => [entry.slice(0, entry.indexOf("=")), entry.slice(entry.indexOf("=") + 1)]),
  );
}

test("the console's web process runs with the engine choices the console made", () => {
  const program = programProcesses();
  const web = webProcesses();
  assert.ok(program.length >= 1 && web.length >= 1, "the program and its web process are running");
  // Not inherited from whoever started the program: the program chose them.
  for (const pid of program) assert.equal(environmentOf(pid).get("JSC_useGenerationalGC"), undefined);
  const renderNode = existsSync("/dev/dri") && readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  for (const pid of web) {
    const environment = environmentOf(pid);
    // Every collection a full one.
    assert.equal(environment.get("JSC_useGenerationalGC"), "0", `web process ${pid}`);
    if (!renderNode) assert.equal(environment.get("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1", `web process ${pid}`);
  }
});

// The lines a preloaded counter logged, each split at its blanks.
function loggedLines(log) {
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split(" "));
}

// The C library's numbers for the two thresholds (malloc.h).
const M_TRIM_THRESHOLD = -1;
const M_MMAP_THRESHOLD = -3;

test("the console's own process runs with fixed allocator thresholds, and its engine's processes with the default", () => {
  const program = programProcesses();
  const engine = [...webProcesses(), ...engineProcesses("WebKitNetworkP")];
  assert.ok(program.length >= 1, "the program is running");
  assert.ok(engine.length >= 2, `the program's web and network processes are running: ${engine}`);
  for (const pid of program) {
    // Started with no allocator tunable, it chose the thresholds itself:
    // the last value each was set to, and that the library took it.
    assert.equal(environmentOf(pid).get("GLIBC_TUNABLES"), undefined);
    const chosen = new Map(
      loggedLines(malloptLog)
        .filter(([logged]) => Number(logged) === pid)
        .map(([, parameter, value, result]) => [Number(parameter), { value: Number(value), taken: result === "1" }]),
    );
    for (const [name, parameter] of [
      ["mapping", M_MMAP_THRESHOLD],
      ["trimming", M_TRIM_THRESHOLD],
    ]) {
      assert.deepEqual(chosen.get(parameter), { value: 131072, taken: true }, `the ${name} threshold of ${pid}`);
    }
  }
  // In the web process every camera picture is a block the fixed thresholds
  // would map for itself: the program hands its engine no tunable.
  for (const pid of engine) {
    assert.equal(environmentOf(pid).get("GLIBC_TUNABLES"), undefined, `engine process ${pid}`);
  }
});

// The engine gives back what a web process has freed only once the process
// holds more than its release level, which the console's web context sets
// below what its page holds with the camera live. The page holds 192 MiB
// here, well past it; the engine looks every 30 seconds, so the wait is for
// the release itself, with minutes to spare.
test("the console's web process gives back what it has freed", { timeout: 300_000 }, async () => {
  const releases = () => loggedLines(trimsLog).filter(([name]) => name === "WebKitWebProces").length;
  await session.execute("window.__kvHeld = new Uint8Array(192 << 20).fill(1); return true;");
  try {
    const end = Date.now() + 240_000;
    while (releases() === 0) {
      if (Date.now() > end) assert.fail("the web process never gave back what it had freed");
      await sleep(250);
    }
  } finally {
    await session.execute("window.__kvHeld = null; return true;");
  }
});

// Last: the WebDriver session ends with the web process it drove.
test("a crashed web process is reported and the page is loaded again", async () => {
  const before = webProcesses();
  assert.ok(before.length >= 1, "the program has a web process");
  const reported = /The web view's process ended \(it crashed\); reloading the page\n/;
  try {
    for (const pid of before) process.kill(pid, "SIGKILL");
    // The reload starts a new web process for the program; the session that
    // drove the old one is gone, so the program is watched from outside.
    const end = Date.now() + 30_000;
    while (!(reported.test(session.output()) && webProcesses().some((pid) => !before.includes(pid)))) {
      if (Date.now() > end) throw new Error(`no report and new web process:\n${session.output()}`);
      await sleep(100);
    }
    assert.equal(session.output().match(/The web view's process ended/g).length, 1);
  } finally {
    // The driver no longer knows the program: end it here so that nothing
    // outlives the test.
    for (const pid of programProcesses()) process.kill(pid, "SIGKILL");
  }
});
