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
  // French says one of 0 and 1 ("0 scénario"), English of 1 alone.
  const rule = new Intl.PluralRules(lang);
  /** Whether the language says `n` things in the singular: the text for one is then chosen. */
  const isOne = (n: number | string): boolean => rule.select(Number(n)) === "one";
  /**
   * A text whose count changes only the other language's words ("and 1 more",
   * "et 1 autre"): its "|one" entry for a count the language says in the singular.
   */
  const translateCount = (text: string, n: number | string, values?: Values): string =>
    isOne(n) ? translateIn(text, "one", values) : translate(text, values);
  return { translate, translateIn, isOne, translateCount };
}

export const { translate, translateIn, isOne, translateCount } = makeTranslator(activeLanguage, uiDictionary);

/**
 * A form of a backend's English sentence: what it matches, the template it is
 * said in, the names of its captured values, and, for a sentence that counts,
 * the name of its count and the template said when the count is one.
 */
export type SaidForm = [RegExp, string, string[], [string, string]?];

/**
 * The sentence in the page's language by the first form it matches, each
 * captured value passed through `value` by its name; null when none matches.
 */
export function sayByForm(text: string, forms: SaidForm[], value = (_name: string, v: string): string => v): string | null {
  for (const [form, template, names, one] of forms) {
    const m = form.exec(text);
    if (!m) continue;
    const captured = Object.fromEntries(names.map((n, i) => [n, m[i + 1]]));
    const said = one && isOne(captured[one[0]]) ? one[1] : template;
    return translate(said, Object.fromEntries(names.map((n) => [n, value(n, captured[n])])));
  }
  return null;
}

/** The templates of a list of forms, those said for one included: the texts the dictionary must hold. */
export const formTemplates = (forms: SaidForm[]): string[] => forms.flatMap(([, template, , one]) => (one ? [template, one[1]] : [template]));

/** The locale dates and numbers are written in: French ones while French shows, else the browser's. */
export const uiLocale: string | undefined = activeLanguage === "fr" ? "fr-FR" : undefined;
