// @vitest-environment node
// The interface is built in layers, each using only what lies below it: the
// entry (main.tsx) assembles the screens and the shell, the screens draw on
// the shell, the shell on the controller client, the client on the message
// contract. Nothing imports back up, and a screen folder imports no other
// one: what two screens share lives in screens/shared/. The rules hold for
// what ships; a test may reach across layers to drive one with another's
// pieces.
import { readdirSync, readFileSync } from "node:fs";
import { join, posix, relative, sep } from "node:path";
import { parseSync } from "rolldown/utils";
import { describe, expect, it } from "vitest";

const UI_ROOT = import.meta.dirname;
const SKIPPED_FOLDERS = new Set(["node_modules", "dist", "public", "assets"]);
const SOURCE_FILE = /\.(tsx?|mts|jsx?|mjs)$/;
const TEST_FILE = /\.test\.(tsx?|mts|jsx?|mjs)$/;

/** Higher stands above lower; an import may only go to its own rank or lower. */
const LAYER_RANK: Readonly<Record<string, number>> = { entry: 4, screens: 3, shell: 2, client: 1, contracts: 0 };

/** The layer of a path relative to ui/, or null outside the layers (pictures, data, files beside ui/). */
function layerOf(path: string): string | null {
  if (path.startsWith("../")) return null;
  const [first, ...rest] = path.split("/");
  if (rest.length === 0) return /^[^.]+(\.(tsx?|mts|jsx?|mjs))?$/.test(first) ? "entry" : null;
  return Object.hasOwn(LAYER_RANK, first) ? first : null;
}

/** The screen folder a path lies in (`shared` included), or null for anything else. */
function screenFolderOf(path: string): string | null {
  const parts = path.split("/");
  return parts[0] === "screens" && parts.length > 2 ? parts[1] : null;
}

/** Why an import from `file` (relative to ui/) of `specifier` breaks the layering, or null when it does not. */
function layeringFault(file: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const target = posix.normalize(posix.join(posix.dirname(file), specifier));
  const from = layerOf(file);
  const to = layerOf(target);
  if (from === null || to === null) return null;
  if (LAYER_RANK[to] > LAYER_RANK[from]) return `${from} imports up from ${to}`;
  const fromScreen = screenFolderOf(file);
  const toScreen = screenFolderOf(target);
  if (fromScreen !== null && toScreen !== null && fromScreen !== toScreen && toScreen !== "shared") {
    return `screen ${fromScreen} imports screen ${toScreen}`;
  }
  return null;
}

/** Every module specifier of a source text: imports, re-exports and dynamic imports; null for a computed one. */
function moduleSpecifiers(fileName: string, text: string): (string | null)[] {
  const { module, errors } = parseSync(fileName, text);
  if (errors.length > 0) throw new Error(`${fileName}: ${errors[0].message}`);
  const specifiers: (string | null)[] = module.staticImports.map((entry) => entry.moduleRequest.value);
  for (const declaration of module.staticExports) {
    for (const entry of declaration.entries) if (entry.moduleRequest) specifiers.push(entry.moduleRequest.value);
  }
  for (const entry of module.dynamicImports) {
    const argument = text.slice(entry.moduleRequest.start, entry.moduleRequest.end);
    const literal = /^(["'`])([^"'`$]*)\1$/.exec(argument);
    specifiers.push(literal ? literal[2] : null);
  }
  return specifiers;
}

function shippedSources(folder: string, found: string[] = []): string[] {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      if (!SKIPPED_FOLDERS.has(entry.name)) shippedSources(path, found);
    } else if (SOURCE_FILE.test(entry.name) && !TEST_FILE.test(entry.name)) {
      found.push(relative(UI_ROOT, path).split(sep).join("/"));
    }
  }
  return found;
}

describe("layering", () => {
  it.each<[string, string, string]>([
    ["shell/pairing/PairingScreen.tsx", "../../screens/shared/readings/sensorCatalogue", "shell imports up from screens"],
    ["client/camera.ts", "../shell/queries", "client imports up from shell"],
    ["client/nativeBridge/websocket.ts", "../../screens/camera/servoRules", "client imports up from screens"],
    ["contracts/types.ts", "../client/records", "contracts imports up from client"],
    ["screens/consoleRouteTable.tsx", "../main", "screens imports up from entry"],
    ["screens/feeder/FeederScreen.tsx", "../dashboard/FeederCard", "screen feeder imports screen dashboard"],
    ["screens/shared/feeding/feedingSchedule.ts", "../../camera/servoRules", "screen shared imports screen camera"],
    ["screens/feeder/FeederScreen.tsx", "../shared/feeding/feedingSchedule", "allowed"],
    ["screens/feeder/FeederScreen.tsx", "./feederScreenLogic", "allowed"],
    ["screens/consoleRouteTable.tsx", "./camera/CameraScreen", "allowed"],
    ["screens/camera/CameraScreen.tsx", "../../shell/queries", "allowed"],
    ["shell/queries/hooks.ts", "../../client/controllerClient", "allowed"],
    ["client/realtime.ts", "../contracts/types", "allowed"],
    ["main.tsx", "./screens/consoleRouteTable", "allowed"],
    ["shell/packageInfo.ts", "../package.json", "allowed"],
    ["client/deployment.ts", "../../config/deployment.json", "allowed"],
    ["shell/artwork.ts", "../assets/artwork/ph.webp", "allowed"],
    ["shell/Root.tsx", "react", "allowed"],
  ])("%s importing %s: %s", (file, specifier, fault) => {
    expect(layeringFault(file, specifier) ?? "allowed").toBe(fault);
  });

  it("reads static imports, re-exports and dynamic imports, and not what only looks like one", () => {
    const text = [
      '// import "./inComment";',
      'import a from "./a";',
      'import type { T } from "./types";',
      'import "./sheet.css";',
      'export * from "./all";',
      'export { b } from "./b";',
      'const text = "import(\'./inString\')";',
      'const later = import("./later");',
      "const template = import(`./template`);",
      "const computed = import(`./${a}`);",
    ].join("\n");
    expect(moduleSpecifiers("sample.ts", text)).toEqual(["./a", "./types", "./sheet.css", "./all", "./b", "./later", "./template", null]);
  });

  it("holds for every module that ships", () => {
    const faults: string[] = [];
    for (const file of shippedSources(UI_ROOT)) {
      for (const specifier of moduleSpecifiers(file, readFileSync(join(UI_ROOT, file), "utf8"))) {
        // A computed target cannot be checked, so what ships names its modules.
        const fault = specifier === null ? "computed import" : layeringFault(file, specifier);
        if (fault !== null) faults.push(`${file} -> ${specifier}: ${fault}`);
      }
    }
    expect(faults).toEqual([]);
  });
});
