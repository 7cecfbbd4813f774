// The workspace's activity log and its toasts: the log keeps the last 500
// entries, the toast stack the last 4; an error entry also raises a toast.
// A toast is said in the page's live region, as every outcome is.
import { useCallback, useEffect, useRef, useState } from "react";
import { announce } from "../lib/announce";
import { isNotBuilt, notAvailableLine } from "../lib/command";
import { translate } from "../i18n";
import { NotificationCentre } from "../prefs/notifications";

export type LogLevel = "info" | "warn" | "error";
export interface LogEntry {
  id: number;
  time: string;
  level: LogLevel;
  message: string;
}
export type ToastTone = "info" | "success" | "warning" | "error";
export interface Toast {
  id: number;
  title: string;
  body?: string;
  tone: ToastTone;
}
export type Log = (level: LogLevel, message: string) => void;

/** The level for a failure the workspace met on its own: a command this build does not answer yet is a calm line. */
export const backgroundLevel = (e: unknown): LogLevel => (isNotBuilt(e) ? "info" : "error");

export const LOG_LIMIT = 500;
export const TOAST_LIMIT = 4;
export const TOAST_MS = 4200;

export function appendEntry(list: LogEntry[], entry: LogEntry): LogEntry[] {
  const next = [...list, entry];
  return next.length > LOG_LIMIT ? next.slice(next.length - LOG_LIMIT) : next;
}

export function useActivity() {
  const [entries, setEntries] = useState<LogEntry[]>([]);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const all = timers.current;
    return () => all.forEach(clearTimeout);
  }, []);

  const dismiss = useCallback((id: number) => setToasts((l) => l.filter((t) => t.id !== id)), []);

  const toast = useCallback((title: string, body?: string, tone: ToastTone = "info") => {
    const id = nextId.current++;
    setToasts((l) => [...l, { id, title, body, tone }].slice(-TOAST_LIMIT));
    NotificationCentre.add(title, body, tone);
    announce(body ? `${title}${/[.!?…:]$/.test(title) ? "" : "."} ${body}` : title);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      dismiss(id);
    }, TOAST_MS);
    timers.current.add(timer);
  }, [dismiss]);

  const log = useCallback<Log>((level, message) => {
    // A part not in this build answered: the one calm line, never an error toast.
    const calm = level === "error" ? notAvailableLine(message) : null;
    const entry: LogEntry = { id: nextId.current++, time: new Date().toISOString(), level: calm ? "info" : level, message: calm ?? message };
    setEntries((l) => appendEntry(l, entry));
    if (calm) toast(calm, undefined, "info");
    else if (level === "error") toast(translate("Something went wrong"), message, "error");
  }, [toast]);

  const clear = useCallback(() => setEntries([]), []);
  return { entries, toasts, log, toast, dismiss, clear };
}
