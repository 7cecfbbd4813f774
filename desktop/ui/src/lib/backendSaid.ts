// The backend's sentences a page shows that carry a value (a folder, a name,
// a count) cannot be dictionary keys as they come: each is said by its form,
// the English template the backend writes, read anchored at both ends and
// said in the page's language, its values as they came unless a value is a
// word of ours. Where two forms fit one sentence the one with more fixed
// text is the sentence, so that a short form never takes the rest of a
// longer sentence for its value ("not found: project folder {folder}" is not
// the refusal of a project kept aside).
import { activeLanguage, translate, translateCount, translateIn } from "../i18n";
import { decimal } from "./format";

type Say = (value: string) => string;

interface Form {
  template: string;
  pattern: RegExp;
  names: string[];
  fixed: number;
  say: Record<string, Say>;
}

// Where two forms fit one sentence, the one with more fixed text is the sentence.
const mostSpecificFirst = (forms: Form[]) => [...forms].sort((a, b) => b.fixed - a.fixed);

// Placeholders that only ever hold a count.
const COUNTS = new Set(["n", "count", "min", "max", "depth", "width", "height", "triangles", "materials", "suggested"]);

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The form of an English template: `{name}` holds any text (digits for a
 * count, one of `words` where the backend puts one of a few words of its
 * own there), the rest is fixed.
 */
function formOf(template: string, say: Record<string, Say> = {}, words: Record<string, string[]> = {}): Form {
  const names: string[] = [];
  let source = "^";
  let last = 0;
  for (const m of template.matchAll(/\{(\w+)\}/g)) {
    source += escaped(template.slice(last, m.index));
    names.push(m[1]);
    source += words[m[1]] ? `(${words[m[1]].map(escaped).join("|")})` : COUNTS.has(m[1]) ? "(\\d+)" : "(.+?)";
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
// A word said in a context of its own ("not" of a store found is not any "not").
const wordIn = (context: string): Say => (v) => translateIn(v, context);
// A backend sentence inside another (a failure's why): said by its own entry or form.
const sentence: Say = (v) => {
  const entry = translate(v);
  return entry !== v ? entry : byForm(v, PARTS) ?? byForm(v) ?? byForm(v, KIND_FORMS) ?? v;
};

// What the store holds, as the start counts it: "3 projects", "1 memory".
const counted: Say = (v) => {
  const m = /^(\d+) (projects?|memory|memories)$/.exec(v);
  // English says one thing for 1 alone; French picks its own by its rule.
  return m ? translateCount(`{n} ${m[2]}`, m[1], { n: m[1] }) : v;
};
// "2 projects and 7 memories".
const held: Say = (v) => {
  const m = /^(\d+ projects?) and (\d+ (?:memory|memories))$/.exec(v);
  return m ? translate("{projects} and {memories}", { projects: counted(m[1]), memories: counted(m[2]) }) : v;
};
// A copy named with what it holds: "/d/backups/zelvador-2025-05-30.db (2 projects and 7 memories)".
const copyHeld: Say = (v) => {
  const m = /^(.*) \((\d+ projects? and \d+ (?:memory|memories))\)$/s.exec(v);
  return m ? `${m[1]} (${held(m[2])})` : v;
};
// Rows named by a count and their first few names: `1 project, "Castle", and 2 memories, "a", "b"`, or "nothing".
const ROWS_PART = String.raw`(\d+ (?:projects?|memory|memories))((?:, ".*?")*)(, …)?`;
const rows: Say = (v) => {
  if (v === "nothing") return translateIn(v, "store rows");
  const m = new RegExp(`^${ROWS_PART}(?:, and ${ROWS_PART})?$`, "s").exec(v);
  if (!m) return v;
  const part = (count: string, names = "", more = "") =>
    counted(count) + names.replace(/, "(.*?)"(?=, "|$)/gs, ", « $1 »") + more;
  const first = part(m[1], m[2], m[3]);
  return m[4] ? translate("{first} and {second}", { first, second: part(m[4], m[5], m[6]) }) : first;
};
// A count of memories with what follows it in a store's summary: the newest
// rows its last session held, or those the store found lacks.
const memoriesAndMore: Say = (v) => {
  const m = /^(\d+ (?:memory|memories))(.*)$/s.exec(v);
  if (!m) return v;
  const rest = m[2];
  const newestMemory = rest.lastIndexOf(', the newest memory "');
  const pieces = rest.startsWith(", without ") || newestMemory <= 0 ? [rest] : [rest.slice(0, newestMemory), rest.slice(newestMemory)];
  return counted(m[1]) + pieces.map((piece) => (piece ? byForm(piece, PARTS) ?? piece : "")).join("");
};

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
];

// The folders a full disk is named by, and how it is said.
const DISK_HOLDERS = ["the data folder", "the project folder", "the folder"];
const fullDisk = (holder: string) => `the disk that holds ${holder} {folder} is full: free some space on it and try again`;
const FULL_DISK_FORMS: Form[] = DISK_HOLDERS.flatMap((holder) =>
  ["file system error: ", "database error: "].map((kind) => formOf(kind + fullDisk(holder))));

// What the start says of the store it found, and why it did not open it.
const PUT_BACK = "to put it back, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again.";
// The backend's own words a few of them put in their sentence, each said in its context.
const STORE_WORDS: Record<string, [string, string[]]> = {
  state: ["store found", ["not", "an older state of"]],
  gone: ["store found", ["is missing", "has zero bytes"]],
  hold: ["backups", ["holds", "hold"]],
  how: ["by others", ["read and changed", "read", "changed"]],
};
const STORE_SAY: Record<string, Say> = {
  ...Object.fromEntries(Object.entries(STORE_WORDS).map(([name, [context]]) => [name, wordIn(context)])),
  held, lacks: rows, own: rows, copy: copyHeld, projects: counted, nowProjects: counted, memories: memoriesAndMore,
  nowMemories: memoriesAndMore, error: sentence, mismatch: sentence,
};
const storeForm = (template: string) =>
  formOf(template, STORE_SAY, Object.fromEntries(Object.entries(STORE_WORDS).map(([name, [, words]]) => [name, words])));
const STORE_FORMS: Form[] = [
  storeForm("the data folder's database {store} and your backups in {folder} are two lines of one store, each holding what the other does not: the store holds {own} that no backup holds, and lacks {lacks} that the newest backup, {copy}, holds. Quorvane took the store as it is, and keeps {kept} until you remove it. To go on with that backup's line instead, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again."),
  storeForm("the data folder's database {store} holds less than Quorvane's last session left in it, as a store put back from an older backup does: that session ended with {projects} and {memories}; it holds {nowProjects} and {nowMemories}. Quorvane took it as it is and took nothing away: what it lacks may still be in a newer backup in {folder} or in a copy of your own."),
  ...["and lacks {lacks} that the newest backup holds", "and lacks nothing that the newest backup holds"].map((lacking) => storeForm(
    `database error: the data folder's database {store} is {state} the store your backups were made from: it holds {held}, ${lacking}; {count} of your backups {hold} projects or memories it does not, and every backup is kept as it is until you choose. The newest backup of yours is {copy}: ${PUT_BACK} To keep {store} as it is instead, move the folder {folder} elsewhere first.`)),
  storeForm(`database error: the data folder's database {store} {gone}, while kept backups hold projects. The newest whole backup of it that holds projects is {copy}: ${PUT_BACK} To start with no data instead, move the folder {folder} elsewhere first.`),
  storeForm(`database error: {error}. The newest whole backup of it is {copy}: ${PUT_BACK}`),
  storeForm("database error: {error}. No whole backup of it is kept in {folder}."),
  storeForm("database error: {file} belongs to {owner}, not to you ({me}): Quorvane does not take another user's database for yours, and has written nothing into it. If it is yours, make it yours alone (sudo chown {name} {file} and chmod 600 {file}); if not, move it out of the data folder. Then start Quorvane again."),
  storeForm("database error: {file} may be {how} by other users than you ({me}): it holds your projects and prompts, for you alone, and Quorvane has written nothing into it. Make it yours alone (chmod 600 {file}), then start Quorvane again."),
  storeForm("database error: the write-ahead log {log} found beside the store is played only once the store and the log are copied aside together, so that the store as it was can be put back, and that copy could not be made: {error}"),
  storeForm("database error: the write-ahead log found beside the store made it {mismatch} once played, and the store as it was could not be put back from {aside}: {error}. To put it back by hand, close Quorvane, copy {copy} over {store}, delete zelvador.db-wal and zelvador.db-shm beside it, then start Quorvane again."),
  formOf("database error: migration step {n} left rows without their parent"),
];

// A project's files as Quorvane reads and writes them, and what it refuses.
const denied = (why: string) => formOf(`access to this path is not allowed: {path} (${why})`);
const FILE_FORMS: Form[] = [
  formOf("invalid ignore pattern: {pattern}"),
  ...["unresolvable link", "on another mount", "protected file", "agents cannot modify it", "excluded by ignore rules",
    "longer than the system's limit of {bytes} bytes for a path"].map(denied),
  formOf("{path} is not a regular file"),
  formOf("{path} is not a file"),
  formOf("{path} is too large to read (over {size} KB)"),
  formOf("{path} is too large to read ({size} KB)"),
  formOf("{path} is a binary file"),
  formOf("{path} is not staged"),
  formOf("{folder} belongs to another user: Quorvane reads and writes nothing in it"),
  formOf("{folder} is not the folder registered for the project: another folder stands at its path"),
  formOf("{link} is a link: Quorvane writes into a project only through its own folders, so it wrote nothing through it"),
  formOf("The model was not copied into the project: {why}.", { why: sentence }),
  formOf("The animation was not copied into the project: {why}.", { why: sentence }),
  // A memory export.
  formOf("export destination must end with .json"),
  formOf("export destination {destination} is inside Quorvane's own data; choose another folder"),
  formOf("cannot write {destination}: {why}", { why: sentence }),
];

// Applying and undoing a change set.
const CHANGE_FORMS: Form[] = [
  formOf("This change was applied in {there}, not in {here} where the project is now, so nothing was undone; open {there} to undo it there"),
  formOf("{path} changed on disk after this proposal was generated. Reject it and ask the agent again."),
  formOf("These files were edited after Quorvane applied the change: {paths}. Undoing will overwrite those edits."),
  formOf("could not be put back: {error}", { error: sentence }),
  formOf("only proposed ChangeSets can be applied (this one is {status})", { status: word }),
  formOf("Applying failed and the project was restored: {error}", { error: sentence }),
  formOf("Applying failed ({error}) and restoring also failed ({again}). Snapshot {id} keeps the original files.", { error: sentence, again: sentence }),
  formOf("this ChangeSet is already {status}", { status: word }),
  formOf("not found: snapshot for ChangeSet {id}"),
  formOf("not found: snapshot {id}"),
];

// Place backups: taking one, restoring one, and Studio's part in both.
const PLACE_BACKUP_FORMS: Form[] = [
  formOf("The backup is incomplete ({got} of {total} bytes)."),
  formOf("The backup's {name} file was changed or damaged."),
  formOf("The place is too large to back up ({size} MB; the limit is {limit} MB)."),
  formOf("Studio announced {n} pieces; a backup has at most {max}."),
  formOf("file system error: {path}: {error}"),
  formOf("Roblox Studio did not answer within {seconds} seconds. It may be busy, paused in a dialog, or disconnected; check get_studio_state."),
  formOf("The Quorvane plugin in Studio is too old for this (version {version} needed). Restart Roblox Studio: Quorvane has already updated it."),
  // The plugin's answers.
  formOf("Could not back up {name}: {error}"),
  formOf("Piece {part} of {chunks} received."),
  formOf("The backup of {name} could not be read: {error}"),
  formOf("Place restored ({count} {parts}). Ctrl+Z in Studio undoes it.", { parts: wordIn("restored") }),
];

// A failure of the file system or the database in the engine's own words:
// only its kind is ours. Tried after every form, and no sentence of ours.
const KIND_FORMS: Form[] = [formOf("file system error: {error}"), formOf("database error: {error}")];

// Parts the sentences above are made of, said only inside them.
const PARTS: Form[] = mostSpecificFirst([
  ...DISK_HOLDERS.map((holder) => formOf(fullDisk(holder))),
  formOf("Quorvane could not note in its data folder where the export is written: {why}", { why: sentence }),
  formOf(", the newest project \"{name}\""),
  formOf(", the newest memory \"{name}\""),
  formOf(", without the project \"{name}\""),
  formOf(", without the memory \"{name}\""),
  formOf(", without the project \"{name}\" or the memory \"{memory}\""),
  // How a write-ahead log played left the store.
  formOf("older than it was (of its start {n}, where it was of its start {count})"),
  formOf("a store that does not open ({error})", { error: sentence }),
]);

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

const FORMS = mostSpecificFirst([
  ...FOLDER_FORMS, ...FULL_DISK_FORMS, ...STORE_FORMS, ...FILE_FORMS, ...CHANGE_FORMS, ...PLACE_BACKUP_FORMS, ...HEALTH_FORMS,
  ...DOCTOR_FORMS,
]);
// A history note is said only where the history shows it: its forms are loose.
const HISTORY = mostSpecificFirst(UI_HISTORY_FORMS);

/** The templates the French dictionary holds for the backend's sentences read by their forms. */
export const BACKEND_TABLED_TEXTS = [...FORMS, ...HISTORY, ...PARTS, ...KIND_FORMS].map((f) => f.template)
  .concat("the project manifest has an invalid id", "{first} and {second}");

/** The backend's own words in the sentences above, each with the context the dictionary says it in. */
export const BACKEND_QUALIFIED_TEXTS = [
  ...Object.values(STORE_WORDS).flatMap(([context, words]) => words.map((w) => `${w}|${context}`)),
  "nothing|store rows", "part|restored", "parts|restored",
];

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
  FORMS.find((f) => f.pattern.test(message))?.template ?? null;

/** The template of the part of a sentence a piece is said by; null when none fits (for the tests of the table). */
export const backendPartOf = (piece: string): string | null =>
  PARTS.find((f) => f.pattern.test(piece))?.template ?? null;

/** A backend sentence in the page's language: its dictionary entry, else its form's, else as it came. */
export function saidFromBackend(message: string): string {
  // An English page shows the backend's words as they came.
  if (activeLanguage === "en") return message;
  const entry = translate(message);
  if (entry !== message) return entry;
  return byForm(message) ?? byForm(message, KIND_FORMS) ?? message;
}

/** What a step of a UI Design session noted, in the page's language; a note of the AI's own as it came. */
export function historyNoteText(note: string): string {
  const entry = translate(note);
  if (entry !== note) return entry;
  return byForm(note, HISTORY) ?? note;
}
