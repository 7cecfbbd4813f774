// Whether the command palette is open; Ctrl+K / Cmd+K anywhere in the workspace toggles it.
import { useEffect, useState } from "react";

/** Whether a key press is the palette's: Ctrl+K or Cmd+K, without Alt. */
export const isPaletteKey = (e: KeyboardEvent) => (e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "k";

export function usePaletteKey() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (isPaletteKey(e)) {
        e.preventDefault();
        setOpen((o) => !o);
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);
  return [open, setOpen] as const;
}
