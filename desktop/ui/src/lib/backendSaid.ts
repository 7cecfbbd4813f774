// The backend's sentences a page shows that carry a value (a folder, a name,
// a count) cannot be dictionary keys as they come: each is said by its form,
// the English template the backend writes, read anchored at both ends and
// said in the page's language, its values as they came unless a value is a
// word of ours. Where two forms fit one sentence the one with more fixed
// text is the sentence, so that a short form never takes the rest of a
// longer sentence for its value ("not found: project folder {folder}" is not
// the refusal of a project kept aside).
import { translate } from "../i18n";
import { decimal } from "./format";

type Say = (value: string) => string;

interface Form {
  template: string;
  pattern: RegExp;
  names: string[];
  fixed: number;
  say: Record<string, Say>;
}

// Placeholders that only ever hold a count.
const COUNTS = new Set(["n", "count", "min", "max", "depth", "width", "height", "triangles", "materials", "suggested"]);

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The form of an English template: `{name}` holds any text (digits for a count), the rest is fixed. */
function formOf(template: string, say: Record<string, Say> = {}): Form {
  const names: string[] = [];
  let source = "^";
  let last = 0;
  for (const m of template.matchAll(/\{(\w+)\}/g)) {
    source += escaped(template.slice(last, m.index));
    names.push(m[1]);
    source += COUNTS.has(m[1]) ? "(\\d+)" : "(.+?)";
    last = m.index! + m[0].length;
  }
  source += `${escaped(template.slice(last))}$`;
  return { template, pattern: new RegExp(source, "s"), names, fixed: template.replace(/\{\w+\}/g, "").length, say };
}

// "12.3 GB" as the backend writes a size, in the page's way of writing it.
const gigabytes: Say = (v) => {
  const m = /^(\d+(?:\.\d+)?) GB$/.exec(v);
  return m ? translate("{n} GB", { n: decimal(Number(m[1]), 1) }) : v;
};
// A word of the backend's own (a loop's kind, a target's name), said as the dictionary says it.
const word: Say = (v) => translate(v);

// What the backend says stands at a project's path when it is not its folder.
const NOT_ITS_FOLDER = [
  "a folder of another user stands at its path", "a link stands at its path", "another folder stands at its path",
  "something that is not a folder stands at its path", "Quorvane keeps no record of which folder it was",
];

// What opening a project, or any command on a project's folder, says when
// the folder or its manifest is not what was registered.
const FOLDER_FORMS: Form[] = [
  formOf("{folder} now holds the manifest of another project also named {other}; {name}'s history is kept"),
  formOf("{folder} now holds the manifest of another project, {other}; {name}'s history is kept"),
  formOf("{folder} holds the manifest of {name}, registered at {registered}; nothing moves until you choose"),
  formOf("{folder}'s manifest changed before your choice arrived: it now names {other}; nothing was changed, choose the folder again"),
  formOf("{folder}'s .zelvador/project.json was made by another user: Quorvane does not open it as your project"),
  formOf("{folder} belongs to another user: choose a folder of your own"),
  formOf("{folder} changed while Quorvane was opening it: nothing was registered; choose the folder again"),
  ...NOT_ITS_FOLDER.map((found) => formOf(
    `{folder} is no longer the folder of {name}: ${found}, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again`)),
  formOf("not found: project folder {folder} (moved or deleted?)"),
  formOf("not found: project folder {folder}"),
  formOf("not found: project folder of {name}: it is kept without a folder since {folder} became another project's; choose its folder to open it again"),
  formOf("not found: Quorvane manifest in {folder}"),
  formOf("not found: folder {folder}"),
  formOf("not found: project {id}"),
  formOf("access to this path is not allowed: {folder} (the project folder is a link)"),
  formOf("{folder} is registered to project {name}"),
  formOf("file system error: the disk that holds the project folder {folder} is full: free some space on it and try again"),
];

// About's health report: each check's detail and fix, and the headline.
const HEALTH_FORMS: Form[] = [
  formOf("Quorvane {version} · {platform}"),
  formOf("Readable, schema version {n}"),
  formOf("Cannot write to {folder}"),
  formOf("Writable, {size} free", { size: gigabytes }),
  formOf("Writable, only {size} free", { size: gigabytes }),
  formOf("{n} providers connected"),
  formOf("Blender {version} available"),
  formOf("{n} problems to look at."),
  formOf("Working. {n} things are not set up yet."),
];

// The Doctor's findings as its rules write them: titles, summaries, evidence and actions.
const DOCTOR_FORMS: Form[] = [
  formOf("`{code}` runs every frame in {script}"),
  formOf("`{code}` is inside a {block} connection, so it runs on every frame rather than once.", { block: word }),
  formOf("Move `{code}` outside the loop and keep the result, or refresh it only when the thing it looks up actually changes."),
  formOf("`{code}` called here"),
  formOf("Loop with no yield in {script}"),
  formOf("`{code}` repeated in a loop in {script}"),
  formOf("`{code}` is called on each pass of a {block}.", { block: word }),
  formOf("`{code}` here"),
  formOf("{n} scripts each open their own per-frame loop"),
  formOf("Hover-only interaction in {script}"),
  formOf("{n} label(s) below the readable size for this target"),
  formOf("Quorvane's recommended minimum for a {target} project is {min}.", { target: word }),
  formOf("TextSize {n} on a {target} target", { target: word }),
  formOf("Raise these to at least {min}, or scale text with the screen."),
  formOf("{n} button(s) smaller than a comfortable touch target"),
  formOf("Quorvane's recommended minimum for a {target} project is {width}×{height}.", { target: word }),
  formOf("Size {width}×{height} pixels"),
  formOf("Grow these to at least {min} points on the short edge."),
  formOf("{n} GUI element(s) nested deeper than {depth}"),
  formOf("Depth {depth}"),
  formOf("{n} buttons visible at once on a mobile target"),
  formOf("Quorvane suggests at most {max} for a phone screen."),
  formOf("{asset} is heavier than this project's budget"),
  formOf("{triangles} triangles; Quorvane suggests at most {suggested} for a {target} project", { target: word }),
  formOf("{materials} materials; Quorvane suggests at most {suggested}"),
  formOf("{asset} is in use but has not passed the Roblox Ready check"),
  formOf("Its status is {status}.", { status: word }),
  formOf("Used in {n} project(s); status {status}", { status: word }),
  formOf("Your rule: \"{rule}\""),
  formOf("DataStore used from the client in {script}"),
  formOf("DataStore call with no error handling in {script}"),
  formOf("Save inside a repeating loop in {script}"),
  formOf("A DataStore write sits inside a {block}.", { block: word }),
  formOf("Cycle: {cycle}"),
  formOf("Possible duplicate {system} responsibility"),
  formOf("{n} scripts are named as though they each own {system}."),
  formOf("Named as an owner of {system}"),
  formOf("Check which of these actually owns {system} state, and let the others ask it."),
  formOf("{module} is possibly unused"),
  formOf("{n} script(s) have not been read"),
  formOf("{n} script(s) changed since Quorvane read them"),
  formOf("Potential trust boundary issue in {script}"),
  formOf("`{value}` arrives from the client through {remote} and is used without a visible check."),
  formOf("Validate `{value}` on the server before using it: check its type and clamp it to a range the server decides."),
  formOf("Client-supplied Instance used unchecked in {script}"),
  formOf("Check what `{value}` actually is before acting on it: confirm its class with `IsA`, and that it is somewhere the server expects."),
  formOf("{remote} handler: {code}"),
  formOf("`{value}` used here: {code}"),
  formOf("No visible rate control on {remote}"),
  formOf("The {remote} handler shows no cooldown, debounce or timestamp check."),
  formOf("Blocking work in a RemoteFunction handler in {script}"),
  formOf("`{code}` runs while the caller waits for the result."),
  formOf("No handler found for {remote}"),
  formOf("Declared in the Studio hierarchy; no connection found in the {n} script(s) read."),
  formOf("Gameplay state assigned on the client in {script}"),
];

// UI Design's history: what each step of a session noted.
const critique: Say = (v) => v.split("+").map((part) => translate(part)).join(" + ");
const UI_HISTORY_FORMS: Form[] = [
  formOf("{mode} mode, class {n}", { mode: word }),
  formOf("UISpec {note}", { note: word }),
  formOf("automatic round {n}"),
  formOf("user round {n}"),
  formOf("automatic round {n}: {instruction}"),
  formOf("user round {n}: {instruction}"),
  formOf("{changes} GUI change(s), {problems} problem(s)"),
  formOf("{rating} ({source})", { rating: word, source: critique }),
  formOf("ChangeSet {id} awaits the user's Diff approval"),
  formOf("Studio preview container {name}"),
];

const mostSpecificFirst = (forms: Form[]) => [...forms].sort((a, b) => b.fixed - a.fixed);
const FORMS = mostSpecificFirst([...FOLDER_FORMS, ...HEALTH_FORMS, ...DOCTOR_FORMS]);
// A history note is said only where the history shows it: its forms are loose.
const HISTORY = mostSpecificFirst(UI_HISTORY_FORMS);

/** The templates the French dictionary holds for the backend's sentences read by their forms. */
export const BACKEND_TABLED_TEXTS = [...FORMS, ...HISTORY].map((f) => f.template).concat("the project manifest has an invalid id");

/** The sentence by the most specific form it fits, in the page's language; null when none fits. */
function byForm(message: string, forms: Form[] = FORMS): string | null {
  for (const f of forms) {
    const m = f.pattern.exec(message);
    if (!m) continue;
    const values = Object.fromEntries(f.names.map((n, i) => [n, f.say[n] ? f.say[n](m[i + 1]) : m[i + 1]]));
    return translate(f.template, values);
  }
  return null;
}

/** The template of the form a sentence is said by; null when none fits (for the tests of the table). */
export const backendFormOf = (message: string): string | null =>
  [...FORMS, ...HISTORY].find((f) => f.pattern.test(message))?.template ?? null;

/** A backend sentence in the page's language: its dictionary entry, else its form's, else as it came. */
export function saidFromBackend(message: string): string {
  const entry = translate(message);
  if (entry !== message) return entry;
  return byForm(message) ?? message;
}

/** What a step of a UI Design session noted, in the page's language; a note of the AI's own as it came. */
export function historyNoteText(note: string): string {
  const entry = translate(note);
  if (entry !== note) return entry;
  return byForm(note, HISTORY) ?? note;
}
