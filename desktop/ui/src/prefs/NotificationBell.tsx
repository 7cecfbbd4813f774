import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Icon } from "../components";
import { isOne, translate } from "../i18n";
import { dateOnly } from "../lib/format";
import { focusFell } from "../lib/focusView";
import { useInWindow } from "../lib/inWindow";
import { NotificationCentre } from "./notifications";

/** The age of a notification: minutes, hours, then the date. */
export function notificationAge(at: number, now = Date.now()): string {
  const minutes = Math.floor((now - at) / 60000);
  if (minutes < 1) return translate("just now");
  if (minutes < 60) return translate("{n} min ago", { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return translate("{n} h ago", { n: hours });
  return dateOnly(at);
}

export function NotificationBell() {
  const list = useSyncExternalStore(
    (cb) => NotificationCentre.subscribe(cb),
    () => NotificationCentre.list(),
  );
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useInWindow(panel, open);
  const unread = list.filter((n) => !n.read).length;

  // The panel closed, or the entry whose "Remove" had the focus went away:
  // the bell takes the focus back.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && focusFell()) button.current?.focus();
    wasOpen.current = open;
  }, [open, list.length]);

  useEffect(() => {
    if (open && unread > 0) NotificationCentre.markAllRead();
  }, [open, unread]);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [open]);

  const label = unread > 0
    ? translate(isOne(unread) ? "{count} new notification" : "{count} new notifications", { count: unread })
    : translate("Notifications");
  return (
    <div className="bell" ref={root}>
      <button
        ref={button}
        type="button"
        className={`btn-icon bell-button${unread > 0 ? " has-news" : ""}`}
        title={label}
        aria-label={label}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon as="bell" size={16} />
        {unread > 0 ? <span className="bell-count">{unread > 9 ? "9+" : unread}</span> : null}
      </button>
      {open ? (
        <div ref={panel} className="bell-panel" role="dialog" aria-label={translate("Notifications")}>
          <div className="bell-head">
            <strong>{translate("Notifications")}</strong>
            {list.length > 0 ? (
              <button type="button" className="link" onClick={() => NotificationCentre.clear()}>
                {translate("Clear all")}
              </button>
            ) : null}
          </div>
          {list.length === 0 ? (
            <p className="muted bell-empty">{translate("Nothing yet. What Quorvane tells you will be kept here.")}</p>
          ) : (
            <ul className="bell-list">
              {list.map((n) => (
                <li key={n.id} className={`bell-item tone-${n.tone}`}>
                  <div className="bell-item-text">
                    <div className="bell-item-title">{n.title}</div>
                    {n.body ? <div className="muted small">{n.body}</div> : null}
                    <div className="dim small">{notificationAge(n.at)}</div>
                  </div>
                  <button
                    type="button"
                    className="btn-icon"
                    title={translate("Remove")}
                    aria-label={translate("Remove")}
                    onClick={() => NotificationCentre.remove(n.id)}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
