// Where the focus goes when the control that had it goes away: the view's
// heading, else its first field, so that a keyboard or screen-reader user
// goes on from the view in front of them instead of from the page's top.

const HEADING = "h1, h2, h3, [role=heading]";
// Fields one types into or picks from; a checkbox is a control, not where a view begins.
const FIELD = "textarea, select, input, [contenteditable]:not([contenteditable=false])";
const TEXT_INPUTS = new Set(["text", "search", "email", "url", "tel", "password", "number"]);
const typedInto = (el: Element) => !(el instanceof HTMLInputElement) || TEXT_INPUTS.has(el.type);

const shown = (el: Element) =>
  el.closest("[hidden], [inert]") === null &&
  (typeof (el as HTMLElement).checkVisibility !== "function" || (el as HTMLElement).checkVisibility());

// A terminal hands Tab to its program, so it is never where a view is entered.
const enterable = (el: Element) => typedInto(el) && shown(el) && !el.matches(":disabled") && el.closest(".xterm") === null;

/**
 * True when the focus is on nothing one can use: the page's body, an element
 * that went away, or a control disabled while it had the focus (the browser
 * leaves the focus there).
 */
export function focusFell(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement || !active.isConnected || active.matches(":disabled");
}

/**
 * Focuses the view's heading (made focusable by script only), else its first
 * field, else the view itself; the view is `root`, or the page's shown `main`.
 * Returns what took the focus, or null when there is no view.
 */
export function focusView(root?: Element | null): HTMLElement | null {
  const view = root ?? [...document.querySelectorAll("main")].find(shown) ?? null;
  if (!(view instanceof HTMLElement)) return null;
  const heading = [...view.querySelectorAll<HTMLElement>(HEADING)].find(shown);
  const target = heading ?? [...view.querySelectorAll<HTMLElement>(FIELD)].find(enterable) ?? view;
  if ((target === heading || target === view) && !target.hasAttribute("tabindex")) target.tabIndex = -1;
  target.focus();
  return document.activeElement === target ? target : null;
}
