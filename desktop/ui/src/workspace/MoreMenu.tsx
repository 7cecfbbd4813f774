// The simple view's "More": a menu of the tabs the tab row leaves out. It
// is a menu by the keyboard too: opened by a key, the focus is on its first
// item; the arrows, Home and End move in it; Escape gives the focus back to
// its button; a tab chosen from it opens as any view the user chooses (said,
// the focus where the view begins), its button taking the focus only where
// no view took it.
import { useEffect, useId, useRef } from "react";
import { translate } from "../i18n";
import { focusFell } from "../lib/focusView";
import { useInWindow } from "../lib/inWindow";
import { useMenuButton } from "../lib/menuButton";
import { Glyph } from "./glyphs";
import { tabLabel, type TabDef, type TabId } from "./tabs";

export function MoreMenu({ tabs, alerts, openFile, onTab }: {
  /** The tabs the row leaves out, in their order. */
  tabs: TabDef[];
  alerts: Partial<Record<TabId, boolean>>;
  openFile: string | null;
  onTab: (t: TabId) => void;
}) {
  const { open, close, button, menu, buttonProps, onMenuKey } = useMenuButton();
  const wrap = useRef<HTMLSpanElement>(null);
  const chosen = useRef<TabId | null>(null);
  const menuId = useId();
  const alert = tabs.some((t) => alerts[t.id]);

  // A press anywhere else closes it, leaving the focus where that press put it.
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => !wrap.current?.contains(e.target as Node) && close(false);
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  }, [open]);

  // The view the choice opened takes the focus in the change that closed
  // the menu; where none did, the button keeps it.
  useEffect(() => {
    const id = chosen.current;
    chosen.current = null;
    if (id !== null && focusFell()) button.current?.focus();
  });

  useInWindow(menu, open);

  const choose = (t: TabDef) => {
    chosen.current = t.id;
    close(false);
    onTab(t.id);
  };

  return (
    <span className="more-wrap" ref={wrap}>
      <button ref={button} type="button" className="ws-tab" {...buttonProps} aria-controls={open ? menuId : undefined}>
        <Glyph as="ellipsis" size={14} />
        <span>{translate("More")}</span>
        {alert ? <span className="alert-dot" aria-hidden="true" /> : null}
      </button>
      {open ? (
        <div ref={menu} className="popover">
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
