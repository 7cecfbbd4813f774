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

/** A form of a backend's English sentence: what it matches, the template it is said in, and the names of its captured values. */
export type SaidForm = [RegExp, string, string[]];

/**
 * The sentence in the page's language by the first form it matches, each
 * captured value passed through `value` by its name; null when none matches.
 */
export function sayByForm(text: string, forms: SaidForm[], value = (_name: string, v: string): string => v): string | null {
  for (const [form, template, names] of forms) {
    const m = form.exec(text);
    if (m) return translate(template, Object.fromEntries(names.map((n, i) => [n, value(n, m[i + 1])])));
  }
  return null;
}

/** The locale dates and numbers are written in: French ones while French shows, else the browser's. */
export const uiLocale: string | undefined = activeLanguage === "fr" ? "fr-FR" : undefined;
