// Desktop notifications and alert tones of the real program: the page's web
// notification interface must reach the desktop's notification service, and
// the page may start audio without a click. Runs on a private session bus
// (tests/support/with-secret-service) where a stand-in notification service
// records what it is asked to show.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { sharedProgram } from "./webdriver.mjs";

const serviceScript = fileURLToPath(new URL("../support/fake-notification-service", import.meta.url));

const program = sharedProgram();
let session;
let service;
const shown = [];
const waiters = [];

function startNotificationService() {
  if (process.env.KV_SECRET_SERVICE_SANDBOX !== "1") {
    throw new Error("run this test through tests/support/with-secret-service (a private session bus)");
  }
  // The system interpreter, which has the Debian D-Bus bindings.
  const child = spawn("/usr/bin/python3", [serviceScript], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the notification service ended (${code})`)));
    lines.on("line", (line) => {
      if (line === "ready") {
        resolve(child);
        return;
      }
      shown.push(JSON.parse(line));
      for (const waiter of waiters.splice(0)) waiter();
    });
  });
}

/** Resolves once the service was asked to show a notification with this summary. */
function notificationTitled(summary) {
  const find = () => shown.find((entry) => entry.summary === summary);
  return new Promise((resolve) => {
    const check = () => {
      const entry = find();
      if (entry) resolve(entry);
      else waiters.push(check);
    };
    check();
  });
}

before(async () => {
  service = await startNotificationService();
});

beforeEach(async () => {
  session = await program.session();
});

after(async () => {
  await program.close();
  service?.kill("SIGTERM");
});

test("the page may notify without a prompt, and its notification reaches the desktop's service", async () => {
  const state = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.kestrelvaneHost.invoke("notification_permission_query").then(
      (query) => done({ permission: Notification.permission, query }),
      (error) => done({ error: String(error) }));`);
  assert.deepEqual(state, { permission: "granted", query: "granted" });

  const title = "KestrelVane critical alert";
  const body = "Fish tank temperature is above the safe band.";
  const shownOnDesktop = notificationTitled(title);
  const result = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const notification = new Notification(arguments[0], { body: arguments[1] });
     notification.onerror = () => done("error");
     notification.onshow = () => done("shown");`,
    [title, body],
  );
  assert.equal(result, "shown");
  const entry = await shownOnDesktop;
  assert.equal(entry.body, body);
});

test("the page starts audio without a user gesture", async () => {
  // The alert tones after a restart depend on this: nobody clicks first.
  const state = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const context = new AudioContext();
    context.resume().then(() => done(context.state), (error) => done("failed: " + error));`);
  assert.equal(state, "running");
});
