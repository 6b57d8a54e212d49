// The simulated controller in a process of its own, so the benchmark's CPU
// figures hold only the client side. Prints one JSON line {origin, caPem, pin}
// once listening; then answers stdin lines "fps <n>" and "stats" (a JSON line
// with the camera's counters and this process's CPU time).
import { createInterface } from "node:readline";
import { createTestCa, startControllerSim } from "../../tests/controller-sim/src/index.mjs";

const ca = createTestCa();
const sim = await startControllerSim({ caCertPem: ca.certPem, caKeyPem: ca.keyPem, cameraFps: Number(process.env.CAMERA_FPS ?? 15) });
console.log(JSON.stringify({ origin: sim.origin, caPem: ca.certPem, pin: sim.pin }));

createInterface({ input: process.stdin }).on("line", (line) => {
  const [command, value] = line.trim().split(/\s+/);
  if (command === "fps") {
    sim.camera.setFps(Number(value));
    console.log(JSON.stringify({ fps: sim.camera.fps }));
  } else if (command === "stats") {
    const cpu = process.cpuUsage();
    console.log(JSON.stringify({ ...sim.camera.stats, openStreams: sim.camera.openStreams, cpuMs: (cpu.user + cpu.system) / 1000 }));
  }
});
process.stdin.on("end", () => sim.close().then(() => process.exit(0)));
