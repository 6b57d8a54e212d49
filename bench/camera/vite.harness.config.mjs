// Builds page_harness.ts into one classic script for the real-program run:
//   (cd ui && npx vite build --config ../bench/camera/vite.harness.config.mjs)
const here = import.meta.dirname;
export default {
  configFile: false,
  logLevel: "warn",
  publicDir: false,
  build: {
    lib: { entry: `${here}/page_harness.ts`, formats: ["iife"], name: "kvCameraBenchHarness", fileName: () => "page_harness.js" },
    outDir: `${here}/../../build/bench-camera`,
    emptyOutDir: true,
    minify: false,
  },
};
