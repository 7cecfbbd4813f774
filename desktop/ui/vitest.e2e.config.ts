import { defineConfig } from "vitest/config";

// End-to-end runs drive the real backend through Debian's Chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // What the backend does for a click can take seconds on a loaded
    // two-core machine.
    expect: { poll: { timeout: 15_000 } },
  },
});
