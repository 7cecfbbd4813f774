// Where the focus goes when the control that had it goes away or is hidden.
// A step that ends in the view it was taken in (a change applied or undone)
// leaves the focus on the control that follows the one that went, in the
// part of the view it was in; a jump to another view, a closed box whose
// opener is gone, or a view that went whole puts it where the view shown
// begins, its heading, else its first field; so that a keyboard or
// screen-reader user goes on from where they were instead of from the
// page's top. One guard at the page's root applies the rule whenever the
// focus falls.
import { useEffect, useRef } from "react";

// The containers of a view, innermost kind first: a workspace tab's view, a
// page, the introduction, the main landmark.
const VIEWS = [".ws-view", ".page", ".first-run", "main"];
const HEADING = "h1, h2, h3, [role=heading]";
// Fields one types into or picks from; a checkbox is a control, not where a view begins.
const FIELD = "textarea, select, input, [contenteditable]:not([contenteditable=false])";
const TEXT_INPUTS = new Set(["text", "search", "email", "url", "tel", "password", "number"]);
/** How long a view still loading is waited for. */
const WAIT_MS = 5000;

/**
 * Whether `el` is a view itself, where the focus only waits (put there by
 * the rule while the view's code loads), never a place to go back to.
 */
export const isView = (el: Element) => VIEWS.some((kind) => el.matches(kind));

const shown = (el: Element) =>
  el.closest("[hidden], [inert]") === null &&
  (typeof (el as HTMLElement).checkVisibility !== "function" || (el as HTMLElement).checkVisibility());

const typedInto = (el: Element) => !(el instanceof HTMLInputElement) || TEXT_INPUTS.has(el.type);

// A terminal hands Tab to its program, so it is never where a view is entered.
const enterable = (el: Element) => typedInto(el) && shown(el) && !el.matches(":disabled") && el.closest(".xterm") === null;

/**
 * True when the focus is on nothing one can go on from: the page's body, an
 * element that went away or is hidden, or a control disabled while it had
 * the focus (where a browser leaves the focus on it).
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

// Where the page's rule last put a fallen focus (and where a view that took
// it moved it on to once drawn): a place to wait in, not the user's choice.
let ruleLanding: Element | null = null;
let placing = false;

// A heading or a view is not a Tab stop; it takes the focus from a script
// only. Where the rule lands is a place to wait in; where the page itself
// puts the focus (a step's title, a chosen view) is where it means it to be,
// so no busy control waiting to get it back takes it from there.
function land(el: HTMLElement, byRule: boolean): void {
  if (byRule) {
    ruleLanding = el;
  } else {
    ruleLanding = null;
    giveBackTo = null;
  }
  if (!el.hasAttribute("tabindex") && !el.matches(FIELD)) el.tabIndex = -1;
  el.focus();
}

/**
 * True when the focus fell, or waits where the page's rule put it after it
 * fell: a control that comes back (a menu's button, a control no longer
 * busy) may take it from there.
 */
export function focusAdrift(): boolean {
  return focusFell() || (ruleLanding !== null && document.activeElement === ruleLanding);
}

// A control that had the focus, or should have it back, but was disabled: it
// takes the focus again once enabled, while the focus still waits where the
// rule put it.
let giveBackTo: HTMLElement | null = null;

/**
 * Has `el` (a dialog's opener, busy as the dialog closes) take the focus
 * once it is enabled again, unless the user has put the focus elsewhere.
 */
export function giveFocusBackWhenEnabled(el: HTMLElement): void {
  giveBackTo = el;
}

const usable = (el: HTMLElement) => el.isConnected && !el.matches(":disabled") && shown(el);

/**
 * The busy control the focus belongs to while it waits where the page's
 * rule put it, else null: a dialog opened meanwhile gives the focus back to
 * that control, not to the place it waited in.
 */
export function focusOwnerWhileWaiting(): HTMLElement | null {
  return giveBackTo?.isConnected && ruleLanding !== null && document.activeElement === ruleLanding ? giveBackTo : null;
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
  land(target, placing);
  if (target === view) waitForLanding(view, fixed !== null, placing);
  return document.activeElement === target ? target : null;
}

// Moves the focus from a view that took it on to its heading or field once
// drawn, only while the focus is still on the view: a focus the page or the
// user put elsewhere meanwhile is never taken, and one that fell is the
// root guard's to place.
function waitForLanding(first: HTMLElement, fixed: boolean, byRule: boolean): void {
  const stillWaiting = () => document.activeElement === first;
  const look = () => {
    if (!stillWaiting()) return stop();
    const view = fixed ? first : shownView();
    const found = view && landing(view);
    if (found) {
      stop();
      land(found, byRule);
    }
  };
  const watch = new MutationObserver(look);
  const timer = setTimeout(() => {
    stop();
    if (!fixed && focusFell()) {
      const view = shownView();
      if (view) land(view, byRule);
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

// What a Tab key can stop on, before the checks of a stop that is there.
const TAB_STOP = "a[href], button, input, select, textarea, summary, iframe, [tabindex], [contenteditable]:not([contenteditable=false])";

/** The page's Tab stops in document order: shown, enabled, in reach of Tab. */
export function tabStops(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>(TAB_STOP)].filter(
    (el) => el.tabIndex >= 0 && !el.matches(":disabled") && shown(el) && !(el instanceof HTMLInputElement && el.type === "hidden"),
  );
}

/** Where a control that had the focus was as it went away: the part of the page it was in, and its neighbours there. */
interface Place {
  part: Node;
  next: Node | null;
  prev: Node | null;
}

const beside = (n: Node | null, part: Node) => n !== null && n.isConnected && n.parentNode === part;

// Whether `el` comes after the place, in the page's order.
function afterPlace(el: HTMLElement, { part, next, prev }: Place): boolean {
  if (beside(next, part)) return el === next || !!(next!.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (beside(prev, part)) return !prev!.contains(el) && !!(prev!.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
  return !!(part.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
}

/**
 * The control that follows a gone one, for a step that ends in the view it
 * was taken in: the part it was in, else each part around it up to the
 * view (or the open box), is looked at for its first Tab stop after the
 * place, else its first one (the part's own controls come first: Approve &
 * Apply gone, its card's Undo). Null when the part went with its view, or
 * no part below the view holds a control: the view's beginning then.
 */
function followingStop(place: Place, box: HTMLElement | null): HTMLElement | null {
  const part = place.part;
  // The header's controls go by their own rules; a fall there goes to the view.
  if (!(part instanceof HTMLElement) || !part.isConnected || !shown(part) || part.closest(".ws-header")) return null;
  const bound = box ?? part.closest<HTMLElement>(VIEWS.join(", "));
  if (!bound || part === bound || !bound.contains(part)) return null;
  const stops = tabStops().filter((s) => bound.contains(s) && s !== bound);
  for (let level: HTMLElement | null = part; level && level !== bound; level = level.parentElement) {
    const inside = stops.filter((s) => level!.contains(s) && s !== level);
    const found = inside.find((s) => afterPlace(s, place)) ?? inside[0];
    if (found) return found;
  }
  return stops.find((s) => afterPlace(s, place)) ?? null;
}

/** Set on a modal box once it has taken the focus it opens with. */
export const ENTERED = "data-entered";
/** How many frames a drawn box not entered yet is waited for. */
const MAX_UNENTERED_LOOKS = 30;

// The modal box that holds the keys: the innermost one shown, since a box
// opened over another makes the one beneath inert.
function openBox(): HTMLElement | null {
  const boxes = [...document.querySelectorAll<HTMLElement>("[aria-modal=true]")].filter(shown);
  return boxes[boxes.length - 1] ?? null;
}

const onBody = () => document.activeElement === null || document.activeElement === document.body;

/**
 * Keeps the focus by one rule for the whole page until the returned function
 * is called: whenever it falls (to the body, or with an element that went
 * away, was hidden, made inert or disabled), focusView puts it in the shown
 * view, or in the open modal box, which is the view while it is open. The
 * guard acts a frame later, once the page's own code had its turn: a box or
 * a menu giving the focus back to its opener, a step putting it on what it
 * made. A press of the pointer on nothing leaves the body focused, as the
 * user chose.
 */
export function keepFocus(): () => void {
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The body has the focus because the pointer was pressed where nothing takes it.
  let pressedOnNothing = false;
  // A press whose outcome is not known yet: the focus has not moved since.
  let pressPending = false;
  // What the focus last left for nothing: a browser moves it off a control
  // disabled while focused, to the body.
  let left: Element | null = null;

  // The element that last took the focus, and where it was when it went away.
  let lastFocused: Element | null = null;
  let gone: Place | null = null;

  // Looks that found a box not entered yet, in a row.
  let unentered = 0;
  // The way a Tab key being pressed goes, and the way it left the page past
  // its last (or first) stop: the page's stops then go round, the header
  // coming after the view's last control.
  let tabbing: "forward" | "back" | null = null;
  let wrap: "forward" | "back" | null = null;

  const check = () => {
    timer = undefined;
    if (giveBackTo && !giveBackTo.isConnected) giveBackTo = null;
    if (giveBackTo && usable(giveBackTo) && focusAdrift()) {
      giveBackTo.focus();
      giveBackTo = null;
      return;
    }
    const wrapping = wrap;
    wrap = null;
    if (!focusFell() || (pressedOnNothing && onBody())) return;
    if (wrapping && onBody() && !openBox()) {
      const stops = tabStops();
      const next = wrapping === "forward" ? stops[0] : stops[stops.length - 1];
      if (next) return next.focus();
    }
    // A box drawn whose own effect has not run yet puts the focus where it
    // opens with (its box or its first field): looked at again next frame.
    const box = openBox();
    if (box && !box.hasAttribute(ENTERED) && unentered++ < MAX_UNENTERED_LOOKS) return soon();
    unentered = 0;
    // A control disabled while busy (a scan, a save) gets the focus back once it is done.
    const from = onBody() ? left : document.activeElement;
    if (from instanceof HTMLElement && from.isConnected && from.matches(":disabled")) giveBackTo = from;
    // A control that went away from a part of the view that stays: the one that follows it.
    const place = lastFocused && !lastFocused.isConnected ? gone : null;
    gone = null;
    const next = place && followingStop(place, box);
    if (next) return next.focus();
    placing = true;
    try {
      focusView(box);
    } finally {
      placing = false;
    }
  };
  // One look per frame, however much the page changes; after the frame, so
  // that the effects of what was drawn have run.
  const soon = () => {
    if (frame || timer !== undefined) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      timer = setTimeout(check, 0);
    });
  };
  const leaving = (e: FocusEvent) => {
    left = e.relatedTarget === null ? (e.target as Element) : null;
    wrap = left && tabbing;
    soon();
  };
  const focused = (e: FocusEvent) => {
    pressedOnNothing = false;
    pressPending = false;
    left = null;
    lastFocused = e.target as Element;
    gone = null;
    // The user went on elsewhere: nothing is given back.
    if (e.target !== ruleLanding && e.target !== giveBackTo) giveBackTo = null;
  };
  // The browser moves the focus once the press has been dispatched; what the
  // pointer chose is not undone by giving the focus back.
  // The look after a press may come late on a busy page: it counts only if
  // the focus did not move and no key was pressed meanwhile, else the body
  // it finds is one that a later step left, not the press.
  const pressed = () => {
    giveBackTo = null;
    pressPending = true;
    setTimeout(() => {
      if (pressPending && onBody()) pressedOnNothing = true;
      pressPending = false;
    }, 0);
  };
  // A key pressed: the keyboard's user goes on, and the rule holds again.
  const keyed = (e: KeyboardEvent) => {
    pressPending = false;
    pressedOnNothing = false;
    // Another key comes after the Tab's own move, which a busy page may do
    // before the Tab's timer runs: what it makes fall is no Tab's leaving.
    if (e.key !== "Tab" || e.ctrlKey || e.altKey || e.metaKey) {
      tabbing = null;
      return;
    }
    tabbing = e.shiftKey ? "back" : "forward";
    // The focus moves, or leaves the page, in the key's default action.
    setTimeout(() => {
      tabbing = null;
    }, 0);
  };

  const watch = new MutationObserver((records) => {
    const had = lastFocused;
    if (had && !had.isConnected) {
      for (const r of records) {
        for (const n of r.removedNodes) {
          if (n === had || n.contains(had)) gone = { part: r.target, next: r.nextSibling, prev: r.previousSibling };
        }
      }
    }
    soon();
  });
  watch.observe(document.body, {
    childList: true, subtree: true, attributes: true,
    attributeFilter: ["hidden", "inert", "disabled", "class", "style", "open"],
  });
  document.addEventListener("focusin", focused, true);
  document.addEventListener("focusout", leaving, true);
  document.addEventListener("pointerdown", pressed, true);
  document.addEventListener("keydown", keyed, true);
  soon();
  return () => {
    watch.disconnect();
    document.removeEventListener("focusin", focused, true);
    document.removeEventListener("focusout", leaving, true);
    document.removeEventListener("pointerdown", pressed, true);
    document.removeEventListener("keydown", keyed, true);
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    giveBackTo = null;
    ruleLanding = null;
    lastFocused = null;
    gone = null;
  };
}

/**
 * When `on` turns false (a menu closed, a decision ended, a prompt went) and
 * the focus fell with what went (or waits where the page's rule put it),
 * `regain` takes it: the menu's button back, or the view through focusView.
 */
export function useRegainFocus(on: boolean, regain: () => void): void {
  const was = useRef(false);
  const latest = useRef(regain);
  latest.current = regain;
  useEffect(() => {
    if (was.current && !on && focusAdrift()) latest.current();
    was.current = on;
  }, [on]);
}
