// Where the focus goes when the control that had it goes away or is hidden
// (a step taken, a change applied or undone, a jump to another view, a
// closed box whose opener is gone): into the view shown, its heading, else
// its first field, so that a keyboard or screen-reader user goes on from the
// view in front of them instead of from the page's top.
import { useEffect, useRef } from "react";

// The containers of a view, innermost kind first: a workspace tab's view, a page, the main landmark.
const VIEWS = [".ws-view", ".page", "main"];
const HEADING = "h1, h2, h3, [role=heading]";
// Fields one types into or picks from; a checkbox is a control, not where a view begins.
const FIELD = "textarea, select, input, [contenteditable]:not([contenteditable=false])";
const TEXT_INPUTS = new Set(["text", "search", "email", "url", "tel", "password", "number"]);
/** How long a view still loading is waited for. */
const WAIT_MS = 5000;

const shown = (el: Element) =>
  el.closest("[hidden], [inert]") === null &&
  (typeof (el as HTMLElement).checkVisibility !== "function" || (el as HTMLElement).checkVisibility());

const typedInto = (el: Element) => !(el instanceof HTMLInputElement) || TEXT_INPUTS.has(el.type);

// A terminal hands Tab to its program, so it is never where a view is entered.
const enterable = (el: Element) => typedInto(el) && shown(el) && !el.matches(":disabled") && el.closest(".xterm") === null;

/**
 * True when the focus is on nothing one can go on from: the page's body, an
 * element that went away or is hidden, or a control disabled while it had
 * the focus (the browser leaves the focus there).
 */
export function focusFell(): boolean {
  const active = document.activeElement;
  return (
    !active ||
    active === document.body ||
    active === document.documentElement ||
    !active.isConnected ||
    active.matches(":disabled") ||
    !shown(active)
  );
}

function shownView(): HTMLElement | null {
  for (const kind of VIEWS) {
    const view = [...document.querySelectorAll<HTMLElement>(kind)].find(shown);
    if (view) return view;
  }
  return null;
}

// The view's heading, else its first field; null while it has neither (its code may still be loading).
function landing(view: HTMLElement): HTMLElement | null {
  return (
    [...view.querySelectorAll<HTMLElement>(HEADING)].find(shown) ??
    [...view.querySelectorAll<HTMLElement>(FIELD)].find(enterable) ??
    null
  );
}

// A heading or a view is not a Tab stop; it takes the focus from a script only.
function land(el: HTMLElement): void {
  if (!el.hasAttribute("tabindex") && !el.matches(FIELD)) el.tabIndex = -1;
  el.focus();
}

let pending: (() => void) | null = null;

/**
 * Focuses the view's heading, else its first field, else the view itself;
 * the view is `root`, or the shown tab view, page or `main`. When the view
 * itself took the focus (its code still loading), its heading or field
 * takes it once drawn, within 5 s, unless the focus was put elsewhere
 * meanwhile. Returns what took the focus now, or null when there is no view.
 */
export function focusView(root?: Element | null): HTMLElement | null {
  pending?.();
  const fixed = root instanceof HTMLElement ? root : null;
  const view = fixed ?? shownView();
  if (!view) return null;
  const target = landing(view) ?? view;
  land(target);
  if (target === view) waitForLanding(view, fixed !== null);
  return document.activeElement === target ? target : null;
}

// Moves the focus from a view that took it on to its heading or field once drawn.
function waitForLanding(first: HTMLElement, fixed: boolean): void {
  const stillWaiting = () => document.activeElement === first || focusFell();
  const look = () => {
    if (!stillWaiting()) return stop();
    const view = fixed ? first : shownView();
    const found = view && landing(view);
    if (found) {
      stop();
      land(found);
    }
  };
  const watch = new MutationObserver(look);
  const timer = setTimeout(() => {
    stop();
    if (!fixed && focusFell()) {
      const view = shownView();
      if (view) land(view);
    }
  }, WAIT_MS);
  const stop = () => {
    watch.disconnect();
    clearTimeout(timer);
    if (pending === stop) pending = null;
  };
  pending = stop;
  watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden", "inert", "disabled"] });
}

/**
 * When `on` turns false (a menu closed, a decision ended, a prompt went) and
 * the focus fell with what went, `regain` takes it: the menu's button back,
 * or the view through focusView.
 */
export function useRegainFocus(on: boolean, regain: () => void): void {
  const was = useRef(false);
  const latest = useRef(regain);
  latest.current = regain;
  useEffect(() => {
    if (was.current && !on && focusFell()) latest.current();
    was.current = on;
  }, [on]);
}
