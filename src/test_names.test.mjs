// The native tests and fuzzers are named by what they test, so that the file
// and a filter by its name find them: a file of GoogleTest tests is
// `<name>_test.cpp` and every suite it holds carries that name (in any case,
// without the underscores: the suites of `parked_bytes_store_test.cpp` are
// ParkedBytesStore, ParkedBytesStoreSomething or SomethingParkedBytesStore),
// and a libFuzzer target is `<name>_fuzz.cpp`.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, sep } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const SRC_ROOT = dirname(fileURLToPath(import.meta.url));

/** The C++ files under `folder`, relative to `root`. */
function cppFiles(root, folder = root, found = []) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) cppFiles(root, path, found);
    else if (/\.(cpp|cc|cxx)$/.test(entry.name)) found.push(relative(root, path).split(sep).join("/"));
  }
  return found;
}

/** The suite of every test a source text defines, in order (a suite once per test). */
function suitesOf(text) {
  const tests = /^[ \t]*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,/gm;
  return [...text.matchAll(tests)].map((match) => match[1]);
}

/** Whether a source text defines a libFuzzer target. */
function definesFuzzer(text) {
  return /\bLLVMFuzzerTestOneInput\s*\(/.test(text);
}

/** What a name stands for when suites are matched to it: its letters and digits, in lower case. */
function key(name) {
  return name.replaceAll("_", "").toLowerCase();
}

/** Every naming fault of the C++ files under `root`. */
function namingFaults(root) {
  const faults = [];
  for (const file of cppFiles(root)) {
    const name = file.split("/").pop();
    const text = readFileSync(join(root, file), "utf8");
    const suites = suitesOf(text);
    const testName = /^(.+)_test\.\w+$/.exec(name);
    if (testName === null) {
      if (suites.length > 0) faults.push(`${file}: holds tests, but is not named <name>_test.cpp`);
    } else if (suites.length === 0) {
      faults.push(`${file}: holds no test`);
    } else {
      for (const suite of new Set(suites)) {
        if (!key(suite).includes(key(testName[1]))) faults.push(`${file}: suite ${suite} does not name ${testName[1]}`);
      }
    }
    const fuzzName = /_fuzz\.\w+$/.test(name);
    if (definesFuzzer(text) && !fuzzName) faults.push(`${file}: a fuzzer, but not named <name>_fuzz.cpp`);
    if (fuzzName && !definesFuzzer(text)) faults.push(`${file}: holds no fuzzer`);
  }
  return faults.sort();
}

describe("native test names", () => {
  it("finds each misnamed test, suite and fuzzer", () => {
    const root = mkdtempSync(join(tmpdir(), "kv-test-names-"));
    try {
      const plant = (path, text) => {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        writeFileSync(join(root, path), text);
      };
      const fuzzer = "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return 0; }\n";
      plant("lib/page_answer_test.cpp", "TEST(PageAnswer, A) {}\nTEST(PageBytes, B) {}\nTEST(PageBytes, C) {}\n");
      plant("lib/parked_bytes_store_test.cpp", "TEST(ParkedBytesStore, A) {}\n  TEST_F(ParkedBytesStoreTest, B) {}\n");
      plant("lib/websocket_test.cpp", "TEST_P(WebSocketSession, A) {}\nTYPED_TEST(SecureWebsocket, B) {}\n");
      plant("lib/base64_test.cpp", "// TEST(Base64, Planned) one day\n");
      plant("lib/command_dispatcher.cpp", "TEST(CommandDispatcher, Inside) {}\n");
      plant("lib/testing/fixture.cpp", "int helper() { return 0; }\n");
      plant("local_tls/records_fuzz.cpp", fuzzer);
      plant("local_tls/url_policy_fuzzer.cpp", fuzzer);
      plant("local_tls/whatwg_url_fuzz.cpp", "int not_yet() { return 0; }\n");
      assert.deepEqual(namingFaults(root), [
        "lib/base64_test.cpp: holds no test",
        "lib/command_dispatcher.cpp: holds tests, but is not named <name>_test.cpp",
        "lib/page_answer_test.cpp: suite PageBytes does not name page_answer",
        "local_tls/url_policy_fuzzer.cpp: a fuzzer, but not named <name>_fuzz.cpp",
        "local_tls/whatwg_url_fuzz.cpp: holds no fuzzer",
      ]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it("holds for every test and fuzzer of the tree", () => {
    assert.deepEqual(namingFaults(SRC_ROOT), []);
  });
});
