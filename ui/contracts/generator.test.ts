// @vitest-environment node
// The generator's staleness check, which the build runs first: it passes on
// the committed module and fails once a schema changes without regenerating.
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const SCRIPT = join(import.meta.dirname, "../../scripts/generate-server-message-validator");
const CONTRACTS = join(import.meta.dirname, "v1");
const GENERATED = join(import.meta.dirname, "generated");

function check(...args: string[]): { status: number; stderr: string } {
  try {
    execFileSync(process.execPath, [SCRIPT, "--check", ...args], { stdio: "pipe" });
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
  }, 30_000);

  it("fails when a schema changed and the validators were not generated again", () => {
    work = mkdtempSync(join(tmpdir(), "kv-contract-"));
    const contracts = join(work, "v1");
    cpSync(CONTRACTS, contracts, { recursive: true });
    const alert = join(contracts, "models/alert.schema.json");
    writeFileSync(alert, readFileSync(alert, "utf8").replace('"maxLength": 300', '"maxLength": 301'));
    const result = check("--contracts", contracts, "--out", GENERATED);
    expect(result.status).toBe(1);
    expect(result.stderr).toContain("Out of date with the contract schemas");
  }, 30_000);
});
