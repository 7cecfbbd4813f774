// The backend's failures that carry a value (a folder, an id) cannot be
// dictionary keys as they are: they are read by their forms and said in the
// page's language, so a French page never shows an English sentence of ours.
import { formTemplates, sayByForm, translate, type SaidForm } from "../i18n";

// What opening a project, or any command on a project's folder, fails with
// when the folder or its manifest is not what was registered.
const FORMS: SaidForm[] = [
  [/^not found: project folder (.*) \(moved or deleted\?\)$/s, "not found: project folder {folder} (moved or deleted?)", ["folder"]],
  [/^not found: project folder (.*)$/s, "not found: project folder {folder}", ["folder"]],
  [/^not found: Quorvane manifest in (.*)$/s, "not found: Quorvane manifest in {folder}", ["folder"]],
  [/^not found: folder (.*)$/s, "not found: folder {folder}", ["folder"]],
  [/^not found: project (.*)$/s, "not found: project {id}", ["id"]],
  [
    /^access to this path is not allowed: (.*) \(the project folder is a link\)$/s,
    "access to this path is not allowed: {folder} (the project folder is a link)",
    ["folder"],
  ],
  [/^(.*) is registered to project (.*)$/s, "{folder} is registered to project {name}", ["folder", "name"]],
  [
    /^file system error: the disk that holds the project folder (.*) is full: free some space on it and try again$/s,
    "file system error: the disk that holds the project folder {folder} is full: free some space on it and try again",
    ["folder"],
  ],
];

/** The templates the French dictionary holds for the backend's sentences read by their forms. */
export const BACKEND_TABLED_TEXTS = [...formTemplates(FORMS), "the project manifest has an invalid id"];

/** A backend sentence in the page's language: its dictionary entry, else its form's, else as it came. */
export function saidFromBackend(message: string): string {
  const entry = translate(message);
  if (entry !== message) return entry;
  return sayByForm(message, FORMS) ?? message;
}
