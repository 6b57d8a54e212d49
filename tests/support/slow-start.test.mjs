// The host tests on a machine where the program is slow to start, or fails
// a start. Beside other work a start's page can take many seconds longer to
// show than on a quiet machine; the tests must wait for it as long as a start
// takes there, and a start that fails must fail only the case that asked for
// it, not every case of the file. The slowness and the failure are made here
// (tests/support/slow_start.c, preloaded into the program's processes), not
// waited for: the controller transport's cases run with the program's web
// process held back well past a few seconds, and once with the first program
// ended while its page loads. Run inside with-display and
// with-controller-site, as the host tests are.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const transportTests = path.join(here, "..", "host", "transport.test.mjs");
const slowStart = process.env.KV_SLOW_START_LIBRARY;

// Runs the transport's host tests as ctest does, with `env` added to their
// environment (the preload reaches every process, and acts in the one
// KV_SLOW_START_PROCESS names); answers each case's name and whether it
// passed, in order, with what the run printed.
function runTransportTests(env) {
  // A run of its own, not a part of this file's run.
  const { NODE_TEST_CONTEXT, ...outer } = process.env;
  const child = spawn(
    process.execPath,
    ["--test", "--test-timeout=300000", "--test-reporter=tap", transportTests],
    { env: { ...outer, LD_PRELOAD: slowStart, ...env }, stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("close", () => {
      // The cases are the file's top-level results: "ok 3 - name" or "not ok 3 - name".
      const cases = [...output.matchAll(/^(not )?ok \d+ - (.*?)(?: # .*)?$/gm)].map(([, failed, name]) => ({
        name,
        passed: !failed,
      }));
      resolve({ cases, output });
    });
  });
}

test("every case passes when the program's web process starts seconds late", { timeout: 360_000 }, async () => {
  assert.ok(slowStart, "KV_SLOW_START_LIBRARY names the library that slows the program's start");
  const { cases, output } = await runTransportTests({ KV_SLOW_START_PROCESS: "WebKitWebProcess", KV_SLOW_START_MS: "20000" });
  assert.ok(cases.length >= 2, output);
  assert.deepEqual(
    cases.filter((c) => !c.passed).map((c) => c.name),
    [],
    output,
  );
});

test("a start that fails fails only the case that asked for it; the next case starts a fresh program", { timeout: 360_000 }, async () => {
  assert.ok(slowStart, "KV_SLOW_START_LIBRARY names the library that slows the program's start");
  const dir = mkdtempSync(path.join(tmpdir(), "kv-failed-start-"));
  const failedOnce = path.join(dir, "failed");
  try {
    // The first program's web process ends that program as it starts.
    const { cases, output } = await runTransportTests({ KV_SLOW_START_PROCESS: "WebKitWebProcess", KV_FAIL_START_ONCE: failedOnce });
    assert.ok(existsSync(failedOnce), `no start was made to fail:\n${output}`);
    assert.ok(cases.length >= 2, output);
    assert.deepEqual(
      cases.map((c) => c.passed),
      [false, ...Array(cases.length - 1).fill(true)],
      output,
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
