// The page's focus rule, as its root keeps it, for the tests that draw a part
// of the page alone.
import { afterEach, beforeEach } from "vitest";
import { keepFocus } from "../lib/focusView";

/** Keeps the focus by the page's rule around each test of the file or block it is called in. */
export function keepFocusInTests(): void {
  let stop: (() => void) | null = null;
  beforeEach(() => {
    stop = keepFocus();
  });
  afterEach(() => {
    stop?.();
    stop = null;
  });
}
