// The words Quorvane itself writes into memories and blueprint entries, as
// the page shows them: the records keep the English the backend stored, and
// the page says Quorvane's own part of them in its language. The user's and
// the model's words inside them stay as written.
import { translate, translateIn } from "../i18n";

const BLUEPRINT_TITLE = "Blueprint: Systems → ";
const VALIDATED = " Validated by applying ChangeSet ";
const SCRIPTS = " Scripts: ";

/** A blueprint section as the user reads it: its first underscore as a space, in the page's language. */
export const sectionName = (section: string): string => translateIn(section.replace("_", " "), "blueprint section");

/** A suggestion's title: "Blueprint: Systems → {title}" is Quorvane's, the feature title is not. */
export function curatorTitleText(title: string): string {
  return title.startsWith(BLUEPRINT_TITLE)
    ? translate("Blueprint: Systems → {title}", { title: title.slice(BLUEPRINT_TITLE.length) })
    : title;
}

// The text with Quorvane's phrase at its last place said in the page's
// language; a text cut at 600 characters keeps what it has after the phrase.
function withPhrase(text: string, phrase: string, said: string): string {
  const at = text.lastIndexOf(phrase);
  if (at < 0) return text;
  return `${text.slice(0, at)} ${said} ${text.slice(at + phrase.length)}`;
}

/** A memory's summary: "{sentence}. Validated by applying ChangeSet {id} ({paths})." */
export const curatorSummaryText = (summary: string): string =>
  withPhrase(summary, VALIDATED, translate("Validated by applying ChangeSet"));

/** A blueprint entry's text: "{sentence} Scripts: {paths}." */
export const blueprintEntryText = (text: string): string => withPhrase(text, SCRIPTS, translate("Scripts:"));
