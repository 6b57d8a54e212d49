// The camera benchmark runs through the UI's test runner (it imports the UI's
// TypeScript as it is). Run from ui/:
//   npx vitest run --config ../bench/camera/vitest.config.mjs
export default {
  root: import.meta.dirname,
  test: {
    include: ["cameraPath.bench.ts"],
    environment: "node",
    testTimeout: 3_600_000,
    hookTimeout: 120_000,
    pool: "forks",
    execArgv: ["--expose-gc"],
  },
};
