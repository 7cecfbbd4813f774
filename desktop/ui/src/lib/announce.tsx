// The page's one polite live region: each outcome of the main loop (a
// proposal ready, applied, undone, rejected, linked, a plan made, a scan
// done) and each toast is said there in a short sentence, so that a screen
// reader hears what happened without the page moving its focus.
import { useCallback, useRef } from "react";
import { createPortal } from "react-dom";
import { translate } from "../i18n";

/** How many sentences the region keeps once they have been heard. */
const KEPT = 3;
/**
 * How long a sentence stays at least: a screen reader reads what it finds
 * added, so one removed at once, when more were said with it, is never heard.
 */
const HEARD_MS = 1000;

let region: HTMLElement | null = null;
let trim: ReturnType<typeof setTimeout> | undefined;

// The oldest sentences past the kept ones go once they have stayed their time.
function trimHeard(): void {
  trim = undefined;
  while (region && region.childElementCount > KEPT) {
    const oldest = region.firstElementChild as HTMLElement;
    const left = HEARD_MS - (Date.now() - Number(oldest.dataset.said));
    if (left > 0) {
      trim = setTimeout(trimHeard, left);
      return;
    }
    oldest.remove();
  }
}

/**
 * Says `text` in the page's live region, after what it is still saying. The
 * same sentence twice is read twice. Nothing is said before the region is
 * drawn, or for blank text.
 */
export function announce(text: string): void {
  const said = text.trim();
  if (!region || said === "") return;
  // A new node each time: an addition is what a screen reader reads, so a
  // repeated sentence is not taken for the one already there.
  const line = document.createElement("p");
  line.textContent = said;
  line.dataset.said = String(Date.now());
  region.append(line);
  if (region.childElementCount > KEPT && trim === undefined) trim = setTimeout(trimHeard, HEARD_MS);
}

/**
 * What a search says when its results for the typed text are in: how many,
 * or `none` when nothing matches. Said once per text, so a search run again
 * after an action says nothing, and never for an empty text.
 */
export function useResultsSaid(): (text: string, found: number, none: string) => void {
  const said = useRef("");
  return useCallback((text: string, found: number, none: string) => {
    const typed = text.trim();
    if (typed === said.current) return;
    said.current = typed;
    if (typed !== "") announce(found === 0 ? none : translate(found === 1 ? "{n} result" : "{n} results", { n: found }));
  }, []);
}

/**
 * The live region, drawn once at the page's root. It sits beside the page
 * under the body, where a dialog never makes it inert (an inert region is
 * silent).
 */
export function Announcer() {
  const attach = useCallback((el: HTMLDivElement | null) => {
    region = el;
  }, []);
  return createPortal(
    <div ref={attach} className="sr-only" role="status" aria-live="polite" aria-atomic="false" data-announcer="" />,
    document.body,
  );
}
