// A menu or panel that opens under its button stays inside the window: where
// the header wraps (a narrow window, 200 % zoom), a button may sit near either
// edge or low in the window, and a panel laid out from it would run past the
// edge, where nothing reaches it but a sideways scroll the page does not have.
import { useLayoutEffect, type RefObject } from "react";

/** Room kept between a panel and the window's edge. */
const MARGIN = 8;

export interface Placement {
  /** How far to move the panel sideways (negative: to the left). */
  shift: number;
  /** The height the panel may take, or null when it fits as it is. */
  maxHeight: number | null;
}

/**
 * Where a panel drawn at `box` goes to lie inside a window of `width` x
 * `height`: moved back over whichever side it passes (its left edge first,
 * where it begins to read), and held to the room below its top, to scroll,
 * when it is taller than that or may grow to be (`cap`: its own maximum).
 */
export function placeInWindow(
  box: { left: number; right: number; top: number; height: number },
  width: number,
  height: number,
  cap: number | null = null,
): Placement {
  const past = box.right - (width - MARGIN);
  const before = MARGIN - box.left;
  const shift = before > 0 ? before : past > 0 ? -Math.min(past, box.left - MARGIN) : 0;
  const room = Math.max(height - MARGIN - box.top, 0);
  const tall = box.height > room || (cap !== null && cap > room);
  return { shift, maxHeight: tall ? room : null };
}

/** Keeps the element inside the window while `open`, and as the window changes size. */
export function useInWindow(ref: RefObject<HTMLElement | null>, open: boolean): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!open || !el) return;
    const fit = () => {
      el.style.translate = "";
      el.style.maxHeight = "";
      el.style.overflowY = "";
      const box = el.getBoundingClientRect();
      // Not laid out (hidden, or a page without layout): nothing to place.
      if (box.width === 0 && box.height === 0) return;
      // The window measures in its own pixels; a page zoomed by its own root
      // (a browser tab) sets lengths in pixels the zoom then enlarges.
      const zoom = (el as HTMLElement & { currentCSSZoom?: number }).currentCSSZoom || 1;
      const cap = parseFloat(getComputedStyle(el).maxHeight) * zoom;
      const { shift, maxHeight } = placeInWindow(box, innerWidth, innerHeight, Number.isFinite(cap) ? cap : null);
      if (shift !== 0) el.style.translate = `${shift / zoom}px 0`;
      if (maxHeight !== null) {
        el.style.maxHeight = `${maxHeight / zoom}px`;
        el.style.overflowY = "auto";
      }
    };
    fit();
    addEventListener("resize", fit);
    return () => removeEventListener("resize", fit);
  }, [ref, open]);
}
