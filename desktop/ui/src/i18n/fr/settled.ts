// One settled French text for keys that the groups above translate
// differently, and the backend's messages and statuses that views show.
export const settled: Record<string, string> = {
  Dismiss: "Ignorer",
  "Working|feature": "Fonctionne",
  "This part of Quorvane is not available in this build yet.":
    "Cette partie de Quorvane n'est pas encore disponible dans cette version.",
  "The agent is already working on a task for this project.": "L'agent travaille déjà sur une tâche de ce projet.",
  "The Studio bridge is not running.": "Le pont Studio n'est pas lancé.",
  "The connection to Quorvane was lost. Restart Quorvane if this keeps happening.":
    "La connexion à Quorvane a été perdue. Redémarre Quorvane si cela se reproduit.",
  "This tab cannot reach Quorvane: open the address Quorvane printed when it started.":
    "Cet onglet ne peut pas joindre Quorvane : ouvre l'adresse que Quorvane a affichée à son démarrage.",
};
