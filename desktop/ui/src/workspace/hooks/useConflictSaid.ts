// A code sync's conflict (scripts edited in Studio that it leaves as they
// are) is said once in the page's live region, when it appears or names
// other scripts; the drawer shows it as long as it lasts.
import { useEffect, useRef } from "react";
import { announce } from "../../lib/announce";
import type { ChecklistStep } from "../checklist";

export function useConflictSaid(steps: ChecklistStep[]): void {
  const sync = steps.find((s) => s.id === "sync");
  const key = sync?.conflict?.join("\n") ?? "";
  const said = useRef("");
  useEffect(() => {
    if (key === said.current) return;
    said.current = key;
    if (key && sync) announce(`${sync.title}. ${sync.detail}`);
  }, [key, sync]);
}
