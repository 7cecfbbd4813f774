// What this tab had open, so that a reload (a language switch reloads the
// page) comes back to the same project and workspace tab. Kept in the tab's
// own session storage: another tab, or a start after closing the tab,
// begins on the home page. The backend's session.json keeps the open project
// for the recovery after a crash.
const KEY = "quorvane.reopen";

export interface Reopen {
  projectId: string;
  tab: string | null;
}

export function readReopen(): Reopen | null {
  try {
    const v = JSON.parse(sessionStorage.getItem(KEY) ?? "null");
    return v && typeof v.projectId === "string" ? { projectId: v.projectId, tab: typeof v.tab === "string" ? v.tab : null } : null;
  } catch {
    return null;
  }
}

export function writeReopen(v: Reopen | null): void {
  try {
    if (v) sessionStorage.setItem(KEY, JSON.stringify(v));
    else sessionStorage.removeItem(KEY);
  } catch {
    // storage refused: a reload starts on the home page
  }
}
