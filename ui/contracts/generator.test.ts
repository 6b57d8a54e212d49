// @vitest-environment node
// The generator's staleness check, which the build runs first: it passes on
// the committed module and fails once a schema changes without regenerating.
import { execFileSync } from "node:child_process";
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const SCRIPT = join(import.meta.dirname, "../../scripts/generate-server-message-validator");
const CONTRACTS = join(import.meta.dirname, "v1");
const GENERATED = join(import.meta.dirname, "generated");

function check(...args: string[]): { status: number; stderr: string } {
  return checkWith(SCRIPT, ...args);
}

function checkWith(script: string, ...args: string[]): { status: number; stderr: string } {
  try {
    execFileSync(process.execPath, [script, "--check", ...args], { stdio: "pipe" });
    return { status: 0, stderr: "" };
  } catch (error) {
    const failed = error as { status: number; stderr: Buffer };
    return { status: failed.status, stderr: failed.stderr.toString() };
  }
}

describe("generate-server-message-validator --check", () => {
  let work: string | undefined;
  afterEach(() => {
    if (work) rmSync(work, { recursive: true, force: true });
    work = undefined;
  });

  it("passes: the committed validators are those the schemas produce", () => {
    expect(check()).toEqual({ status: 0, stderr: "" });
  });

  // The check must not depend on where node_modules lies: one hoisted above
  // the interface's folder, or one linked in from elsewhere.
  it.each([
    ["hoisted one folder up", "node_modules"],
    ["linked from elsewhere", "ui/node_modules"],
  ])("passes with node_modules %s", (_name, linkAt) => {
    work = mkdtempSync(join(tmpdir(), "kv-modules-"));
    mkdirSync(join(work, "scripts"));
    mkdirSync(join(work, "ui"));
    copyFileSync(SCRIPT, join(work, "scripts/generate-server-message-validator"));
    copyFileSync(join(import.meta.dirname, "../package.json"), join(work, "ui/package.json"));
    symlinkSync(join(import.meta.dirname, "../node_modules"), join(work, linkAt), "dir");
    const moved = join(work, "scripts/generate-server-message-validator");
    expect(checkWith(moved, "--contracts", CONTRACTS, "--out", GENERATED)).toEqual({ status: 0, stderr: "" });
  });

  it("fails when a schema changed and the validators were not generated again", () => {
    work = mkdtempSync(join(tmpdir(), "kv-contract-"));
    const contracts = join(work, "v1");
    cpSync(CONTRACTS, contracts, { recursive: true });
    const alert = join(contracts, "models/alert.schema.json");
    writeFileSync(alert, readFileSync(alert, "utf8").replace('"maxLength": 300', '"maxLength": 301'));
    const result = check("--contracts", contracts, "--out", GENERATED);
    expect(result.status).toBe(1);
    expect(result.stderr).toContain("Out of date with the contract schemas");
  });
});
