// Where a folder's manifest and the register disagree, the user decides:
// opening a project (by its card, the switcher or its folder) that finds
// such a folder shows what was found, that a folder is one project, and the
// ways out, each named for what it does and saying what it does to each
// folder; Escape or Cancel changes nothing. A choice goes back with the
// conflict it answers, so that the backend acts on nothing the user was not
// shown. The outcome is said in the live region.
import { useId, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Dialog } from "../components";
import { api } from "../lib/api";
import { announce } from "../lib/announce";
import { commandError } from "../lib/command";
import { saidFromBackend } from "../lib/backendSaid";
import { translate } from "../i18n";
import type { FolderAnswer, FolderChoice, FolderConflict, OpenFolderOutcome, Project } from "../lib/records";

/** What opening a project or folder found or failed on, in the page's language (the backend's one table of forms). */
export const folderSaid = saidFromBackend;

/** A failed opening's text in the page's language. */
export const openingErrorText = (e: unknown) => folderSaid(commandError(e).message);

/** The conflict an `open_project` was refused with, as the refusal carries it; null for any other failure. */
export function conflictOfOpening(e: unknown): FolderConflict | null {
  if (commandError(e).kind !== "conflict") return null;
  const conflict = (e as { conflict?: FolderConflict }).conflict;
  return conflict?.status === "conflict" ? conflict : null;
}

/** Asks the user what to do about a conflict: their choice, or null when they cancelled. */
export type AskFolderChoice = (conflict: FolderConflict) => Promise<FolderChoice | null>;

/** The choice as it goes back: with the project the conflict named and the conflict it answers. */
const answerOf = (conflict: FolderConflict, choice: FolderChoice): FolderAnswer => ({
  choice, expectedId: conflict.manifestId, answers: conflict.reason,
});

function chosenSaid(conflict: FolderConflict, choice: FolderChoice, opened: Project): string {
  const registered = conflict.project;
  const here = conflict.registeredHere;
  if (choice === "new_project" && opened.id !== conflict.manifestId) {
    // A folder registered to a project leaves it kept without a folder.
    if (here) return translate("{name} is open, a project of its own; {kept} is kept, without a folder.", { name: opened.name, kept: here.name });
    return translate("{name} is open, a project of its own; {other} stays at {registered}.", {
      name: opened.name, other: registered.name, registered: registered.rootPath,
    });
  }
  if (choice === "keep_registered" && opened.id === (here ?? registered).id)
    return translate("{name} is open; its folder's manifest names it again.", { name: opened.name });
  if (choice === "follow_manifest" && opened.id === conflict.manifestId) {
    if (conflict.reason === "another_project" || here)
      return translate("{name} is open; {kept} is kept, without a folder.", { name: opened.name, kept: (here ?? registered).name });
    return translate("{name} is open from {folder}.", { name: opened.name, folder: conflict.rootPath });
  }
  // What the folder held changed meanwhile: what opened is all there is to say.
  return translate("{name} is open.", { name: opened.name });
}

const cancelled = () => announce(translate("Nothing was changed."));

/**
 * Opens a registered project; where its folder now holds another project's
 * manifest, opens it as the user chooses, asking again as often as the
 * backend finds another conflict. The project opened, or null when the user
 * cancelled; other failures are thrown.
 */
export async function openRegistered(project: Project, ask: AskFolderChoice): Promise<Project | null> {
  let asked: { conflict: FolderConflict; answer: FolderAnswer } | null = null;
  for (;;) {
    try {
      const a = asked?.answer;
      const opened = await (a ? api.openProject(project.id, a.choice, a.expectedId, a.answers) : api.openProject(project.id));
      if (asked) announce(chosenSaid(asked.conflict, asked.answer.choice, opened));
      return opened;
    } catch (e) {
      const conflict = conflictOfOpening(e);
      if (!conflict) throw e;
      const choice = await ask(conflict);
      if (!choice) {
        cancelled();
        return null;
      }
      asked = { conflict, answer: answerOf(conflict, choice) };
    }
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
    const a = answerOf(conflict, choice);
    outcome = await api.openProjectFolder(folder, a.choice, a.expectedId, a.answers);
    if (outcome?.status === "opened") announce(chosenSaid(conflict, choice, outcome.project));
  }
  return outcome;
}

interface Way {
  label: string;
  /** What it does to each folder. */
  effect: string;
  choice: FolderChoice | null;
  primary?: boolean;
}

/** The file that keeping a folder, or making it a project of its own, rewrites. */
const MANIFEST_FILE = ".zelvador/project.json";

/** A way that rewrites the folder's manifest says so where git tracks it. */
function rewriting(conflict: FolderConflict, effect: string): string {
  if (!conflict.manifestTracked) return effect;
  return `${effect} ${translate("This rewrites {file}, a file git tracks.", { file: MANIFEST_FILE })}`;
}

function waysOf(conflict: FolderConflict): Way[] {
  const offered = (choice: FolderChoice) => conflict.choices.includes(choice);
  const folder = conflict.rootPath;
  const fresh = conflict.suggestedName ?? "";
  const ways: Way[] = [];
  if (conflict.reason === "registered_elsewhere") {
    const { name, rootPath: registered } = conflict.project;
    const kept = conflict.registeredHere;
    if (offered("follow_manifest"))
      ways.push({
        label: translate("Open {name} from this folder", { name }),
        effect: kept
          ? translate("{name} moves to {folder} with its history, and {registered} is no longer listed; {kept} keeps its history, without a folder.", {
              name, folder, registered, kept: kept.name,
            })
          : translate("{name} moves to {folder} with its history, and {registered} is no longer listed.", { name, folder, registered }),
        choice: "follow_manifest",
        primary: true,
      });
    if (offered("keep_registered") && kept)
      ways.push({
        label: translate("Keep this folder as {name}", { name: kept.name }),
        effect: rewriting(conflict, translate("{folder} stays {name}'s, with its history; its manifest names {name} again instead of {other}.", {
          folder, name: kept.name, other: name,
        })),
        choice: "keep_registered",
      });
    if (offered("new_project"))
      ways.push({
        label: translate("Make this folder a project of its own"),
        effect: rewriting(conflict, kept
          ? translate("{folder} becomes a new project, {new}, whose history starts empty; {kept} keeps its history, without a folder, and {name} stays at {registered}, unchanged.", {
              folder, new: fresh, kept: kept.name, name, registered,
            })
          : translate("{folder} becomes a new project, {new}, whose history starts empty; {name} stays at {registered}, unchanged.", {
              folder, new: fresh, name, registered,
            })),
        choice: "new_project",
      });
    ways.push({
      label: translate("Keep {name} where it is", { name }),
      effect: translate("Nothing changes: {name} stays at {registered}, and {folder} is not opened.", { name, registered, folder }),
      choice: null,
    });
    return ways;
  }
  const name = conflict.project.name;
  // Two projects of one name: the one the manifest names is "the other".
  const other = conflict.manifestName === name ? translate("the other {name}", { name }) : conflict.manifestName;
  // Where the manifest's project is registered at a folder still its own, following it takes it from there.
  const away = conflict.manifestProject ?? null;
  if (offered("keep_registered"))
    ways.push({
      label: translate("Keep this folder as {name}", { name }),
      effect: rewriting(conflict, translate("{folder} stays {name}'s, with its history; its manifest names {name} again instead of {other}.", { folder, name, other })),
      choice: "keep_registered",
      primary: true,
    });
  if (offered("follow_manifest"))
    ways.push({
      label: translate("Open it as {other}", { other }),
      effect: away
        ? translate("{folder} becomes {other}'s folder, and {other} leaves its own folder, {registered}; {name} keeps its history, without a folder.", {
            folder, other, registered: away.rootPath, name,
          })
        : translate("{folder} becomes {other}'s folder; {name} keeps its history, without a folder.", { folder, other, name }),
      choice: "follow_manifest",
    });
  if (offered("new_project"))
    ways.push({
      label: translate("Make this folder a project of its own"),
      effect: rewriting(conflict, away
        ? translate("{folder} becomes a new project, {new}, whose history starts empty; {name} keeps its history, without a folder, and {other} stays at {registered}, unchanged.", {
            folder, new: fresh, name, other, registered: away.rootPath,
          })
        : translate("{folder} becomes a new project, {new}, whose history starts empty; {name} keeps its history, without a folder.", {
            folder, new: fresh, name,
          })),
      choice: "new_project",
    });
  ways.push({ label: translate("Cancel"), effect: translate("Nothing changes."), choice: null });
  return ways;
}

/** The question: what was found, that a folder is one project, and the ways out with what each does. */
export function FolderConflictDialog({ conflict, onAnswer }: { conflict: FolderConflict; onAnswer: (choice: FolderChoice | null) => void }) {
  const said = useId();
  const title =
    conflict.reason === "registered_elsewhere"
      ? translate("{name} is registered at another folder", { name: conflict.project.name })
      : translate("This folder holds another project");
  const ways = waysOf(conflict);
  return (
    <Dialog label={title} aria-describedby={said} focusBox onEscape={() => onAnswer(null)}>
      <h2>{title}</h2>
      <div id={said} className="folder-choice-text">
        <p className="confirm-message">{folderSaid(conflict.message)}</p>
        <p>{translate("In Quorvane a folder is one project. What each choice does:")}</p>
        <ul className="folder-choice-effects">
          {ways.map((way, i) => (
            <li key={way.label} id={`${said}-${i}`}>
              <strong>{way.label}</strong>: {way.effect}
            </li>
          ))}
        </ul>
      </div>
      <div className="dialog-actions">
        {ways.map((way, i) => (
          <button
            key={way.label}
            type="button"
            className={`btn${way.primary ? " btn-primary" : ""}`}
            aria-describedby={`${said}-${i}`}
            onClick={() => onAnswer(way.choice)}
          >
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
