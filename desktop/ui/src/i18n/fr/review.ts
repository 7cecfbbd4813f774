// The Review tab: change sets, their diffs and decisions, snapshots and the
// project's history.
export const review: Record<string, string> = {
  // tab
  Review: "Revue",
  "Review & history": "Revue et historique",
  "Go to": "Aller à",
  // header and list
  "ChangeSets & snapshots": "Lots de modifications et instantanés",
  "{n} ChangeSet(s)": "{n} lot(s) de modifications",
  "{n} ChangeSet": "{n} lot de modifications",
  "{n} active snapshot(s)": "{n} instantané(s) actif(s)",
  "{n} active snapshot": "{n} instantané actif",
  "Applied ChangeSet ({n} file). Snapshot saved for undo.":
    "Lot de modifications appliqué ({n} fichier). Instantané enregistré pour pouvoir le défaire.",
  "Rolled back {n} ChangeSet.": "{n} lot de modifications défait.",
  "Applying {n} GUI change to Roblox Studio (parents verified at write time).":
    "Application de {n} modification d'interface dans Roblox Studio (parents vérifiés à l'écriture).",
  "Applied to Roblox Studio ✓ {n} GUI change.": "Appliqué dans Roblox Studio ✓ {n} modification d'interface.",
  "Studio GUI change reverted ✓ {n} change.": "Modification d'interface Studio défaite ✓ {n} modification.",
  "Clear history": "Effacer l'historique",
  "No ChangeSets yet": "Aucun lot de modifications pour l'instant",
  "Proposals from the agent appear here, whether applied or not.":
    "Les propositions de l'agent apparaissent ici, appliquées ou non.",
  proposed: "proposé",
  applied: "appliqué",
  rejected: "refusé",
  reverted: "défait",
  failed: "échoué",
  "Roblox Studio": "Roblox Studio",
  "Roblox GUI": "Interface Roblox",
  "Rollback to before": "Revenir à avant",
  "Restore the files as they were before this change (also undoes later changes)":
    "Remettre les fichiers comme avant cette modification (défait aussi les modifications suivantes)",
  // features
  Features: "Fonctionnalités",
  "Class {n}": "Classe {n}",
  "{n} script": "{n} script",
  "{n} scripts": "{n} scripts",
  "Undo available": "Peut être défait",
  "Applied in {folder}. Open that folder to undo it there.": "Appliqué dans {folder}. Ouvre ce dossier pour l'y défaire.",
  "Open that folder": "Ouvrir ce dossier",
  "Undo unavailable": "Ne peut plus être défait",
  "Memories created:": "Mémoires créées :",
  "Blueprint updated:": "Blueprint mis à jour :",
  no: "non",
  // card
  ChangeSet: "Lot de modifications",
  Undo: "Défaire",
  New: "Nouveau",
  Modified: "Modifié",
  Deleted: "Supprimé",
  "No textual difference (empty file).": "Aucune différence de texte (fichier vide).",
  "I understand this deletes {n} file (recoverable with Undo).":
    "Je comprends que cela supprime {n} fichier (récupérable avec Défaire).",
  "I understand this deletes {n} files (recoverable with Undo).":
    "Je comprends que cela supprime {n} fichiers (récupérables avec Défaire).",
  "Review the errors above before applying.": "Vérifie les erreurs ci-dessus avant d'appliquer.",
  Reject: "Refuser",
  "Approve & Apply": "Approuver et appliquer",
  "Applied {date}. A snapshot of the previous files was saved.":
    "Appliqué le {date}. Un instantané des fichiers précédents a été enregistré.",
  "Applied in Roblox Studio {date}.": "Appliqué dans Roblox Studio le {date}.",
  "Reverted {date}.": "Défait le {date}.",
  "Rejected. Nothing was written.": "Refusé. Rien n'a été écrit.",
  // actions and log lines
  "Could not load history: {error}": "Impossible de charger l'historique : {error}",
  "Applied ChangeSet ({n} file(s)). Snapshot saved for undo.":
    "Lot de modifications appliqué ({n} fichier(s)). Instantané enregistré pour pouvoir le défaire.",
  "{n} memory suggestion(s) — review them in the chat.": "{n} suggestions de mémoire — relis-les dans la discussion.",
  "{n} memory suggestion — review it in the chat.": "{n} suggestion de mémoire — relis-la dans la discussion.",
  "Memory suggestions unavailable: {error}": "Suggestions de mémoire indisponibles : {error}",
  "Apply failed: {error}": "Échec de l'application : {error}",
  "ChangeSet rejected. Nothing was written.": "Lot de modifications refusé. Rien n'a été écrit.",
  "Reject failed: {error}": "Échec du refus : {error}",
  "{label} anyway?": "{label} quand même ?",
  "{label} anyway": "{label} quand même",
  "Undid last change: {summary}": "Dernière modification défaite : {summary}",
  "Undo failed: {error}": "Impossible de défaire : {error}",
  Rollback: "Revenir en arrière",
  "Restore the project to its state before this change? Every change applied after it is undone as well.":
    "Remettre le projet dans son état d'avant cette modification ? Toutes les modifications appliquées après sont défaites aussi.",
  "Rolled back {n} ChangeSet(s).": "{n} lot(s) de modifications défait(s).",
  "Rollback failed: {error}": "Échec du retour en arrière : {error}",
  "Delete this project's prompts, plans, ChangeSets and snapshots from Quorvane? Project files are not changed, but applied changes can no longer be undone.":
    "Supprimer de Quorvane les consignes, plans, lots de modifications et instantanés de ce projet ? Les fichiers du projet ne changent pas, mais les modifications appliquées ne pourront plus être défaites.",
  "Project history cleared.": "Historique du projet effacé.",
  // messages of the change-set commands
  "This ChangeSet deletes files. Confirm the deletions explicitly before applying.":
    "Ce lot de modifications supprime des fichiers. Confirme explicitement les suppressions avant d'appliquer.",
  "not found: no applied change to undo": "introuvable : aucune modification appliquée à défaire",
  "this snapshot has already been restored": "cet instantané a déjà été restauré",
  "this ChangeSet targets Roblox Studio; use Apply to Studio":
    "ce lot de modifications vise Roblox Studio ; utilise Appliquer dans Studio",
  "this ChangeSet targets the Roblox GUI; use Apply UI to Studio":
    "ce lot de modifications vise l'interface Roblox ; utilise Appliquer l'interface dans Studio",
  // Studio change sets
  "Apply to Studio": "Appliquer dans Studio",
  "Undo in Studio": "Défaire dans Studio",
  "1 file": "1 fichier",
  "{n} scripts changed in Roblox Studio": "{n} scripts modifiés dans Roblox Studio",
  "{n} script changed in Roblox Studio": "{n} script modifié dans Roblox Studio",
  "Integrated result of {tasks} task(s): {files} file(s), {scripts} Studio script(s), {gui} GUI change(s)": "Résultat intégré de {tasks} tâche(s) : {files} fichier(s), {scripts} script(s) Studio, {gui} modification(s) d'interface",
  " · protected features affected: {list}": " · fonctionnalités protégées touchées : {list}",
  "project files": "fichiers du projet",
  "Roblox Studio scripts": "scripts Roblox Studio",
};
