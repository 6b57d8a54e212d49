#!/usr/bin/env node
// Starts the simulated controller from the command line and prints its
// address and the pairing PIN, as the controller's kiosk screen would.
import { writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { DEFAULT_CAMERA_PIN } from "./camera.mjs";
import { createTestCa } from "./certificates.mjs";
import { startControllerSim } from "./server.mjs";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const { values } = parseArgs({
  options: {
    host: { type: "string", default: "127.0.0.1" },
    port: { type: "string", multiple: true, default: ["9443"] },
    "ca-cert": { type: "string", default: join(repoRoot, "build/dev-secrets/ca.pem") },
    "ca-key": { type: "string", default: join(repoRoot, "build/dev-secrets/ca.key") },
    "test-ca": { type: "string" },
    "clock-skew-ms": { type: "string", default: "0" },
    "export-step-ms": { type: "string", default: "3000" },
    "reading-interval-ms": { type: "string", default: "5000" },
    "allow-non-loopback": { type: "boolean", default: false },
    "renew-pairing": { type: "boolean", default: false },
    help: { type: "boolean", default: false },
  },
});

if (values.help) {
  console.log(`Usage: node src/cli.mjs [options]
  --host <addr>          listen address (loopback only unless --allow-non-loopback, for a private network namespace)
  --port <n>             port (default 9443); repeat it to listen on several ports
  --ca-cert <pem>        CA certificate that issues the leaf (default build/dev-secrets/ca.pem)
  --ca-key <pem>         CA key (default build/dev-secrets/ca.key)
  --test-ca <out.pem>    make a throwaway CA instead and write its certificate to out.pem
  --clock-skew-ms <n>    controller clock minus real time
  --export-step-ms <n>   time an export spends in PENDING and in RUNNING
  --reading-interval-ms <n>  take new readings (and publish them) this often; 0 for never
  --renew-pairing        keep pairing open: a new PIN whenever the console asks and the last one was used or ran out`);
  process.exit(0);
}

let ca = {};
if (values["test-ca"]) {
  const made = createTestCa();
  writeFileSync(values["test-ca"], made.certPem);
  ca = { caCertPem: made.certPem, caKeyPem: made.keyPem };
} else {
  ca = { caCertPath: values["ca-cert"], caKeyPath: values["ca-key"] };
}

const sim = await startControllerSim({
  ...ca,
  host: values.host,
  ports: values.port.map(Number),
  clockSkewMs: Number(values["clock-skew-ms"]),
  exportStepMs: Number(values["export-step-ms"]),
  readingIntervalMs: Number(values["reading-interval-ms"]),
  allowNonLoopback: values["allow-non-loopback"],
  renewPairing: values["renew-pairing"],
  onPin: (pin) => console.log(`Pairing PIN: ${pin}`),
});
console.log(`Simulated controller at ${sim.origin}${sim.ports.length > 1 ? ` (also on port ${sim.ports.slice(1).join(", ")})` : ""}`);
console.log(`Owner sign-in: ${sim.config.owner.username} / ${sim.config.owner.password}`);
console.log(`Camera PIN: ${DEFAULT_CAMERA_PIN}`);

const stop = () => sim.close().then(() => process.exit(0));
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
