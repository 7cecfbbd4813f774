// Where a folder's manifest and the register disagree, the user decides:
// opening a project (by its card, the switcher or its folder) that finds
// such a folder shows what was found and the two ways out, each named for
// what it does; Escape or Cancel changes nothing. The outcome is said in the
// live region.
import { useId, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Dialog } from "../components";
import { api } from "../lib/api";
import { announce } from "../lib/announce";
import { commandError } from "../lib/command";
import { saidFromBackend } from "../lib/backendSaid";
import { sayByForm, translate, type SaidForm } from "../i18n";
import type { FolderChoice, FolderConflict, OpenFolderOutcome, Project } from "../lib/records";

const FOUND_ANOTHER = /^(.*) now holds the manifest of another project \((.*)\); (.*)'s history is kept$/s;

// What the backend says stands at a project's path when it is not its folder,
// and each sentence as the page says it.
const NOT_ITS_FOLDER: [string, string][] = [
  ["a folder of another user stands at its path",
    "{folder} is no longer the folder of {name}: a folder of another user stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again"],
  ["a link stands at its path",
    "{folder} is no longer the folder of {name}: a link stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again"],
  ["another folder stands at its path",
    "{folder} is no longer the folder of {name}: another folder stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again"],
  ["something that is not a folder stands at its path",
    "{folder} is no longer the folder of {name}: something that is not a folder stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again"],
  ["Quorvane keeps no record of which folder it was",
    "{folder} is no longer the folder of {name}: Quorvane keeps no record of which folder it was, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again"],
];

const FORMS: SaidForm[] = [
  [FOUND_ANOTHER, "{folder} now holds the manifest of another project ({id}); {name}'s history is kept", ["folder", "id", "name"]],
  [
    /^(.*) holds the manifest of (.*), registered at (.*); nothing moves until you choose$/s,
    "{folder} holds the manifest of {name}, registered at {registered}; nothing moves until you choose",
    ["folder", "name", "registered"],
  ],
  [
    /^(.*)'s \.zelvador\/project\.json was made by another user: Quorvane does not open it as your project$/s,
    "{folder}'s .zelvador/project.json was made by another user: Quorvane does not open it as your project",
    ["folder"],
  ],
  [/^(.*) belongs to another user: choose a folder of your own$/s, "{folder} belongs to another user: choose a folder of your own", ["folder"]],
  [
    /^(.*) changed while Quorvane was opening it: nothing was registered; choose the folder again$/s,
    "{folder} changed while Quorvane was opening it: nothing was registered; choose the folder again",
    ["folder"],
  ],
  ...NOT_ITS_FOLDER.map(([found, said]): SaidForm => [
    new RegExp(`^(.*) is no longer the folder of (.*): ${found}, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it (.*)'s again$`, "s"),
    said,
    ["folder", "name", "again"],
  ]),
];

/** The backend's sentences of a folder's manifest, which the French dictionary holds as templates. */
export const FOLDER_TABLED_TEXTS = FORMS.map(([, template]) => template);

/** What opening a project or folder found or failed on, in the page's language. */
export function folderSaid(message: string): string {
  return sayByForm(message, FORMS) ?? saidFromBackend(message);
}

/** A failed opening's text in the page's language. */
export const openingErrorText = (e: unknown) => folderSaid(commandError(e).message);

/** The conflict an `open_project` of `project` was refused with; null for any other failure. */
export function conflictOfOpening(e: unknown, project: Project): FolderConflict | null {
  const { kind, message } = commandError(e);
  if (kind !== "conflict" || !FOUND_ANOTHER.test(message)) return null;
  return { status: "conflict", reason: "another_project", rootPath: project.rootPath, project, message };
}

/** Asks the user what to do about a conflict: their choice, or null when they cancelled. */
export type AskFolderChoice = (conflict: FolderConflict) => Promise<FolderChoice | null>;

function chosenSaid(conflict: FolderConflict, choice: FolderChoice, opened: Project): string {
  if (choice === "keep_registered") return translate("{name} is open; its folder's manifest names it again.", { name: opened.name });
  if (conflict.reason === "registered_elsewhere")
    return translate("{name} is open from {folder}.", { name: opened.name, folder: conflict.rootPath });
  return translate("{name} is open; {kept} is kept, without a folder.", { name: opened.name, kept: conflict.project.name });
}

const cancelled = () => announce(translate("Nothing was changed."));

/**
 * Opens a registered project; where its folder now holds another project's
 * manifest, opens it as the user chooses. The project opened, or null when
 * the user cancelled; other failures are thrown.
 */
export async function openRegistered(project: Project, ask: AskFolderChoice): Promise<Project | null> {
  try {
    return await api.openProject(project.id);
  } catch (e) {
    const conflict = conflictOfOpening(e, project);
    if (!conflict) throw e;
    const choice = await ask(conflict);
    if (!choice) {
      cancelled();
      return null;
    }
    const opened = await api.openProject(project.id, choice);
    announce(chosenSaid(conflict, choice, opened));
    return opened;
  }
}

/** What opening a folder ends with once the user has answered each conflict. */
export type FolderOpening = Exclude<OpenFolderOutcome, FolderConflict> | "cancelled";

/**
 * Opens a folder; each conflict it answers is opened as the user chooses,
 * until the folder opens, needs setup or the user cancels.
 */
export async function openFolderChosen(folder: string, ask: AskFolderChoice): Promise<FolderOpening> {
  let outcome = await api.openProjectFolder(folder);
  while (outcome?.status === "conflict") {
    const conflict: FolderConflict = outcome;
    const choice = await ask(conflict);
    if (!choice) {
      cancelled();
      return "cancelled";
    }
    outcome = await api.openProjectFolder(folder, choice);
    if (outcome?.status === "opened") announce(chosenSaid(conflict, choice, outcome.project));
  }
  return outcome;
}

interface Way {
  label: string;
  choice: FolderChoice | null;
  primary?: boolean;
}

function waysOf(conflict: FolderConflict): Way[] {
  const name = conflict.project.name;
  if (conflict.reason === "registered_elsewhere") {
    return [
      { label: translate("Open {name} from this folder", { name }), choice: "follow_manifest", primary: true },
      { label: translate("Keep {name} where it is", { name }), choice: null },
    ];
  }
  return [
    { label: translate("Keep this folder as {name}", { name }), choice: "keep_registered", primary: true },
    { label: translate("Open it as the other project"), choice: "follow_manifest" },
    { label: translate("Cancel"), choice: null },
  ];
}

/** The question: what was found, and the ways out. */
export function FolderConflictDialog({ conflict, onAnswer }: { conflict: FolderConflict; onAnswer: (choice: FolderChoice | null) => void }) {
  const said = useId();
  const title =
    conflict.reason === "registered_elsewhere"
      ? translate("{name} is registered at another folder", { name: conflict.project.name })
      : translate("This folder holds another project");
  return (
    <Dialog label={title} aria-describedby={said} focusBox onEscape={() => onAnswer(null)}>
      <h2>{title}</h2>
      <p className="confirm-message" id={said}>{folderSaid(conflict.message)}</p>
      <div className="dialog-actions">
        {waysOf(conflict).map((way) => (
          <button key={way.label} type="button" className={`btn${way.primary ? " btn-primary" : ""}`} onClick={() => onAnswer(way.choice)}>
            {way.label}
          </button>
        ))}
      </div>
    </Dialog>
  );
}

/**
 * The asking of a view: `ask` to pass to the openings, `dialog` to draw while
 * one waits. The dialog is drawn over the whole window wherever the view
 * places it: a header's blur would otherwise hold it inside the header.
 */
export function useFolderChoice(): { ask: AskFolderChoice; dialog: ReactNode } {
  const [asked, setAsked] = useState<{ conflict: FolderConflict; answer: (choice: FolderChoice | null) => void } | null>(null);
  const ask: AskFolderChoice = (conflict) =>
    new Promise((resolve) =>
      setAsked({
        conflict,
        answer: (choice) => {
          setAsked(null);
          resolve(choice);
        },
      }),
    );
  const dialog = asked
    ? createPortal(<FolderConflictDialog conflict={asked.conflict} onAnswer={asked.answer} />, document.body)
    : null;
  return { ask, dialog };
}
