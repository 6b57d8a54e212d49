// Builds page_harness.ts into one classic script for the real-program run:
//   (cd ui && npx vite build --config ../bench/camera/vite.harness.config.mjs)
import { createRequire } from "node:module";
import { dirname } from "node:path";

const here = import.meta.dirname;
// The harness lives outside ui/: its React comes from ui's packages.
const fromUi = createRequire(`${here}/../../ui/package.json`);
const packageDir = (name) => dirname(fromUi.resolve(`${name}/package.json`));

export default {
  configFile: false,
  logLevel: "warn",
  publicDir: false,
  resolve: { alias: { react: packageDir("react"), "react-dom": packageDir("react-dom") } },
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    lib: { entry: `${here}/page_harness.ts`, formats: ["iife"], name: "kvCameraBenchHarness", fileName: () => "page_harness.js" },
    outDir: `${here}/../../build/bench-camera`,
    emptyOutDir: true,
    minify: true,
  },
};
