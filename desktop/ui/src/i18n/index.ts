// The UI's two languages. English texts are their own keys; French comes from
// one dictionary. The language is fixed when the page loads: changing it
// stores the choice and reloads the window.
import { uiDictionary } from "./fr";

export type UiLanguage = "en" | "fr";
export type UiLanguagePreference = UiLanguage | "auto";
type Values = Record<string, unknown>;

const KEY = "quorvane.ui.lang";

/** "en" or "fr" as stored; anything else, or unreadable storage, is "auto". */
export function storedUiLanguage(): UiLanguagePreference {
  try {
    const v = localStorage.getItem(KEY);
    return v === "en" || v === "fr" ? v : "auto";
  } catch {
    return "auto";
  }
}

/** The language a page shows for a stored preference and a browser language. */
export function resolveLanguage(pref: UiLanguagePreference, browserLanguage: string | undefined): UiLanguage {
  if (pref !== "auto") return pref;
  return (browserLanguage ?? "").toLowerCase().startsWith("fr") ? "fr" : "en";
}

export const activeLanguage: UiLanguage = resolveLanguage(
  storedUiLanguage(),
  typeof navigator === "undefined" ? "" : navigator.language,
);
if (typeof document !== "undefined") document.documentElement.lang = activeLanguage;

/** Stores the preference ("auto" removes it) and reloads the window. */
export function setUiLanguage(pref: UiLanguagePreference): void {
  try {
    if (pref === "auto") localStorage.removeItem(KEY);
    else localStorage.setItem(KEY, pref);
  } catch {
    // the old preference stays; the reload happens all the same
  }
  location.reload();
}

function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, word: string) =>
    Object.prototype.hasOwnProperty.call(values, word) ? String(values[word]) : whole,
  );
}

const own = (dict: Record<string, string>, key: string) => Object.prototype.hasOwnProperty.call(dict, key);

/** A translator for one language over one dictionary (the page uses the active one). */
export function makeTranslator(lang: UiLanguage, dict: Record<string, string>) {
  const translate = (text: string, values?: Values): string =>
    fill(lang !== "en" && own(dict, text) ? dict[text] : text, values);
  const translateIn = (text: string, context: string, values?: Values): string => {
    const qualified = `${text}|${context}`;
    return lang !== "en" && own(dict, qualified) ? fill(dict[qualified], values) : translate(text, values);
  };
  return { translate, translateIn };
}

export const { translate, translateIn } = makeTranslator(activeLanguage, uiDictionary);

/** The locale dates and numbers are written in: French ones while French shows, else the browser's. */
export const uiLocale: string | undefined = activeLanguage === "fr" ? "fr-FR" : undefined;
