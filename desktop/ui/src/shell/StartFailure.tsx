// What the page shows when Quorvane could not open its data: the start's
// error, which names the kept copy that puts the store back and how.
import { useEffect } from "react";
import { sayByForm, translate, translateCount, type SaidForm } from "../i18n";
import { announce } from "../lib/announce";

// What a start finds of a store gone beside copies of its projects.
const GONE = ["is missing", "has zero bytes"];

const FORMS: SaidForm[] = [
  ...GONE.map((found): SaidForm => [
    new RegExp(
      `^database error: the data folder's database (.+) ${found}, while kept backups hold projects\\. The newest whole backup of it that holds projects is (.+): to put it back, close Quorvane, copy that file over \\1, delete zelvador\\.db-wal and zelvador\\.db-shm beside it if they are there, then start Quorvane again\\. To start with no data instead, move the folder (.+) elsewhere first\\.$`,
      "s",
    ),
    `database error: the data folder's database {store} ${found}, while kept backups hold projects. The newest whole backup of it that holds projects is {copy}: to put it back, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To start with no data instead, move the folder {folder} elsewhere first.`,
    ["store", "copy", "folder"],
  ]),
  [
    /^database error: (.*?)\. The newest whole backup of it is (.+): to put it back, close Quorvane, copy that file over (.+), delete zelvador\.db-wal and zelvador\.db-shm beside it if they are there, then start Quorvane again\.$/s,
    "database error: {error}. The newest whole backup of it is {copy}: to put it back, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again.",
    ["error", "copy", "store"],
  ],
  [
    /^database error: (.*?)\. No whole backup of it is kept in (.+)\.$/s,
    "database error: {error}. No whole backup of it is kept in {folder}.",
    ["error", "folder"],
  ],
];

// What a store found in place of the one the backups were made from holds,
// and how it is not that store.
const HELD = String.raw`(\d+ projects? and \d+ (?:memory|memories))`;
const NOT_KNOWN = ["is not", "is an older state of"].map((found): SaidForm => {
  const said = (holds: string) =>
    `database error: the data folder's database {store} ${found} the store your backups were made from: it holds {held}, and {count} of your backups ${holds} projects or memories it does not; every backup is kept as it is until you choose. The newest backup of yours is {copy} ({copyHeld}): to put it back, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To keep {store} as it is instead, move the folder {folder} elsewhere first.`;
  return [
    new RegExp(
      `^database error: the data folder's database (.+) ${found} the store your backups were made from: it holds ${HELD}, and (\\d+) of your backups (?:holds|hold) projects or memories it does not; every backup is kept as it is until you choose\\. The newest backup of yours is (.+) \\(${HELD}\\): to put it back, close Quorvane, copy that file over \\1, delete zelvador\\.db-wal and zelvador\\.db-shm beside it if they are there, then start Quorvane again\\. To keep \\1 as it is instead, move the folder (.+) elsewhere first\\.$`,
      "s",
    ),
    said("hold"),
    ["store", "held", "count", "copy", "copyHeld", "folder"],
    ["count", said("holds")],
  ];
});

// A store that is not the user's alone.
const NOT_THE_USERS: SaidForm[] = [
  [
    /^database error: (.+) belongs to (.+), not to you \((.+)\): Quorvane does not take another user's database for yours, and has written nothing into it\. If it is yours, make it yours alone \(sudo chown (\S+) \1 and chmod 600 \1\); if not, move it out of the data folder\. Then start Quorvane again\.$/s,
    "database error: {file} belongs to {owner}, not to you ({me}): Quorvane does not take another user's database for yours, and has written nothing into it. If it is yours, make it yours alone (sudo chown {name} {file} and chmod 600 {file}); if not, move it out of the data folder. Then start Quorvane again.",
    ["file", "owner", "me", "name"],
  ],
  ...(["read and changed", "read", "changed"] as const).map((how): SaidForm => [
    new RegExp(
      `^database error: (.+) may be ${how} by other users than you \\((.+)\\): it holds your projects and prompts, for you alone, and Quorvane has written nothing into it\\. Make it yours alone \\(chmod 600 \\1\\), then start Quorvane again\\.$`,
      "s",
    ),
    `database error: {file} may be ${how} by other users than you ({me}): it holds your projects and prompts, for you alone, and Quorvane has written nothing into it. Make it yours alone (chmod 600 {file}), then start Quorvane again.`,
    ["file", "me"],
  ]),
  [
    /^database error: the write-ahead log (.+) found beside the store is played only once the store and the log are copied aside together, so that the store as it was can be put back, and that copy could not be made: (.*)$/s,
    "database error: the write-ahead log {log} found beside the store is played only once the store and the log are copied aside together, so that the store as it was can be put back, and that copy could not be made: {error}",
    ["log", "error"],
  ],
];

/** "2 projects and 7 memories" in the page's language. */
export function heldText(held: string): string {
  const m = /^(\d+) projects? and (\d+) (?:memory|memories)$/.exec(held);
  if (!m) return held;
  // English says one thing for 1 alone; the other language's rule picks its own.
  const count = (n: string, one: string, many: string) => {
    const text = Number(n) === 1 ? one : many;
    return translateCount(text, n, { n });
  };
  return translate("{projects} and {memories}", {
    projects: count(m[1], "{n} project", "{n} projects"),
    memories: count(m[2], "{n} memory", "{n} memories"),
  });
}

/** The start's error in the page's language (the engine's own words stay as they are). */
export function startFailureText(message: string): string {
  return (
    sayByForm(message, [...FORMS, ...NOT_KNOWN, ...NOT_THE_USERS], (name, v) =>
      name === "held" || name === "copyHeld" ? heldText(v) : v,
    ) ?? translate(message)
  );
}

export function StartFailure({ message }: { message: string }) {
  const text = startFailureText(message);
  const heading = translate("Quorvane could not open its data");
  useEffect(() => announce(`${heading}. ${text}`), [heading, text]);
  return (
    <main className="page start-failure">
      <div className="error-screen">
        <h1>{heading}</h1>
        <p className="start-failure-text">{text}</p>
      </div>
    </main>
  );
}
