// A view whose code sits in its own chunk: drawn through React.lazy, and
// loadable ahead of time so that showing it never draws an empty frame.
// Where an empty frame is drawn, React holds back the drawing that replaces
// it for 300 ms, however soon the code comes.
import { createElement, lazy, type ComponentType } from "react";

export interface LazyView<I> {
  /** Draws the view for its host's input; suspends while the code is on its way. */
  View: ComponentType<{ input: I }>;
  /** Fetches the code; a later draw is then immediate. Rejects when the chunk cannot load. */
  preload(): Promise<void>;
}

export interface LazyComponent<P> {
  /** Draws the component; suspends only while its code is on its way. */
  Component: ComponentType<P>;
  /** Fetches the code; a later draw is then immediate. Rejects when the chunk cannot load. */
  preload(): Promise<void>;
}

/** `load` gives the component, from a chunk of its own. */
export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): LazyComponent<P> {
  type Loaded = { default: ComponentType<P> };
  let loaded: Loaded | null = null;
  let loading: Promise<Loaded> | null = null;
  const fetch = (): Promise<Loaded> => {
    loading ??= load().then(
      (Component) => (loaded = { default: Component }),
      (e: unknown) => {
        loading = null;
        throw e;
      },
    );
    return loading;
  };
  // Once the code is here the thenable answers at once, so React draws the component in the same pass.
  const Component = lazy(() => (loaded ? ({ then: (ok: (m: Loaded) => void) => ok(loaded!) } as Promise<Loaded>) : fetch()));
  return { Component, preload: () => fetch().then(() => {}) };
}

/** `load` gives the view's component; `props` picks its props out of the host's input. */
export function lazyView<I, P extends object>(load: () => Promise<ComponentType<P>>, props: (input: I) => P): LazyView<I> {
  const { Component, preload } = lazyComponent<{ input: I }>(() =>
    load().then((View) => ({ input }: { input: I }) => createElement(View, props(input))),
  );
  return { View: Component, preload };
}
