// Whether the settings dialog is on screen. Dialogs that arrive on their own, such
// as a model an agent presents, wait for it to close instead of opening under it.
import { useEffect, useSyncExternalStore } from "react";

let shown = 0;
const watchers = new Set<() => void>();
const tell = () => watchers.forEach((w) => w());

/** Marks the settings dialog as shown while the calling component is mounted. */
export function useSettingsShownMark(): void {
  useEffect(() => {
    shown += 1;
    tell();
    return () => {
      shown -= 1;
      tell();
    };
  }, []);
}

/** True while a settings dialog is mounted. */
export function useSettingsShown(): boolean {
  return useSyncExternalStore(
    (w) => {
      watchers.add(w);
      return () => void watchers.delete(w);
    },
    () => shown > 0,
  );
}

/**
 * Marks the settings dialog as shown from the moment it is asked for, while
 * its code may still be loading (a reload that reopens it), so that nothing
 * opens in front of it meanwhile.
 */
export function SettingsShownMark(): null {
  useSettingsShownMark();
  return null;
}
