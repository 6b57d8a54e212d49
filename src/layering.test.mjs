// The native folders read one way, the program on top and the ground below:
// an include goes to its own folder or to one that stands lower, never up
// and never sideways to another folder of the same height. `lib` is the
// ground and includes nothing of any other folder, its tests included. The
// other folders' rules hold for what ships; a test may reach up to drive a
// piece through the commands above it.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, posix, relative, sep } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const SRC_ROOT = dirname(fileURLToPath(import.meta.url));
const SOURCE_FILE = /\.(cpp|hpp|h|c)$/;

/** Higher stands above lower; an include may only go to its own folder or a lower rank. */
const FOLDER_RANK = {
  entry: 4,
  app: 3,
  local_tls: 2,
  local_network: 2,
  "platform/linux": 2,
  "platform/windows": 2,
  platform: 1,
  lib: 0,
};

/** The folder of a path relative to src/, or null for a path in no folder of the program. */
function folderOf(path) {
  const parts = path.split("/");
  if (parts.length === 1) return SOURCE_FILE.test(parts[0]) ? "entry" : null;
  if (parts[0] === "platform" && (parts[1] === "linux" || parts[1] === "windows") && parts.length > 2) {
    return `platform/${parts[1]}`;
  }
  return Object.hasOwn(FOLDER_RANK, parts[0]) ? parts[0] : null;
}

/** Whether a file (relative to src/) is a test or a test's helper rather than part of what ships. */
function isTestFile(path) {
  const parts = path.split("/");
  const name = parts[parts.length - 1];
  if (parts.slice(0, -1).some((part) => part === "test" || part === "testing" || part === "fuzz")) return true;
  return /(_test|_tests|_fuzz|_fuzzer|_test_main|_test_support)\.(cpp|hpp|h)$/.test(name);
}

/**
 * The file (relative to src/) that `#include "name"` in `file` names: beside the
 * including file first, then from src/; null for a header from elsewhere (a
 * generated one, say). `exists` answers whether a path relative to src/ exists.
 */
function resolveInclude(file, name, exists) {
  const beside = posix.normalize(posix.join(posix.dirname(file), name));
  if (!beside.startsWith("../") && exists(beside)) return beside;
  return exists(name) ? name : null;
}

/** Why `file` including `target` (both relative to src/) breaks the order, or null when it does not. */
function layeringFault(file, target) {
  const from = folderOf(file);
  const to = folderOf(target);
  if (from === null || to === null || from === to) return null;
  if (from === "lib") return `lib includes ${to}`;
  if (isTestFile(file)) return null;
  if (FOLDER_RANK[to] > FOLDER_RANK[from]) return `${from} includes up from ${to}`;
  if (FOLDER_RANK[to] === FOLDER_RANK[from]) return `${from} includes ${to} beside it`;
  return null;
}

/** The quoted includes of a source text, in order; commented-out lines are no includes. */
function quotedIncludes(text) {
  const found = [];
  for (const line of text.split("\n")) {
    const include = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
    if (include) found.push(include[1]);
  }
  return found;
}

function sourceFiles(folder, found = []) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "testdata") sourceFiles(path, found);
    } else if (SOURCE_FILE.test(entry.name)) {
      found.push(relative(SRC_ROOT, path).split(sep).join("/"));
    }
  }
  return found;
}

/** Every include that breaks the order in the tree under `root`, and the folder graph of the rest. */
function survey(root) {
  const exists = (path) => existsSync(join(root, path));
  const faults = [];
  const edges = new Map();
  for (const file of sourceFiles(root)) {
    for (const name of quotedIncludes(readFileSync(join(root, file), "utf8"))) {
      const target = resolveInclude(file, name, exists);
      if (target === null) continue;
      const fault = layeringFault(file, target);
      if (fault !== null) faults.push(`${file} -> ${name}: ${fault}`);
      const from = folderOf(file);
      const to = folderOf(target);
      if (from !== null && to !== null && from !== to) {
        const edge = `${from} -> ${to}${isTestFile(file) ? " (tests)" : ""}`;
        edges.set(edge, (edges.get(edge) ?? 0) + 1);
      }
    }
  }
  return { faults, edges };
}

describe("native include layering", () => {
  it("places every path in its folder", () => {
    assert.equal(folderOf("main.cpp"), "entry");
    assert.equal(folderOf("lib/page_bytes.hpp"), "lib");
    assert.equal(folderOf("lib/testing/asset_store_fixture.hpp"), "lib");
    assert.equal(folderOf("platform/web_view_host.hpp"), "platform");
    assert.equal(folderOf("platform/testing/scratch_dir.hpp"), "platform");
    assert.equal(folderOf("platform/linux/webkit_host.cpp"), "platform/linux");
    assert.equal(folderOf("platform/windows/testing/standin.cpp"), "platform/windows");
    assert.equal(folderOf("local_tls/test/test_support.hpp"), "local_tls");
    assert.equal(folderOf("CMakeLists.txt"), null);
    assert.equal(folderOf("somewhere/else.hpp"), null);
  });

  it("tells tests from what ships", () => {
    for (const path of [
      "lib/page_bytes_test.cpp",
      "app/credential_commands_fuzz.cpp",
      "local_network/netsh_readers_fuzzer.cpp",
      "local_tls/test/test_pki.cpp",
      "local_network/testing/fake_netsh.hpp",
      "platform/linux/desktop_test_main.cpp",
      "platform/linux/secret_service_test_support.hpp",
    ]) {
      assert.equal(isTestFile(path), true, path);
    }
    for (const path of ["lib/page_bytes.cpp", "platform/linux/webkit_host.cpp", "app/run.cpp", "main.cpp"]) {
      assert.equal(isTestFile(path), false, path);
    }
  });

  it("reads an include beside the file first, then from src/", () => {
    const present = new Set(["lib/command_dispatcher.hpp", "lib/page_bytes.hpp", "platform/process.hpp"]);
    const exists = (path) => present.has(path);
    assert.equal(resolveInclude("lib/page_bytes.cpp", "command_dispatcher.hpp", exists), "lib/command_dispatcher.hpp");
    assert.equal(resolveInclude("app/run.cpp", "lib/page_bytes.hpp", exists), "lib/page_bytes.hpp");
    assert.equal(resolveInclude("local_network/netsh.cpp", "platform/process.hpp", exists), "platform/process.hpp");
    assert.equal(resolveInclude("platform/linux/command_bridge.cpp", "page_bridge_script.hpp", exists), null);
  });

  it("reads the quoted includes and not what only looks like one", () => {
    const text = [
      '#include "lib/page_bytes.hpp"',
      "  #  include \"platform/process.hpp\" // spaced",
      "#include <gtest/gtest.h>",
      '// #include "app/run.hpp"',
      'const char* text = "#include \\"app/run.hpp\\"";',
    ].join("\n");
    assert.deepEqual(quotedIncludes(text), ["lib/page_bytes.hpp", "platform/process.hpp"]);
  });

  const cases = [
    ["lib/page_bytes.cpp", "platform/secure_memory.hpp", "lib includes platform"],
    ["lib/command_dispatcher.hpp", "local_tls/records.hpp", "lib includes local_tls"],
    ["lib/task_runtime.cpp", "local_network/netsh.hpp", "lib includes local_network"],
    ["lib/command_envelope.cpp", "platform/linux/main_thread.hpp", "lib includes platform/linux"],
    ["lib/run.cpp", "app/built_in_config.hpp", "lib includes app"],
    ["lib/page_bytes_test.cpp", "platform/memory_credential_store.hpp", "lib includes platform"],
    ["platform/web_view_host.hpp", "app/built_in_config.hpp", "platform includes up from app"],
    ["platform/window_messages.cpp", "platform/linux/host_window.hpp", "platform includes up from platform/linux"],
    ["platform/linux/host_window.cpp", "app/main_window.hpp", "platform/linux includes up from app"],
    ["platform/linux/webkit_host.cpp", "local_network/network_commands.hpp", "platform/linux includes local_network beside it"],
    ["local_tls/https_request.cpp", "local_network/pass_phrase.hpp", "local_tls includes local_network beside it"],
    ["local_network/netsh.cpp", "app/run.hpp", "local_network includes up from app"],
    ["app/run.cpp", "main.cpp", "app includes up from entry"],
    ["main.cpp", "app/run.hpp", "allowed"],
    ["app/run.cpp", "local_tls/commands.hpp", "allowed"],
    ["app/run.cpp", "platform/web_view_host.hpp", "allowed"],
    ["local_network/netsh.cpp", "platform/process.hpp", "allowed"],
    ["local_tls/records.cpp", "lib/page_bytes.hpp", "allowed"],
    ["platform/linux/host_window.cpp", "platform/window_messages.hpp", "allowed"],
    ["platform/linux/scheme_server.cpp", "lib/page_origin.hpp", "allowed"],
    ["platform/web_view_host.hpp", "lib/command_dispatcher.hpp", "allowed"],
    ["lib/page_bytes.cpp", "lib/secure_memory.hpp", "allowed"],
    ["platform/linux/gtk_clipboard_test.cpp", "local_network/network_commands.hpp", "allowed"],
    ["platform/windows/credential_manager_store_test.cpp", "app/credential_commands.hpp", "allowed"],
    ["local_network/testing/fake_netsh.hpp", "platform/testing/scratch_dir.hpp", "allowed"],
  ];
  for (const [file, target, fault] of cases) {
    it(`${file} including ${target}: ${fault}`, () => {
      assert.equal(layeringFault(file, target) ?? "allowed", fault);
    });
  }

  it("holds for every include of the tree", (t) => {
    const { faults, edges } = survey(SRC_ROOT);
    assert.deepEqual(faults, []);
    // The folder graph, for whoever reads the run.
    for (const [edge, count] of [...edges].sort()) t.diagnostic(`${edge}: ${count}`);
  });
});
