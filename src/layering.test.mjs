// The native folders read one way, the program on top and the ground below:
// an include goes to its own folder or to one that stands lower, never up
// and never sideways to another folder of the same height. Tests keep the
// order too: a test that drives a piece through the commands above it lives
// where those commands stand below it (the network commands over each
// desktop's backend in local_network/backend_tests). `lib` is the ground and
// includes nothing of any other folder. Each file includes only what its
// library links (a test, what its test program links), and what ships no
// test code, so that no test's include reaches the program through a header
// (app links no Windows piece on Linux, so only app's tests may include one).
// A source file in a folder the table does not know (a subfolder too, unless
// it holds what its folder's tests use) is refused until the table places
// it, and an include is read as the preprocessor reads it, also where it
// leaves src/ (src/ is on every target's include path, so a name can climb
// out of it and back, or reach a header outside it that includes a file of
// src/ in its turn).
import assert from "node:assert/strict";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  realpathSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, posix, relative, resolve, sep } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const SRC_ROOT = dirname(fileURLToPath(import.meta.url));
/**
 * Every C and C++ kind the build could compile or include, whatever the case
 * of its letters (the compiler takes `.CPP` and `.H` as it takes `.cpp` and
 * `.h`). A file of another name is read too once an include reaches it.
 */
const SOURCE_FILE = /\.(c|cc|cp|cpp|cxx|c\+\+|h|hh|hp|hpp|hxx|h\+\+|inl|ipp|tcc|tpp|txx|inc)$/i;

/** Higher stands above lower; an include may only go to its own folder or a lower rank. */
const FOLDER_RANK = {
  entry: 4,
  app: 3,
  "local_network/backend_tests": 3,
  local_tls: 2,
  local_network: 2,
  "platform/linux": 2,
  "platform/windows": 2,
  platform: 1,
  lib: 0,
};

/**
 * What each folder's library links on Linux (itself or through what it
 * links): an include of a lower folder it does not link would compile, yet
 * tie the two together behind the build's back. The Linux implementations
 * are compiled into the platform's library, so whoever links platform links
 * them. Not so the Windows ones: the Windows build compiles them, and on
 * Linux the parts of platform/windows that need no Windows (the command
 * line's quoting, the network shell's backend) are a library of their own
 * that only their tests link. So app and the entry do not link
 * platform/windows. The backend tests link each backend they drive.
 */
const FOLDER_LINKS = {
  entry: ["app", "local_tls", "local_network", "platform", "platform/linux", "lib"],
  app: ["local_tls", "local_network", "platform", "platform/linux", "lib"],
  "local_network/backend_tests": ["local_network", "platform", "platform/linux", "platform/windows", "lib"],
  local_tls: ["lib"],
  local_network: ["platform", "lib"],
  "platform/linux": ["platform", "lib"],
  "platform/windows": ["platform", "lib"],
  platform: ["lib"],
  lib: [],
};

/**
 * What a folder's tests link besides its library: the credential commands'
 * tests run over the Credential Manager too, in the Windows build's test
 * program, which links the whole of platform/windows.
 */
const TESTS_ALSO_LINK = {
  app: ["platform/windows"],
};

/**
 * Subfolders that hold what a folder's tests use: their support (testing/)
 * and their data (testdata/). Each belongs to the folder above it. Tests and
 * fuzzers themselves sit beside the code they test, so a folder of them
 * (test/, fuzz/) is refused like any other the table does not know.
 */
const TEST_FOLDER = /^(testing|testdata)$/;

/**
 * Where a path relative to src/ stands: `{ folder }`, the deepest folder of
 * the table that holds it ("entry" for a source file in src/ itself), or
 * `{ unplaced }`, the first folder on its way that the table does not place.
 * Of the subfolders the table does not name, only one of test support or
 * data (and whatever it holds) belongs to the folder above it: any other (a
 * new platform, say) is refused until the table places it, rather than taken
 * for its parent.
 */
function placeOf(path) {
  const folders = path.split("/").slice(0, -1);
  if (folders.length === 0) return SOURCE_FILE.test(path) ? { folder: "entry" } : { unplaced: path };
  let folder = null;
  let withinTests = false;
  for (let depth = 1; depth <= folders.length; depth++) {
    const prefix = folders.slice(0, depth).join("/");
    if (Object.hasOwn(FOLDER_RANK, prefix)) folder = prefix;
    else if (folder !== null && (withinTests || TEST_FOLDER.test(folders[depth - 1]))) withinTests = true;
    else return { unplaced: prefix };
  }
  return { folder };
}

/** The folder of the table that holds a path relative to src/, or null when the table places it nowhere. */
function folderOf(path) {
  return placeOf(path).folder ?? null;
}

/** Whether a file (relative to src/) is a test or a test's helper rather than part of what ships. */
function isTestFile(path) {
  const parts = path.split("/");
  const name = parts[parts.length - 1];
  if (parts.slice(0, -1).some((part) => TEST_FOLDER.test(part) || part.endsWith("_tests"))) return true;
  return /(_test|_tests|_fuzz|_test_main|_test_support)\.[^.]+$/.test(name);
}

/** A path relative to src/ with its `.` and `..` parts worked out, or null when it leaves src/. */
function withinSource(path) {
  const normal = posix.normalize(path);
  return normal === ".." || normal.startsWith("../") || posix.isAbsolute(normal) ? null : normal;
}

/**
 * The file that an include in `file` names, both as paths relative to src/
 * (either may leave it: `../tests/support/x.hpp`): for the quoted form beside
 * the including file first, then from src/; for the angle form from src/ only
 * (src/ is on every target's include path); an absolute name as it stands.
 * Null for a header found nowhere there (the system's, a generated one). The
 * path is normalised, so `lib/../app/run.hpp` is judged as `app/run.hpp`.
 * `exists` answers whether a path relative to src/ exists.
 */
function resolveInclude(file, { name, angled = false }, exists) {
  const candidates = posix.isAbsolute(name) ? [name] : [...(angled ? [] : [posix.join(posix.dirname(file), name)]), name];
  return candidates.map((path) => posix.normalize(path)).find(exists) ?? null;
}

/**
 * Whether an include's name climbs out of whatever folder it is looked up
 * from: one that reaches no file the check can read may still come back into
 * src/ from another include folder (build/generated/../../src/app/run.hpp).
 */
function climbsOut(name) {
  const normal = posix.normalize(name);
  return normal === ".." || normal.startsWith("../");
}

/** Why `file` including `target` (both relative to src/) breaks the order, or null when it does not. */
function layeringFault(file, target) {
  const from = folderOf(file);
  const to = folderOf(target);
  if (from === null) return null;  // the file itself is refused, once
  if (to === null) return `${placeOf(target).unplaced} is no folder of the table`;
  if (!isTestFile(file) && isTestFile(target)) return `${from} ships test code`;
  if (from === to) return null;
  if (from === "lib") return `lib includes ${to}`;
  if (FOLDER_RANK[to] > FOLDER_RANK[from]) return `${from} includes up from ${to}`;
  if (FOLDER_RANK[to] === FOLDER_RANK[from]) return `${from} includes ${to} beside it`;
  const links = [...FOLDER_LINKS[from], ...(isTestFile(file) ? (TESTS_ALSO_LINK[from] ?? []) : [])];
  if (!links.includes(to)) return `${from} includes ${to}, which it does not link`;
  return null;
}

/**
 * The pieces of a source text the preprocessor tells apart before it looks
 * for a directive, each matched whole from where the last one ended: a
 * comment, a raw string literal (its delimiter, at most 16 characters, and
 * the text up to the parenthesis and delimiter that close it), a string or
 * character literal (to its closing quote, or to the end of its line as the
 * preprocessor ends one left open), a number (whose digit separators are no
 * character literals), a name, or any one character. Matching names and
 * numbers whole is what keeps a literal's prefix (u8, u, U, L, R) from being
 * read inside one.
 */
const LEXEME = new RegExp(
  [
    String.raw`\/\/[^\n]*`,
    String.raw`\/\*[\s\S]*?(?:\*\/|$)`,
    String.raw`(?<raw>(?:u8|[uUL])?R"(?<delimiter>[^()\\\s]{0,16})\([\s\S]*?(?:\)\k<delimiter>"|$))`,
    String.raw`(?:u8|[uUL])?(?:"(?:\\.|[^"\\\n])*"?|'(?:\\.|[^'\\\n])*'?)`,
    String.raw`\.?\d(?:[eEpP][+-]|['\w.])*`,
    String.raw`[\w$\u0080-\uffff]+`,
    String.raw`[\s\S]`,
  ].join("|"),
  "y",
);

/**
 * A source text's lines as the preprocessor reads them for directives: a
 * backslash at a line's end joins it to the next, each comment is one space
 * (so a directive inside a comment is none, one after a comment that opens
 * its line is one, and a block comment over several lines joins the line it
 * opens on to the one it closes on), and a raw string literal keeps none of
 * its lines. Other literals stay as they are: a comment's marks inside one
 * open no comment.
 */
function preprocessedLines(text) {
  // A line ends at CR LF, LF or a lone CR, and a backslash followed by white
  // space alone still joins its line to the next (with a warning).
  const spliced = text.replace(/\r\n?/g, "\n").replace(/\\[ \t\f\v]*\n/g, "");
  let read = "";
  LEXEME.lastIndex = 0;
  while (LEXEME.lastIndex < spliced.length) {
    const lexeme = LEXEME.exec(spliced);
    const [piece] = lexeme;
    if (piece.startsWith("//") || piece.startsWith("/*")) read += " ";
    else if (lexeme.groups.raw !== undefined) read += '""';
    else read += piece;
  }
  return read.split("\n");
}

/** An include directive (`%:` is the digraph of `#`), with what it names. */
const INCLUDE = /^\s*(?:#|%:)\s*(?:include|include_next|import)\b\s*(.*)$/;

/**
 * The includes of a source text, in order: quoted, angled, or computed (a
 * name that a macro expands to). A computed include is read as no path: to
 * follow it the check would need every macro the file sees, those of the
 * headers before it and the build's own definitions included, and a check
 * that followed only the file's own definitions would pass whatever a header
 * or the build defines. Nothing here needs one, so it is refused instead.
 */
function includesOf(text) {
  const found = [];
  for (const line of preprocessedLines(text)) {
    const directive = INCLUDE.exec(line);
    if (directive === null) continue;
    const operand = directive[1].trim();
    const named = /^(?:"([^"]+)"|<([^>]+)>)/.exec(operand);
    if (named === null) found.push({ name: operand, computed: true });
    else if (named[1] !== undefined) found.push({ name: named[1] });
    else found.push({ name: named[2], angled: true });
  }
  return found;
}

/** The source files under `root`, each relative to `root`. */
function sourceFiles(root, folder = root, found = []) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "testdata") sourceFiles(root, path, found);
    } else if (SOURCE_FILE.test(entry.name)) {
      found.push(relative(root, path).split(sep).join("/"));
    }
  }
  return found;
}

/**
 * Every include that breaks the order in the tree under `root`, and the
 * folder graph of the rest: each source file is read, and each file an
 * include reaches, whatever its name. A file outside src/ that an include
 * reaches is read too, and what it reaches in src/ counts as included by the
 * file of src/ that led there.
 */
function survey(root) {
  const exists = (path) => statSync(resolve(root, path), { throwIfNoEntry: false })?.isFile() ?? false;
  // The file an include reaches, relative to src/ (`../` where it leaves
  // it), past any symbolic link on its way: a link in lib to a header of app
  // brings app's header in all the same.
  const realRoot = realpathSync(root);
  const realTarget = (path) =>
    path === null ? null : relative(realRoot, realpathSync(resolve(root, path))).split(sep).join("/");

  // What the includes of `file` reach: a file of src/ (`target`), or a name
  // that no check can follow (`lost`). Through a file outside src/, what that
  // file reaches, with the last such file on the way (`through`) and the name
  // it includes (`named`); each file outside is read once a walk.
  function reached(file, seen = new Set()) {
    const found = [];
    for (const include of includesOf(readFileSync(resolve(root, file), "utf8"))) {
      if (include.computed) {
        found.push({ include, named: include.name, lost: "a name it computes, which no check can follow" });
        continue;
      }
      const target = realTarget(resolveInclude(file, include, exists));
      if (target === null) {
        if (climbsOut(include.name)) {
          const lost = "a name that leaves src/ for no file the check can read, which could come back into src/";
          found.push({ include, named: include.name, lost });
        }
      } else if (withinSource(target) !== null) {
        found.push({ include, named: include.name, target });
      } else if (!seen.has(target)) {
        seen.add(target);
        for (const beyond of reached(target, seen)) found.push({ through: target, ...beyond, include });
      }
    }
    return found;
  }

  const faults = [];
  const edges = new Map();
  const files = sourceFiles(root);
  const read = new Set(files);
  for (const file of files) {  // goes on to the files its includes add
    const from = folderOf(file);
    if (from === null) faults.push(`${file}: ${placeOf(file).unplaced} is no folder of the table`);
    for (const { include, named, target, lost, through } of reached(file)) {
      const note = through === undefined ? "" : ` (${target ?? named}, through ${through})`;
      if (lost !== undefined) {
        if (from !== null) faults.push(`${file} -> ${include.name}: ${from} includes ${lost}${note}`);
        continue;
      }
      if (!read.has(target)) {
        read.add(target);
        files.push(target);
      }
      const fault = layeringFault(file, target);
      if (fault !== null) faults.push(`${file} -> ${include.name}: ${fault}${note}`);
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
    assert.equal(folderOf("local_tls/testing/test_support.hpp"), "local_tls");
    assert.equal(folderOf("local_network/backend_tests/network_command_call.hpp"), "local_network/backend_tests");
    assert.equal(folderOf("local_network/testing/fake.hpp"), "local_network");
    assert.equal(folderOf("local_tls/url_policy_fuzz.cpp"), "local_tls");
    assert.equal(folderOf("local_tls/test/commands_test.cpp"), null);
    assert.equal(folderOf("local_tls/fuzz/url_policy_fuzz.cpp"), null);
    assert.equal(folderOf("lib/testdata/asset_store_ui/index.html"), "lib");
    assert.equal(folderOf("CMakeLists.txt"), null);
    assert.equal(folderOf("somewhere/else.hpp"), null);
    assert.equal(folderOf("somewhere/platform/else.hpp"), null);
    assert.equal(folderOf("platform/macos/keychain_store.hpp"), null);
    assert.equal(folderOf("platform/linux/wayland/surface.hpp"), null);
    assert.equal(folderOf("platform/testing/linux/standin.hpp"), "platform");
    assert.equal(folderOf("local_network/backend_tests/macos/keychain_test.cpp"), null);
  });

  it("tells tests from what ships", () => {
    for (const path of [
      "lib/page_bytes_test.cpp",
      "app/credential_commands_fuzz.cpp",
      "platform/windows/netsh_readers_fuzz.cpp",
      "local_tls/testing/test_pki.cpp",
      "platform/windows/testing/fake_netsh.hpp",
      "platform/linux/desktop_test_main.cpp",
      "platform/linux/secret_service_test_support.hpp",
      "platform/linux/testing/desktop_test_support.hpp",
      "local_network/backend_tests/network_command_call.hpp",
      "lib/testing/asset_store_fixture.inl",
      "lib/page_bytes_test.CPP",
      "platform/windows/netsh_readers_fuzz.c++",
    ]) {
      assert.equal(isTestFile(path), true, path);
    }
    for (const path of [
      "lib/page_bytes.cpp",
      "lib/attestation.cpp",
      "platform/linux/webkit_host.cpp",
      "local_network/testimony/record.hpp",
      "app/run.cpp",
      "main.cpp",
    ]) {
      assert.equal(isTestFile(path), false, path);
    }
  });

  it("reads a quoted include beside the file first, then from src/, and an angled one from src/ only", () => {
    const present = new Set([
      "lib/command_dispatcher.hpp",
      "lib/page_bytes.hpp",
      "platform/process.hpp",
      "app/run.hpp",
      "local_tls/tls.hpp",
      "../tests/support/reach.hpp",
    ]);
    const exists = (path) => present.has(path);
    const quoted = (name) => ({ name });
    const angled = (name) => ({ name, angled: true });
    for (const [file, include, target] of [
      ["lib/page_bytes.cpp", quoted("command_dispatcher.hpp"), "lib/command_dispatcher.hpp"],
      ["app/run.cpp", quoted("lib/page_bytes.hpp"), "lib/page_bytes.hpp"],
      ["platform/windows/netsh.cpp", quoted("platform/process.hpp"), "platform/process.hpp"],
      ["platform/linux/command_bridge.cpp", quoted("page_bridge_script.hpp"), null],
      ["lib/page_bytes.cpp", angled("app/run.hpp"), "app/run.hpp"],
      ["lib/page_bytes.cpp", angled("command_dispatcher.hpp"), null],
      ["lib/page_bytes.cpp", angled("gtest/gtest.h"), null],
      ["lib/page_bytes.cpp", angled("string"), null],
      ["lib/page_bytes.cpp", quoted("lib/../app/run.hpp"), "app/run.hpp"],
      ["lib/page_bytes.cpp", quoted("../app/run.hpp"), "app/run.hpp"],
      ["lib/page_bytes.cpp", quoted("./../app/run.hpp"), "app/run.hpp"],
      ["lib/page_bytes.cpp", angled("lib/../app/run.hpp"), "app/run.hpp"],
      ["platform/web_view_host.hpp", quoted("platform/../local_tls/tls.hpp"), "local_tls/tls.hpp"],
      ["lib/page_bytes.cpp", quoted("../../outside.hpp"), null],
      ["lib/page_bytes.cpp", quoted("/usr/include/app/run.hpp"), null],
      ["lib/page_bytes.cpp", quoted("../../tests/support/reach.hpp"), "../tests/support/reach.hpp"],
      ["lib/page_bytes.cpp", angled("../tests/support/reach.hpp"), "../tests/support/reach.hpp"],
      ["lib/page_bytes.cpp", angled("../../tests/support/reach.hpp"), null],
    ]) {
      assert.equal(resolveInclude(file, include, exists), target, `${file}: ${include.name}`);
    }
  });

  // What g++ -E -H includes for this text, in order, is the expected list.
  it("reads the quoted and angled includes and not what only looks like one", () => {
    const text = [
      '#include "lib/page_bytes.hpp"',
      "  #  include \"platform/process.hpp\" // spaced",
      "#include <gtest/gtest.h>",
      "#include<app/run.hpp>",
      '// #include "app/run.hpp"',
      "// #include <app/run.hpp>",
      'const char* text = "#include \\"app/run.hpp\\"";',
      '/* note */ #include "lib/after_comment.hpp"',
      '/* a note over',
      '   two lines */ #include "lib/after_long_comment.hpp"',
      '/*',
      '#include "app/in_comment.hpp"',
      '*/',
      'int x; /* a comment that joins',
      '*/ #include "app/joined_to_code.hpp"',
      '# /* spaced */ include /* twice */ <lib/commented_between.hpp>',
      '#inc\\',
      'lude "lib/spliced.hpp"',
      '%:include "lib/digraph.hpp"',
      '#include_next <lib/next.hpp>',
      '#import "lib/imported.hpp"',
      'const char* quoted = "/* no comment";',
      '#include "lib/after_string.hpp"',
      "char quote = '\"'; /* a comment, not a string",
      '#include "app/in_comment_after_char.hpp"',
      "*/",
      "int million = 1'000; /* a comment, not a character",
      '#include "app/in_comment_after_number.hpp"',
      "*/",
      'const char* raw = R"x(',
      '#include "app/in_raw_string.hpp"',
      ')x";',
      '#include "lib/after_raw_string.hpp"',
      "#include <windows.h> // angled /* not a comment's start",
      '#include "lib/after_line_comment.hpp"',
    ].join("\n");
    assert.deepEqual(includesOf(text), [
      { name: "lib/page_bytes.hpp" },
      { name: "platform/process.hpp" },
      { name: "gtest/gtest.h", angled: true },
      { name: "app/run.hpp", angled: true },
      { name: "lib/after_comment.hpp" },
      { name: "lib/after_long_comment.hpp" },
      { name: "lib/commented_between.hpp", angled: true },
      { name: "lib/spliced.hpp" },
      { name: "lib/digraph.hpp" },
      { name: "lib/next.hpp", angled: true },
      { name: "lib/imported.hpp" },
      { name: "lib/after_string.hpp" },
      { name: "lib/after_raw_string.hpp" },
      { name: "windows.h", angled: true },
      { name: "lib/after_line_comment.hpp" },
    ]);
  });

  it("reads a name the include computes as no name it can follow", () => {
    assert.deepEqual(includesOf('#define X "app/run.hpp"\n#include X\n#  include KV_HEADER(run)\n'), [
      { name: "X", computed: true },
      { name: "KV_HEADER(run)", computed: true },
    ]);
  });

  it("finds the planted includes that compile however they are written", () => {
    const root = mkdtempSync(join(tmpdir(), "kv-layering-"));
    try {
      const plant = (path, text) => {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        writeFileSync(join(root, path), text);
      };
      plant("app/run.hpp", "#pragma once\n");
      plant("local_tls/tls.hpp", "#pragma once\n");
      plant("platform/process.hpp", "#pragma once\n");
      plant("lib/angled.cpp", "#include <app/run.hpp>\n#include <vector>\n");
      plant("lib/dotted.cpp", '#include "lib/../app/run.hpp"\n');
      plant("platform/dotted.cpp", '#include "platform/../local_tls/tls.hpp"\n');
      plant("local_tls/unlinked.cpp", '#include "platform/process.hpp"\n');
      plant("app/fine.cpp", "#include <local_tls/tls.hpp>\n#include \"../platform/process.hpp\"\n");
      plant("lib/noted.cpp", '/* note */ #include "app/run.hpp"\n');
      plant("lib/commented.cpp", '/*\n#include "app/run.hpp"\n*/\n');
      plant("lib/computed.cpp", '#define X "app/run.hpp"\n#include X\n');
      assert.deepEqual(survey(root).faults.sort(), [
        "lib/angled.cpp -> app/run.hpp: lib includes app",
        "lib/computed.cpp -> X: lib includes a name it computes, which no check can follow",
        "lib/dotted.cpp -> lib/../app/run.hpp: lib includes app",
        "lib/noted.cpp -> app/run.hpp: lib includes app",
        "local_tls/unlinked.cpp -> platform/process.hpp: local_tls includes platform, which it does not link",
        "platform/dotted.cpp -> platform/../local_tls/tls.hpp: platform includes up from local_tls",
      ]);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  // Plants `files` (path relative to the root, a folder named src/ in a
  // scratch folder, so that `../` plants beside it: its text, or `{ link }`
  // for a symbolic link to `link`) in a fresh tree and gives the faults the
  // survey finds there, sorted.
  function plantedFaults(files) {
    const scratch = mkdtempSync(join(tmpdir(), "kv-layering-"));
    const root = join(scratch, "src");
    try {
      mkdirSync(root);
      for (const [path, text] of Object.entries(files)) {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        if (typeof text === "string") writeFileSync(join(root, path), text);
        else symlinkSync(text.link, join(root, path));
      }
      return survey(root).faults.sort();
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  }

  it("reads every C and C++ file kind the build could compile or include, in any case", () => {
    const kinds = ["c", "cc", "cpp", "cxx", "h", "hh", "hpp", "hxx", "inl", "ipp", "tcc", "inc"];
    kinds.push("c++", "cp", "h++", "hp", "tpp", "txx");
    kinds.push("C", "CPP", "Cxx", "H", "HPP", "INL");
    const files = { "app/run.hpp": "#pragma once\n" };
    for (const kind of kinds) {
      files[`lib/upward.${kind}`] = '#include "app/run.hpp"\n';
      files[`app/detail.${kind}`] = "#pragma once\n";
      files[`platform/includes_${kind}.cpp`] = `#include "app/detail.${kind}"\n`;
    }
    const expected = [];
    for (const kind of kinds) {
      expected.push(`lib/upward.${kind} -> app/run.hpp: lib includes app`);
      expected.push(`platform/includes_${kind}.cpp -> app/detail.${kind}: platform includes up from app`);
    }
    assert.deepEqual(plantedFaults(files), expected.sort());
  });

  // Each tree, planted afresh, with the faults the survey finds there.
  const plantings = [
    [
      "reads a file of any name once an include reaches it",
      {
        "app/run.hpp": "#pragma once\n",
        "lib/commands.def": '#include "app/run.hpp"\n',
        "lib/commands.cpp": '#include "lib/commands.def"\n',
        "lib/unread.def": '#include "app/run.hpp"\n',
      },
      ["lib/commands.def -> app/run.hpp: lib includes app"],
    ],
    [
      "judges an include through a symbolic link by the file it reaches",
      {
        "app/run.hpp": "#pragma once\n",
        "lib/app_folder": { link: "../app" },
        "lib/through_folder.cpp": '#include "lib/app_folder/run.hpp"\n',
        "lib/run_alias.hpp": { link: "../app/run.hpp" },
        "lib/through_alias.cpp": '#include "run_alias.hpp"\n',
      },
      [
        "lib/through_alias.cpp -> run_alias.hpp: lib includes app",
        "lib/through_folder.cpp -> lib/app_folder/run.hpp: lib includes app",
      ],
    ],
    [
      "refuses a folder that is not in its table, as a file's home and as an include's target",
      {
        "gui/widget.hpp": "#pragma once\n",
        "gui/widget.cpp": '#include "gui/widget.hpp"\n',
        "lib/uses_gui.cpp": '#include "gui/widget.hpp"\n',
        "app/notes.txt": '#include "gui/widget.hpp"\n',
        "platform/macos/keychain_store.hpp": "#pragma once\n",
        "platform/macos/keychain_store.cpp": '#include "platform/macos/keychain_store.hpp"\n',
        "app/uses_keychain.cpp": '#include "platform/macos/keychain_store.hpp"\n',
      },
      [
        "app/uses_keychain.cpp -> platform/macos/keychain_store.hpp: platform/macos is no folder of the table",
        "gui/widget.cpp: gui is no folder of the table",
        "gui/widget.hpp: gui is no folder of the table",
        "lib/uses_gui.cpp -> gui/widget.hpp: gui is no folder of the table",
        "platform/macos/keychain_store.cpp: platform/macos is no folder of the table",
        "platform/macos/keychain_store.hpp: platform/macos is no folder of the table",
      ],
    ],
    [
      "lets no test-named header carry an upward include into what ships",
      {
        "app/run.hpp": "#pragma once\n",
        "platform/clip_test_support.hpp": '#include "app/run.hpp"\n',
        "platform/clip.cpp": '#include "platform/clip_test_support.hpp"\n',
        "platform/clip_test.cpp": '#include "platform/clip_test_support.hpp"\n',
      },
      [
        "platform/clip.cpp -> platform/clip_test_support.hpp: platform ships test code",
        "platform/clip_test_support.hpp -> app/run.hpp: platform includes up from app",
      ],
    ],
    // Each compiles to an include of app/run.hpp (g++ -E -H and clang++ -E -H
    // show it): the compilers end a line at CR LF, LF or a lone CR, and join
    // a line whose backslash is followed by white space alone.
    [
      "reads the includes of a file whatever ends its lines",
      {
        "app/run.hpp": "#pragma once\r\n",
        "lib/crlf.cpp": '#include <vector>\r\n#include "app/run.hpp"\r\n',
        "lib/cr.cpp": '#include <vector>\r#include "app/run.hpp"\r',
        "lib/spaced_splice.cpp": '#inc\\ \t\nlude "app/run.hpp"\n',
      },
      [
        "lib/cr.cpp -> app/run.hpp: lib includes app",
        "lib/crlf.cpp -> app/run.hpp: lib includes app",
        "lib/spaced_splice.cpp -> app/run.hpp: lib includes app",
      ],
    ],
    // src/ is on every target's include path, so a name may leave it and come
    // back, straight or through a header outside it; and a name that leaves
    // it for nothing the check can read may come back through another include
    // folder (the generated headers': build/generated/../../src/app/run.hpp).
    [
      "follows an include that leaves src/, and refuses one it cannot follow",
      {
        "app/run.hpp": "#pragma once\n",
        "lib/climbs.cpp": '#include "../src/app/run.hpp"\n',
        "lib/climbs_beside.cpp": '#include "../../src/app/run.hpp"\n',
        "lib/through.cpp": '#include "../tests/support/reach.hpp"\n',
        "lib/through_two.cpp": '#include "../../tests/support/reach_on.hpp"\n',
        "../tests/support/reach.hpp": '#include "app/run.hpp"\n',
        "../tests/support/reach_on.hpp": '#include "reach_back.hpp"\n',
        "../tests/support/reach_back.hpp": '#include "../../src/app/run.hpp"\n',
        "app/fine.cpp": '#include "../tests/support/reach.hpp"\n#include "../src/lib/dot.hpp"\n',
        "lib/dot.hpp": "#pragma once\n",
        "platform/testing/lost.cpp": '#include "../../src/app/run.hpp"\n',
      },
      [
        "lib/climbs.cpp -> ../src/app/run.hpp: lib includes app",
        "lib/climbs_beside.cpp -> ../../src/app/run.hpp: lib includes app",
        "lib/through.cpp -> ../tests/support/reach.hpp: lib includes app (app/run.hpp, through ../tests/support/reach.hpp)",
        "lib/through_two.cpp -> ../../tests/support/reach_on.hpp: lib includes app (app/run.hpp, through ../tests/support/reach_back.hpp)",
        "platform/testing/lost.cpp -> ../../src/app/run.hpp: platform includes a name that leaves src/ for no file the check can read, which could come back into src/",
      ],
    ],
  ];
  for (const [title, files, faults] of plantings) {
    it(title, () => assert.deepEqual(plantedFaults(files), faults));
  }

  const cases = [
    ["lib/page_bytes.cpp", "platform/credential_store.hpp", "lib includes platform"],
    ["lib/command_dispatcher.hpp", "local_tls/records.hpp", "lib includes local_tls"],
    ["lib/task_runtime.cpp", "local_network/network_commands.hpp", "lib includes local_network"],
    ["lib/command_envelope.cpp", "platform/linux/main_thread.hpp", "lib includes platform/linux"],
    ["lib/asset_store.cpp", "app/built_in_config.hpp", "lib includes app"],
    ["lib/page_json_test.cpp", "platform/testing/memory_credential_store.hpp", "lib includes platform"],
    ["platform/web_view_host.hpp", "app/built_in_config.hpp", "platform includes up from app"],
    ["platform/window_messages.cpp", "platform/linux/host_window.hpp", "platform includes up from platform/linux"],
    ["platform/linux/host_window.cpp", "app/main_window.hpp", "platform/linux includes up from app"],
    ["platform/linux/webkit_host.cpp", "local_network/network_commands.hpp", "platform/linux includes local_network beside it"],
    ["local_tls/https_request.cpp", "local_network/pass_phrase.hpp", "local_tls includes local_network beside it"],
    ["local_tls/tls.cpp", "platform/process.hpp", "local_tls includes platform, which it does not link"],
    ["local_tls/https_request.cpp", "platform/linux/main_thread.hpp", "local_tls includes platform/linux beside it"],
    ["local_network/wifi_connect.cpp", "app/run.hpp", "local_network includes up from app"],
    ["platform/windows/netsh.cpp", "app/run.hpp", "platform/windows includes up from app"],
    ["app/run.cpp", "main.cpp", "app includes up from entry"],
    ["main.cpp", "app/run.hpp", "allowed"],
    ["app/run.cpp", "local_tls/commands.hpp", "allowed"],
    ["app/run.cpp", "platform/web_view_host.hpp", "allowed"],
    ["local_network/network_state.cpp", "platform/network_service.hpp", "allowed"],
    ["platform/windows/netsh.cpp", "platform/process.hpp", "allowed"],
    ["local_tls/records.cpp", "lib/page_bytes.hpp", "allowed"],
    ["platform/linux/host_window.cpp", "platform/window_messages.hpp", "allowed"],
    ["platform/linux/scheme_server.cpp", "lib/page_origin.hpp", "allowed"],
    ["platform/web_view_host.hpp", "lib/command_dispatcher.hpp", "allowed"],
    ["lib/page_bytes.cpp", "lib/secure_memory.hpp", "allowed"],
    ["platform/linux/gtk_clipboard_test.cpp", "local_network/network_commands.hpp", "platform/linux includes local_network beside it"],
    ["platform/windows/credential_manager_store_test.cpp", "app/credential_commands.hpp", "platform/windows includes up from app"],
    ["platform/testing/memory_credential_store.cpp", "platform/linux/main_thread.hpp", "platform includes up from platform/linux"],
    ["platform/linux/testing/desktop_test_main.cpp", "platform/linux/main_thread.hpp", "allowed"],
    ["platform/window_messages.cpp", "platform/testing/scratch_dir.hpp", "platform ships test code"],
    ["platform/linux/webkit_host.cpp", "platform/linux/testing/desktop_test_support.hpp", "platform/linux ships test code"],
    ["local_network/backend_tests/network_command_call.hpp", "app/run.hpp", "local_network/backend_tests includes app beside it"],
    ["local_network/backend_tests/gtk_copy_command_test.cpp", "local_network/network_commands.hpp", "allowed"],
    ["local_network/backend_tests/netsh_wifi_connect_test.cpp", "platform/windows/netsh_network_service.hpp", "allowed"],
    ["local_network/backend_tests/network_manager_test.cpp", "platform/linux/network_manager_service.hpp", "allowed"],
    ["local_network/network_commands.cpp", "local_network/backend_tests/network_command_call.hpp", "local_network ships test code"],
    ["app/credential_commands_test.cpp", "platform/windows/testing/credential_manager_test_support.hpp", "allowed"],
    ["app/credential_commands_test.cpp", "platform/windows/wide_text.hpp", "allowed"],
    ["app/run.cpp", "platform/windows/netsh_network_service.hpp", "app includes platform/windows, which it does not link"],
    ["app/credential_commands.cpp", "platform/windows/credential_manager_store.hpp", "app includes platform/windows, which it does not link"],
    ["main.cpp", "platform/windows/command_line.hpp", "entry includes platform/windows, which it does not link"],
    ["platform/windows/testing/fake_netsh.hpp", "platform/testing/scratch_dir.hpp", "allowed"],
  ];
  for (const [file, target, fault] of cases) {
    it(`${file} including ${target}: ${fault}`, () => {
      assert.equal(layeringFault(file, target) ?? "allowed", fault);
    });
  }

  // A case of a file that has moved or gone would judge a path the tree no
  // longer has, and pass while the file it stood for breaks the order.
  it("names in its cases only files of the tree", () => {
    const gone = cases.flatMap(([file, target]) => [file, target]).filter((path) => !existsSync(join(SRC_ROOT, path)));
    assert.deepEqual([...new Set(gone)], []);
  });

  it("holds for every include of the tree", (t) => {
    const { faults, edges } = survey(SRC_ROOT);
    assert.deepEqual(faults, []);
    // The folder graph, for whoever reads the run.
    for (const [edge, count] of [...edges].sort()) t.diagnostic(`${edge}: ${count}`);
  });
});
