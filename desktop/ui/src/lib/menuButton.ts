// A button that opens a menu, by the keyboard too: opened by a key (Enter,
// Space, an arrow), the focus goes to its first item (its last on ArrowUp);
// the arrows, Home and End move among the items that can take it; Escape
// closes it and gives the focus back to its button; Tab leaves it for what
// follows the button.
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type RefObject } from "react";

/** The item a key moves to in a menu of `count` items from the one at `at` (-1: none), or null for another key. */
export function menuKeyTarget(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return at < 0 ? 0 : (at + 1) % count;
    case "ArrowUp":
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export interface MenuButton {
  open: boolean;
  /** Closes the menu; with `focusButton`, the focus goes back to its button. */
  close: (focusButton: boolean) => void;
  /** Opens the menu again with the focus left where it is, to show what it says. */
  show: () => void;
  button: RefObject<HTMLButtonElement | null>;
  menu: RefObject<HTMLDivElement | null>;
  /** What the button that opens the menu carries. */
  buttonProps: {
    "aria-haspopup": "menu";
    "aria-expanded": boolean;
    onKeyDown: (e: KeyboardEvent<HTMLButtonElement>) => void;
    onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  };
  /** The menu's own key handler. */
  onMenuKey: (e: KeyboardEvent<HTMLElement>) => void;
}

/**
 * The state and keys of a menu button. `ready` says whether the menu's items
 * are drawn: a menu that fills in after it opens takes the focus once they are.
 */
export function useMenuButton(ready = true): MenuButton {
  const [open, setOpen] = useState(false);
  // The item to focus as the menu draws: its first or last, when a key opened it.
  const [entry, setEntry] = useState<"first" | "last" | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const items = () => [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]:not(:disabled)") ?? [])];
  const close = (focusButton: boolean) => {
    setOpen(false);
    setEntry(null);
    if (focusButton) button.current?.focus();
  };

  useLayoutEffect(() => {
    if (!open || entry === null || !ready) return;
    const all = items();
    (entry === "first" ? all[0] : all[all.length - 1])?.focus();
    setEntry(null);
  }, [open, entry, ready]);

  const onButtonKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key === "Escape" && open) {
      e.preventDefault();
      close(true);
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    setOpen(true);
    setEntry(e.key === "ArrowDown" ? "first" : "last");
  };
  const onMenuKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close(true);
      return;
    }
    // Tab leaves the menu for the control beside its button, as from the button.
    if (e.key === "Tab") {
      close(false);
      return;
    }
    const all = items();
    const to = menuKeyTarget(e.key, all.indexOf(document.activeElement as HTMLElement), all.length);
    if (to === null) return;
    e.preventDefault();
    all[to].focus();
  };

  const show = () => {
    setOpen(true);
    setEntry(null);
  };

  return {
    open, close, show, button, menu, onMenuKey,
    buttonProps: {
      "aria-haspopup": "menu",
      "aria-expanded": open,
      onKeyDown: onButtonKey,
      // A click made by a key (Enter, Space) has no pointer: the menu then opens on its first item.
      onClick: (e) => {
        if (open) return close(false);
        setOpen(true);
        setEntry(e.detail === 0 ? "first" : null);
      },
    },
  };
}
