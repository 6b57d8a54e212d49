// TLS material for the simulated controller. The leaf certificate is issued
// at start-up from a given certificate authority (the build's development
// authority, or a throwaway one a test makes), so nothing secret is committed.
// The openssl command line does the X.509 work; keys pass through a private
// temporary folder that is removed at once.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

/** The controller's mDNS name, as the console has it built in. */
export const CONTROLLER_MDNS_HOST = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../config/deployment.json"), "utf8"),
).controllerMdnsHost;

/**
 * Host names and addresses the leaf certificate is valid for by default:
 * loopback, and every address at which a site's controller answers (its
 * access point, its fixed site-LAN address and its mDNS name), so that the
 * simulator can stand in for the controller at its real addresses inside a
 * private network namespace.
 */
export const DEFAULT_LEAF_NAMES = ["localhost", "127.0.0.1", "::1", CONTROLLER_MDNS_HOST, "10.42.0.1", "192.168.100.155"];

function openssl(args, cwd) {
  execFileSync("openssl", args, { cwd, stdio: ["ignore", "ignore", "pipe"] });
}

function withScratchDir(work) {
  const dir = mkdtempSync(join(tmpdir(), "kv-sim-tls-"));
  try {
    return work(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function isIpAddress(name) {
  return /^\d{1,3}(\.\d{1,3}){3}$/.test(name) || name.includes(":");
}

/**
 * Makes a throwaway certificate authority (P-256, valid two days).
 * @returns {{ certPem: string, keyPem: string }}
 */
export function createTestCa(commonName = "KestrelVane Test CA") {
  return withScratchDir((dir) => {
    openssl(
      [
        "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", `/CN=${commonName}`,
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign",
      ],
      dir,
    );
    return { certPem: readFileSync(join(dir, "ca.pem"), "utf8"), keyPem: readFileSync(join(dir, "ca.key"), "utf8") };
  });
}

/**
 * Issues a server certificate for the simulated controller.
 * @param {{ caCertPem: string, caKeyPem: string, names?: string[], days?: number }} options
 * @returns {{ certPem: string, keyPem: string }}
 */
export function issueLeafCertificate({ caCertPem, caKeyPem, names = DEFAULT_LEAF_NAMES, days = 7 }) {
  return withScratchDir((dir) => {
    writeFileSync(join(dir, "ca.pem"), caCertPem, { mode: 0o600 });
    writeFileSync(join(dir, "ca.key"), caKeyPem, { mode: 0o600 });
    const altNames = names.map((name) => (isIpAddress(name) ? `IP:${name}` : `DNS:${name}`)).join(",");
    writeFileSync(
      join(dir, "leaf.ext"),
      [
        `subjectAltName=${altNames}`,
        "basicConstraints=critical,CA:FALSE",
        "keyUsage=critical,digitalSignature",
        "extendedKeyUsage=serverAuth",
        "",
      ].join("\n"),
    );
    openssl(
      [
        "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=kestrelvane-controller-sim",
      ],
      dir,
    );
    openssl(
      [
        "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
        `0x${Date.now().toString(16)}${Math.floor(Math.random() * 0xffff).toString(16)}`,
        "-days", String(days), "-extfile", "leaf.ext", "-out", "leaf.pem",
      ],
      dir,
    );
    return { certPem: readFileSync(join(dir, "leaf.pem"), "utf8"), keyPem: readFileSync(join(dir, "leaf.key"), "utf8") };
  });
}
