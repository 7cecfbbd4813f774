import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// End-to-end runs drive the real backend through Debian's Chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/probe.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Two files at a time, more where there are processors to spare: each
    // runs its own backend and browser, and much of a flow is waiting on
    // them, so two overlap well even on two cores, and two thirds of the
    // processors still leave some idle (on 15, ten files took 124 s where
    // seven took 151).
    maxWorkers: Math.min(12, Math.max(2, Math.floor((availableParallelism() * 2) / 3))),
    // What the backend does for a click can take seconds on a loaded
    // two-core machine.
    expect: { poll: { timeout: 15_000 } },
  },
});
