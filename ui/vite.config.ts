import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The first frame carries text (the boot state, the overlay's wordmark). A
// face is only asked for once a page element uses it, which is after the
// bundle has run, and text in a face still loading is not drawn: the first
// frame then shows no text, and the next one comes a good while later. So the
// Latin faces are fetched from the start, beside the bundle.
function preloadLatinFaces(): Plugin {
  const face = /^assets\/(barlow-condensed|inter-tight)-latin-\d+-normal-[\w-]+\.woff2$/;
  return {
    name: "kv-preload-latin-faces",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        return Object.keys(context.bundle ?? {})
          .filter((file) => face.test(file))
          .sort()
          .map((file) => ({
            tag: "link",
            attrs: { rel: "preload", href: `/${file}`, as: "font", type: "font/woff2", crossorigin: "" },
            injectTo: "head" as const,
          }));
      },
    },
  };
}

// The page runs under a content-security policy without inline scripts and
// without data: fonts, so nothing may be inlined: the interface is module
// scripts (the start-up one, and the chunks a connected console fetches
// later: its screens, the realtime message validators) plus one style sheet
// under /assets/. The host embeds every file of the output, and the policy
// allows the page's own scripts, so a new chunk needs nothing more.
export default defineConfig({
  root: import.meta.dirname,
  base: "/",
  publicDir: "public",
  // The deployment values are shared with the native build from ../config.
  server: { fs: { allow: [".", "../config"] } },
  oxc: { jsx: { runtime: "automatic" } },
  plugins: [preloadLatinFaces()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      // Libraries mark modules "use client" for server rendering; a page
      // bundle has no server side, so the notice is noise.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    // Tests wait on events, never on the clock; the limit only ends a test
    // that hangs. The machine running them is shared and often busy, so it is
    // set far above what any test needs on an idle one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // The suite runs beside the native tests; half the cores keep each test
    // file from starving.
    maxWorkers: "50%",
    // Tests of what the camera frame path keeps alive collect the garbage
    // themselves before they count the frames still alive.
    execArgv: ["--expose-gc"],
  },
});
