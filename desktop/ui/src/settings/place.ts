// Where the settings dialog was when it reloaded the page for a new language,
// so that the reload opens it again there. Kept in the tab's own session
// storage and forgotten once the page has read it: a later reload or another
// tab starts without it.
const KEY = "quorvane.settings.reopen";

export const SECTION_IDS = ["profile", "ai", "studio", "models", "general", "privacy", "about"] as const;
export type SectionId = (typeof SECTION_IDS)[number];

export interface SettingsPlace {
  section: SectionId;
  /** The control that had the focus, by the name its section gives it. */
  control: string | null;
}

export function keepSettingsPlace(place: SettingsPlace): void {
  try {
    sessionStorage.setItem(KEY, JSON.stringify(place));
  } catch {
    // storage refused: the reload starts with the dialog closed
  }
}

/** The kept place; null when none, or when what is kept is no place. */
export function readSettingsPlace(): SettingsPlace | null {
  try {
    const v = JSON.parse(sessionStorage.getItem(KEY) ?? "null");
    if (!v || !(SECTION_IDS as readonly unknown[]).includes(v.section)) return null;
    return { section: v.section, control: typeof v.control === "string" ? v.control : null };
  } catch {
    return null;
  }
}

export function forgetSettingsPlace(): void {
  try {
    sessionStorage.removeItem(KEY);
  } catch {
    // nothing was kept
  }
}
