// A view whose code sits in its own chunk: drawn through React.lazy, and
// loadable ahead of time so that showing it never draws an empty frame.
import { createElement, lazy, type ComponentType } from "react";

export interface LazyView<I> {
  /** Draws the view for its host's input; suspends while the code is on its way. */
  View: ComponentType<{ input: I }>;
  /** Fetches the code; a later draw is then immediate. Rejects when the chunk cannot load. */
  preload(): Promise<void>;
}

type Loaded<I> = { default: ComponentType<{ input: I }> };

/** `load` gives the view's component; `props` picks its props out of the host's input. */
export function lazyView<I, P extends object>(load: () => Promise<ComponentType<P>>, props: (input: I) => P): LazyView<I> {
  let loaded: Loaded<I> | null = null;
  let loading: Promise<Loaded<I>> | null = null;
  const fetch = (): Promise<Loaded<I>> => {
    loading ??= load().then(
      (Component) => {
        loaded = { default: ({ input }) => createElement(Component, props(input)) };
        return loaded;
      },
      (e: unknown) => {
        loading = null;
        throw e;
      },
    );
    return loading;
  };
  // Once the code is here the thenable answers at once, so React draws the view in the same pass.
  const View = lazy(() => (loaded ? ({ then: (ok: (m: Loaded<I>) => void) => ok(loaded!) } as Promise<Loaded<I>>) : fetch()));
  return { View, preload: () => fetch().then(() => {}) };
}
