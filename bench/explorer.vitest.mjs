// The Vitest configuration of the page benchmarks in this folder that drive
// the real program through Debian's Chromium (the e2e harness's way): one
// file at a time, no time limit, never part of the test run.
const ui = new URL("../desktop/ui/", import.meta.url).pathname;
const pkg = (name) => `${ui}node_modules/${name}`;

export default {
  root: ui,
  resolve: {
    alias: [
      { find: /^vitest$/, replacement: pkg("vitest") },
      { find: /^playwright-core$/, replacement: pkg("playwright-core") },
    ],
  },
  server: { fs: { allow: [new URL("..", import.meta.url).pathname] } },
  test: {
    environment: "node",
    include: [new URL("*.page.ts", import.meta.url).pathname],
    globalSetup: [`${ui}e2e/probe.ts`],
    fileParallelism: false,
    testTimeout: 0,
    hookTimeout: 120_000,
  },
};
