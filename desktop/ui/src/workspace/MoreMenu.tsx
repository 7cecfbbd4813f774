// The simple view's "More": a menu of the tabs the tab row leaves out. It
// is a menu by the keyboard too: opened by a key, the focus is on its first
// item; the arrows, Home and End move in it; Escape gives the focus back to
// its button; a tab chosen from it is said and takes the focus, as the tab
// row then shows it.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import { focusFell } from "../lib/focusView";
import { useInWindow } from "../lib/inWindow";
import { Glyph } from "./glyphs";
import { tabElementId, tabLabel, type TabDef, type TabId } from "./tabs";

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

export function MoreMenu({ tabs, alerts, openFile, onTab }: {
  /** The tabs the row leaves out, in their order. */
  tabs: TabDef[];
  alerts: Partial<Record<TabId, boolean>>;
  openFile: string | null;
  onTab: (t: TabId) => void;
}) {
  const [open, setOpen] = useState(false);
  // The item to focus as the menu draws: its first or last, when a key opened it.
  const [entry, setEntry] = useState<"first" | "last" | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const wrap = useRef<HTMLSpanElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const chosen = useRef<TabId | null>(null);
  const menuId = useId();
  const alert = tabs.some((t) => alerts[t.id]);

  const items = () => [...(panel.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
  const close = (focusButton: boolean) => {
    setOpen(false);
    setEntry(null);
    if (focusButton) button.current?.focus();
  };

  useLayoutEffect(() => {
    if (!open || entry === null) return;
    const all = items();
    (entry === "first" ? all[0] : all[all.length - 1])?.focus();
  }, [open, entry]);

  // A press anywhere else closes it, leaving the focus where that press put it.
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => !wrap.current?.contains(e.target as Node) && close(false);
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  }, [open]);

  // The chosen tab is in the row once the workspace shows it, drawn with
  // the menu's closing: it takes the focus there, else the button does.
  useEffect(() => {
    const id = chosen.current;
    chosen.current = null;
    if (id === null) return;
    const tab = document.getElementById(tabElementId(id));
    if (tab) tab.focus();
    else if (focusFell()) button.current?.focus();
  });

  useInWindow(panel, open);

  const choose = (t: TabDef) => {
    chosen.current = t.id;
    close(false);
    onTab(t.id);
    announce(translate("{tab} opened.", { tab: tabLabel(t, openFile) }));
  };

  const onButtonKey = (e: ReactKeyboardEvent<HTMLButtonElement>) => {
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
  const onMenuKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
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

  return (
    <span className="more-wrap" ref={wrap}>
      <button
        ref={button}
        type="button"
        className="ws-tab"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onKeyDown={onButtonKey}
        // A click made by a key (Enter, Space) has no pointer: the menu then opens on its first item.
        onClick={(e) => {
          if (open) return close(false);
          setOpen(true);
          setEntry(e.detail === 0 ? "first" : null);
        }}
      >
        <Glyph as="ellipsis" size={14} />
        <span>{translate("More")}</span>
        {alert ? <span className="alert-dot" aria-hidden="true" /> : null}
      </button>
      {open ? (
        <div ref={panel} className="popover">
          <div id={menuId} className="menu" role="menu" aria-label={translate("More tools")} onKeyDown={onMenuKey}>
            {tabs.map((t) => (
              <button key={t.id} type="button" role="menuitem" tabIndex={-1} className="menu-item" onClick={() => choose(t)}>
                <Glyph as={t.icon} size={14} />
                <span>{tabLabel(t, openFile)}</span>
                {alerts[t.id] ? <span className="alert-dot" aria-hidden="true" /> : null}
              </button>
            ))}
          </div>
        </div>
      ) : null}
    </span>
  );
}
