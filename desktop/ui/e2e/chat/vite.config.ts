import { defineConfig } from "vite";

// Builds the test-only chat page as one script (chat.js) and one style sheet
// (chat.css), which the end-to-end run puts into the shell's own page.
export default defineConfig({
  root: import.meta.dirname,
  logLevel: "warn",
  mode: "production",
  oxc: { jsx: { runtime: "automatic", development: false } },
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    lib: { entry: "main.tsx", formats: ["iife"], name: "QuorvaneChat", fileName: () => "chat.js", cssFileName: "chat" },
    rollupOptions: {
      onwarn(warning: { code?: string }, warn: (w: unknown) => void) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
} as never);
