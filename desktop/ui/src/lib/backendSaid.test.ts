// The backend's words about a project's folder, on a page loaded in French:
// what a view shows of a failure, and what opening a project shows of one.
import { describe, expect, it } from "vitest";
import { inFrench } from "../test/inFrench";

describe("the backend's words about a project's folder on a French page", () => {
  it.each([
    ["not found: project folder /games/castle (moved or deleted?)", "introuvable : le dossier du projet /games/castle (déplacé ou supprimé ?)"],
    ["not found: project folder /games/castle", "introuvable : le dossier du projet /games/castle"],
    ["not found: Quorvane manifest in /games/castle", "introuvable : le manifeste Quorvane dans /games/castle"],
    ["not found: folder /games/castle", "introuvable : le dossier /games/castle"],
    ["not found: project c1", "introuvable : le projet c1"],
    ["access to this path is not allowed: /games/castle (the project folder is a link)",
      "accès à ce chemin refusé : /games/castle (le dossier du projet est un lien)"],
    ["/games/castle is registered to project Castle", "/games/castle est enregistré pour le projet Castle"],
    ["the project manifest has an invalid id", "le manifeste du projet a un identifiant invalide"],
    // An entry of its own still wins over a form.
    ["not found: no applied change to undo", "introuvable : aucune modification appliquée à défaire"],
    // A sentence with neither stays as it came.
    ["not found: model.glb", "not found: model.glb"],
  ])("%s", async (english, french) => {
    const [{ errorText }, { openingErrorText }] = await inFrench(() =>
      Promise.all([import("./command"), import("../shell/folderConflict")]),
    );
    const failure = { kind: "not_found", message: english };
    expect([errorText(failure), openingErrorText(failure)]).toEqual([french, french]);
  });
});
