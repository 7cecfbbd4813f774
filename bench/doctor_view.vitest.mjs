// The Vitest configuration of the UI benchmarks in this folder: they run on
// the UI's own packages and jsdom, as the view tests do.
const ui = new URL("../desktop/ui/", import.meta.url).pathname;
const pkg = (name) => `${ui}node_modules/${name}`;

export default {
  root: ui,
  oxc: { jsx: { runtime: "automatic" } },
  resolve: {
    alias: [
      { find: /^react\/(.*)$/, replacement: pkg("react/$1") },
      { find: /^react$/, replacement: pkg("react") },
      { find: /^react-dom\/(.*)$/, replacement: pkg("react-dom/$1") },
      { find: /^react-dom$/, replacement: pkg("react-dom") },
      { find: /^@testing-library\/react$/, replacement: pkg("@testing-library/react") },
    ],
  },
  server: { fs: { allow: [new URL("..", import.meta.url).pathname] } },
  test: {
    environment: "jsdom",
    include: [],
    benchmark: { include: [new URL("*.bench.tsx", import.meta.url).pathname] },
  },
};
