// The page's modal boxes: a dialog over a dimmed backdrop, or a box of the
// caller's own (a drawer, the command palette) through useModal. Each holds
// the keyboard while it is open: the focus moves into it, Tab and Shift+Tab
// go round its controls, Escape does what its cancel does, the page behind
// is inert, and the focus goes back to where it was on close. Boxes opened
// over boxes stack: the one shown drawn on top holds the keys.
import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type FocusEventHandler, type HTMLAttributes, type ReactNode, type Ref } from "react";
import { ENTERED, focusOwnerWhileWaiting, focusView, giveFocusBackWhenEnabled, isView } from "../lib/focusView";

export interface DialogProps extends Omit<HTMLAttributes<HTMLDivElement>, "role" | "aria-label" | "aria-modal"> {
  /** The dialog's accessible name. */
  label: string;
  role?: "dialog" | "alertdialog";
  /** The box's classes; "dialog" unless given. */
  className?: string;
  /** What Escape does: the dialog's cancel, close or "Later"; nothing when absent. */
  onEscape?: () => void;
  /** A press on the backdrop itself, beside the box. */
  onBackdrop?: () => void;
  /** Opens with the focus on the box rather than on its first control, for a dialog whose first control decides something. */
  focusBox?: boolean;
  ref?: Ref<HTMLDivElement>;
  children?: ReactNode;
}

interface Open {
  box: HTMLElement;
  /** Where the page behind is made inert: up to this element, else up to the body. */
  scope: Element | null;
  opener: HTMLElement | null;
  escape: () => void;
  enter: () => void;
}

const stack: Open[] = [];
// What the dialogs made inert, so that only that is given back.
let marked = new Set<Element>();

const shown = (o: Open) => o.box.isConnected && o.box.closest("[hidden]") === null;

// The element's ancestors, itself included, that set a z-index, from the page down.
function layers(el: Element): { at: Element; z: number }[] {
  const out: { at: Element; z: number }[] = [];
  for (let at: Element | null = el; at && at !== document.documentElement; at = at.parentElement) {
    const z = parseInt(getComputedStyle(at).zIndex, 10);
    if (!Number.isNaN(z)) out.unshift({ at, z });
  }
  return out;
}

// Whether box `a` is drawn over box `b`: the higher layer where their layers
// part, else the later in the page, as the browser paints them.
function drawnOver(a: HTMLElement, b: HTMLElement): boolean {
  if (a.contains(b) || b.contains(a)) return b.contains(a);
  const la = layers(a);
  const lb = layers(b);
  let i = 0;
  while (i < la.length && i < lb.length && la[i].at === lb[i].at) i++;
  const za = la[i]?.z ?? 0;
  const zb = lb[i]?.z ?? 0;
  if (za !== zb) return za > zb;
  return (b.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

// The box the user sees on top holds the keys, whichever came first: two
// that come by themselves at once (a proposal and a key question) open in
// either order.
function top(): Open | null {
  let best: Open | null = null;
  for (const o of stack) if (shown(o) && (!best || drawnOver(o.box, best.box))) best = o;
  return best;
}

// Everything beside the top box's line of parents, up to the body or its scope.
function refreshInert(): void {
  const t = top();
  const next = new Set<Element>();
  for (let el: Element | null = t?.box ?? null; el?.parentElement && el !== document.body && el !== t?.scope; el = el.parentElement) {
    for (const sibling of el.parentElement.children) {
      // The page's live region stays heard: an inert one is silent.
      if (sibling === el || sibling.hasAttribute("data-announcer") || (sibling.hasAttribute("inert") && !marked.has(sibling))) continue;
      next.add(sibling);
    }
  }
  for (const el of marked) if (!next.has(el)) el.removeAttribute("inert");
  for (const el of next) el.setAttribute("inert", "");
  marked = next;
}

const FOCUSABLE = "a[href], button, input:not([type=hidden]), select, textarea, summary, iframe, [tabindex], [contenteditable]:not([contenteditable=false])";
const FIELD = "input, select, textarea, [contenteditable]";
const HEADING = "h1, h2, h3, [role=heading]";

const reachable = (el: HTMLElement) =>
  el.tabIndex >= 0 &&
  !el.matches(":disabled") &&
  el.closest("[hidden], [inert]") === null &&
  (typeof el.checkVisibility !== "function" || el.checkVisibility());

/**
 * The box's Tab stops in order. A radio group is one stop, as the browser
 * makes it: its checked radio, else its first one going forward and its last
 * one going back.
 */
function tabStops(box: HTMLElement, backward = false): HTMLElement[] {
  const all = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(reachable);
  const groups = new Map<string, HTMLInputElement[]>();
  for (const el of all) {
    if (el instanceof HTMLInputElement && el.type === "radio" && el.name) {
      const key = `${el.form?.id ?? ""}\u0000${el.name}`;
      groups.set(key, [...(groups.get(key) ?? []), el]);
    }
  }
  const stops = new Set<HTMLElement>();
  for (const radios of groups.values()) {
    stops.add(radios.find((r) => r.checked) ?? (backward ? radios[radios.length - 1] : radios[0]));
  }
  return all.filter((el) => !(el instanceof HTMLInputElement && el.type === "radio" && el.name) || stops.has(el));
}

function onKey(e: KeyboardEvent): void {
  if (e.key !== "Escape" && e.key !== "Tab") return;
  if (e.isComposing) return;
  const t = top();
  if (!t) return;
  const target = e.target;
  // The body, or a box beneath that holds this one (a drawer the dialog was
  // opened from): the keys are the top box's all the same.
  const nowhere = !(target instanceof Element) || target === document.body || target === document.documentElement || target.contains(t.box);
  // A menu of the dialog's own drawn beside it keeps its keys.
  if (!nowhere && !t.box.contains(target as Node)) return;
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    t.escape();
    return;
  }
  const stops = tabStops(t.box, e.shiftKey);
  if (stops.length === 0) {
    e.preventDefault();
    t.box.focus();
    return;
  }
  const active = document.activeElement;
  const outside = !active || active === t.box || !t.box.contains(active);
  const follows = (el: HTMLElement) => !!active && (active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const precedes = (el: HTMLElement) => !!active && (active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING) !== 0;
  let next: HTMLElement | null = null;
  if (e.shiftKey) {
    if (outside || !stops.some(precedes)) next = stops[stops.length - 1];
  } else if (outside || !stops.some(follows)) {
    next = stops[0];
  }
  if (!next) return;
  e.preventDefault();
  e.stopPropagation();
  next.focus();
}

function register(o: Open): void {
  if (stack.length === 0) window.addEventListener("keydown", onKey, true);
  stack.push(o);
  refreshInert();
  if (top() === o) o.enter();
}

// Whether the opener can take the focus back: still in the page, shown and enabled.
const canTakeFocus = (el: HTMLElement) =>
  el.isConnected &&
  !el.matches(":disabled") &&
  el.closest("[hidden], [inert]") === null &&
  (typeof el.checkVisibility !== "function" || el.checkVisibility());

function unregister(o: Open): void {
  const at = stack.indexOf(o);
  if (at >= 0) stack.splice(at, 1);
  if (stack.length === 0) window.removeEventListener("keydown", onKey, true);
  refreshInert();
  // The focus moves only when it was in this box (or fell out of it): back to
  // its opener, or into the box beneath when the opener is behind that. An
  // opener still busy takes it once enabled; when it went away or is hidden
  // now, the page's guard gives the fallen focus to the view shown.
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected && !o.box.contains(active)) return;
  const beneath = top();
  const opener = o.opener?.isConnected ? o.opener : null;
  const reachesOpener = opener !== null && (!beneath || beneath.box.contains(opener));
  // A box opened while the focus waited on a view that was still loading
  // gives it back to where that view begins.
  if (reachesOpener && canTakeFocus(opener)) {
    if (isView(opener)) focusView(opener);
    else opener.focus();
  }
  if (opener && document.activeElement === opener) return;
  if (reachesOpener && opener.matches(":disabled")) giveFocusBackWhenEnabled(opener);
  beneath?.enter();
}

// What the box gives the focus back to: what has it now, or, while it waits
// where the page's rule put it, the busy control it belongs to.
function openerNow(): HTMLElement | null {
  const active = document.activeElement;
  return focusOwnerWhileWaiting() ?? (active instanceof HTMLElement && active !== document.body ? active : null);
}

export interface ModalOptions<T extends HTMLElement> {
  /** What Escape does: the box's cancel or close; nothing when absent. */
  onEscape?: () => void;
  /** Opens with the focus on the box rather than on its first control. */
  focusBox?: boolean;
  /**
   * Opens with the focus on the box's heading: a drawer of settings opens
   * where it is read from, never on a switch that a Space would turn.
   */
  focusHeading?: boolean;
  /**
   * A selector of the box's ancestor that holds all it covers: only inside
   * that is the page made inert. The whole page when absent.
   */
  scope?: string;
  onFocus?: FocusEventHandler<T>;
}

/** What a modal box spreads on its element. */
export interface ModalProps<T extends HTMLElement> {
  ref: (el: T | null) => void;
  tabIndex: -1;
  "aria-modal": "true";
  onFocus: FocusEventHandler<T>;
}

/**
 * Makes the element that takes the returned props a modal box for as long
 * as it is mounted, with the page's dialogs' behaviour; the props to spread
 * on it (its ref, its tab index, `aria-modal` and its focus handler). The
 * caller gives it its role and its accessible name.
 */
export function useModal<T extends HTMLElement>({
  onEscape, focusBox = false, focusHeading = false, scope, onFocus,
}: ModalOptions<T> = {}): ModalProps<T> {
  const box = useRef<T | null>(null);
  // Taken as it first draws: a field's own autofocus moves the focus before any effect runs.
  const [openedFrom] = useState(openerNow);
  const last = useRef<HTMLElement | null>(null);
  const registered = useRef<Open | null>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const focused = useRef(onFocus);
  focused.current = onFocus;

  // Held from the moment it is drawn: a key pressed before a passive effect
  // ran would reach the page behind it.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const active = document.activeElement;
    const entry: Open = {
      box: el,
      scope: scope ? el.parentElement?.closest(scope) ?? null : null,
      opener: el.contains(active) ? openedFrom : openerNow(),
      escape: () => escape.current?.(),
      // Back to the control it last had, else its first field or control.
      enter: () => {
        const back = last.current;
        if (back?.isConnected && el.contains(back) && reachable(back)) return back.focus();
        if (el.contains(document.activeElement)) return;
        const heading = focusHeading ? el.querySelector<HTMLElement>(HEADING) : null;
        if (heading) {
          heading.tabIndex = -1;
          return heading.focus();
        }
        const stops = focusBox ? [] : tabStops(el);
        (stops.find((s) => s.matches(FIELD)) ?? stops[0] ?? el).focus();
      },
    };
    registered.current = entry;
    register(entry);
    // The page's focus guard leaves a box to place its own focus until then.
    el.setAttribute(ENTERED, "");
    // One registration for the box's life; its options are read through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // Let go once the whole change that closed it is in the page: a box shown
  // in its place by the same change then takes the focus.
  useEffect(() => () => {
    if (registered.current) unregister(registered.current);
    registered.current = null;
  }, []);

  const [props] = useState<ModalProps<T>>(() => ({
    ref: (el) => {
      box.current = el;
    },
    tabIndex: -1,
    "aria-modal": "true",
    onFocus: (e: FocusEvent<T>) => {
      if (e.target !== e.currentTarget) last.current = e.target;
      focused.current?.(e);
    },
  }));
  return props;
}

export function Dialog({
  label, role = "dialog", className = "dialog", onEscape, onBackdrop, focusBox = false,
  ref, children, onFocus, ...rest
}: DialogProps) {
  const modal = useModal<HTMLDivElement>({ onEscape, focusBox, onFocus });
  const setBox = (el: HTMLDivElement | null) => {
    modal.ref(el);
    if (typeof ref === "function") ref(el);
    else if (ref) (ref as { current: HTMLDivElement | null }).current = el;
  };

  return (
    // A press on the backdrop leaves the focus where it is, in the box: the
    // browser would give it to the body, or to a box beneath, which has no
    // keys while this one is open.
    <div className="backdrop" onMouseDown={(e) => {
      if (e.target !== e.currentTarget) return;
      e.preventDefault();
      onBackdrop?.();
    }}>
      <div {...rest} {...modal} ref={setBox} className={className} role={role} aria-label={label}>
        {children}
      </div>
    </div>
  );
}
