// What the page shows when Quorvane could not open its data: the start's
// error, which names the kept copy that puts the store back and how.
import { useEffect } from "react";
import { sayByForm, translate, type SaidForm } from "../i18n";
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

/** The start's error in the page's language (the engine's own words stay as they are). */
export function startFailureText(message: string): string {
  return sayByForm(message, FORMS) ?? translate(message);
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
