// A drawer of the workspace: a panel at the right over a scrim, titled, with
// a close button. It holds the keyboard as the page's dialogs do, opening
// with the focus on its title; Escape, a press on the scrim and "Close"
// close it. It covers the workspace only, so the frame's banners above it
// stay in reach of the mouse.
import type { ReactNode } from "react";
import { Icon, useModal } from "../components";
import { translate } from "../i18n";

export function Drawer({ title, onClose, children }: { title: string; onClose: () => void; children?: ReactNode }) {
  const modal = useModal<HTMLElement>({ onEscape: onClose, scope: ".page", focusHeading: true });
  return (
    <div className="scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <aside {...modal} className="drawer" role="dialog" aria-label={title}>
        <div className="drawer-head">
          <h2>{title}</h2>
          <button type="button" className="btn-icon" aria-label={translate("Close")} title={translate("Close")} onClick={onClose}>
            <Icon as="x" />
          </button>
        </div>
        <div className="drawer-body">{children}</div>
      </aside>
    </div>
  );
}
