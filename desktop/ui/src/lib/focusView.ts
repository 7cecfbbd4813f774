// Where the focus goes when the control that had it went away or was hidden
// (a jump to another view, a closed box whose opener is gone): into the view
// shown, so that a keyboard or screen-reader user goes on from there rather
// than from the top of the page.

// The containers of a view, innermost kind first: a workspace tab's view, a page, the main landmark.
const VIEWS = [".ws-view", ".page", "main"];
const HEADING = "h1, h2, h3";
const FIELD = "input:not([type=hidden]), select, textarea, [contenteditable]:not([contenteditable=false])";
const CONTROL = "a[href], button, summary, [tabindex]:not([tabindex='-1'])";
/** How long a view still loading is waited for. */
const WAIT_MS = 5000;

const shown = (el: Element) =>
  el.closest("[hidden], [inert]") === null && (typeof el.checkVisibility !== "function" || el.checkVisibility());

function shownView(): HTMLElement | null {
  for (const kind of VIEWS) {
    const view = [...document.querySelectorAll<HTMLElement>(kind)].find(shown);
    if (view) return view;
  }
  return null;
}

// The focus is nowhere a user could go on from: the body, or a control gone or hidden.
function nowhere(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement || !active.isConnected || !shown(active);
}

function landing(view: HTMLElement): HTMLElement | null {
  const first = (kind: string) =>
    [...view.querySelectorAll<HTMLElement>(kind)].find((el) => shown(el) && !el.matches(":disabled")) ?? null;
  return first(HEADING) ?? first(FIELD) ?? first(CONTROL);
}

function land(el: HTMLElement): void {
  // A heading is not a Tab stop; it takes the focus from a script only.
  if (!el.hasAttribute("tabindex") && el.matches(`${HEADING}, .ws-view, .page, main`)) el.tabIndex = -1;
  el.focus();
}

let pending: (() => void) | null = null;

/**
 * Moves the focus, while it is nowhere (on the body, or on a control gone or
 * hidden), to the shown view's first heading, else its first field, else its
 * first control. A view still loading is waited for, at most 5 s, after which
 * the view itself takes the focus; the wait ends as soon as the focus is put
 * somewhere else. Returns whether the focus moved at once.
 */
export function focusView(): boolean {
  pending?.();
  if (!nowhere()) return false;
  const now = shownView();
  const at = now && landing(now);
  if (at) {
    land(at);
    return true;
  }
  const watch = new MutationObserver(() => {
    if (!nowhere()) return stop();
    const view = shownView();
    const found = view && landing(view);
    if (found) {
      stop();
      land(found);
    }
  });
  const timer = setTimeout(() => {
    stop();
    const view = shownView();
    if (view && nowhere()) land(view);
  }, WAIT_MS);
  const stop = () => {
    watch.disconnect();
    clearTimeout(timer);
    if (pending === stop) pending = null;
  };
  pending = stop;
  watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden", "inert", "disabled"] });
  return false;
}
