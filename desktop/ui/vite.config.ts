import { defineConfig } from "vite";

// The automatic JSX runtime is all React needs here; no plugin.
export default defineConfig({
  base: "./",
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: "dist",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 800,
    rollupOptions: {
      // lucide-react marks its modules "use client"; a single-page bundle has no server side.
      onwarn(warning: { code?: string }, warn: (w: unknown) => void) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    // Views load on demand and some tests wait up to 10 s for them on a busy
    // machine: the test's own limit must be longer than that wait.
    testTimeout: 20_000,
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
  },
} as never);
