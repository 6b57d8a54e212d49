// The built web user interface (KV_UI_DIST): the script the page runs first,
// with the chunks it imports statically, carries what the pairing screen
// needs and nothing of the connected console: no message validators and no
// operator screen. They come in chunks of their own, fetched later.
//
// A module is recognised in the minified output by its own string literals:
// those of at least 16 characters that no other source of the interface
// holds. Each group must be found in some chunk, so a change of the build
// that hid the literals fails here rather than passing unseen.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { test } from "node:test";
import assert from "node:assert/strict";

const dist = process.env.KV_UI_DIST;
const ui = join(import.meta.dirname, "..", "..", "ui");
if (!dist) throw new Error("KV_UI_DIST must name the built interface");

function sources(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (name === "node_modules" || name === "dist" || name === "public" || name === "assets") continue;
    if (statSync(path).isDirectory()) found.push(...sources(path));
    else if (/\.(ts|tsx|js)$/.test(name) && !/\.test\.(ts|tsx)$/.test(name) && !path.includes("testSupport")) found.push(path);
  }
  return found;
}

const LITERAL = /"((?:[^"\\\n]|\\.){16,})"/g;
const literals = (text) => new Set([...text.matchAll(LITERAL)].map((m) => m[1]));

// Literals of `group` that appear in no other source.
function ownLiterals(group) {
  const all = sources(ui);
  const inGroup = all.filter(group);
  const others = all.filter((path) => !group(path)).map((path) => readFileSync(path, "utf8")).join("\n");
  const own = new Set();
  for (const path of inGroup) for (const literal of literals(readFileSync(path, "utf8"))) if (!others.includes(literal)) own.add(literal);
  return [...own];
}

// The entry named by the page, and every chunk it imports statically.
function startScripts() {
  const page = readFileSync(join(dist, "index.html"), "utf8");
  const entry = /<script type="module"[^>]*src="\/(assets\/[^"]+\.js)"/.exec(page)?.[1];
  assert.ok(entry, "the page names its module script");
  const seen = new Set();
  const pending = [entry];
  while (pending.length) {
    const file = pending.pop();
    if (seen.has(file)) continue;
    seen.add(file);
    const code = readFileSync(join(dist, file), "utf8");
    // Static imports only: `import ... from "./x.js"` and bare `import "./x.js"`, never `import("./x.js")`.
    for (const m of code.matchAll(/(?:^|[;}\s])import\s*(?:[\w*${}\s,]+from\s*)?["'](\.\/[^"']+\.js)["']/g)) {
      pending.push(join("assets", m[1].slice(2)));
    }
  }
  return [...seen];
}

const chunks = readdirSync(join(dist, "assets")).filter((name) => name.endsWith(".js")).map((name) => join("assets", name));
const start = startScripts();
const later = chunks.filter((file) => !start.includes(file));
const text = (files) => files.map((file) => readFileSync(join(dist, file), "utf8")).join("\n");

const groups = [
  ["the realtime message validators", (path) => relative(ui, path).startsWith("contracts/generated/")],
  ["the operator screens", (path) => relative(ui, path).startsWith("screens/")],
  ["the Settings screen", (path) => relative(ui, path).startsWith("shell/settings/")],
];

test("the start-up script leaves the connected console to chunks fetched later", () => {
  assert.ok(later.length > 0, `only the start-up script was built: ${start.join(", ")}`);
  const startText = text(start);
  const laterText = text(later);
  for (const [name, group] of groups) {
    const own = ownLiterals(group);
    const built = own.filter((literal) => laterText.includes(literal) || startText.includes(literal));
    assert.ok(built.length >= 3, `${name}: too few of its own texts survive the build to recognise it (${built.length})`);
    const leaked = built.filter((literal) => startText.includes(literal));
    assert.deepEqual(leaked, [], `${name} reached the start-up script (${start.join(", ")})`);
  }
});

test("the pairing screen is in the start-up script", () => {
  const own = ownLiterals((path) => relative(ui, path).startsWith("shell/pairing/"));
  const startText = text(start);
  assert.ok(own.some((literal) => startText.includes(literal)), "the pairing screen's texts are not in the start-up script");
});
