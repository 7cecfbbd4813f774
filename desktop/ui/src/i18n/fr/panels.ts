// The agent panel of the workspace, the folder chooser drawn in the page and
// the limits of the settings' number fields.
export const panels: Record<string, string> = {
  // agent panel
  "Loading the agent…": "Chargement de l'agent…",
  "{name} (not connected)": "{name} (non connecté)",
  Instructions: "Instructions",
  "What the agent should always keep in mind for this project": "Ce que l'agent doit toujours garder en tête pour ce projet",
  Permissions: "Permissions",
  "Create files": "Créer des fichiers",
  "Change files": "Modifier des fichiers",
  "Delete files": "Supprimer des fichiers",
  "Folders it may read (one per line)": "Dossiers qu'il peut lire (un par ligne)",
  "Folders it may change (one per line)": "Dossiers qu'il peut modifier (un par ligne)",
  "Save agent": "Enregistrer l'agent",
  "Saved.": "Enregistré.",
  "Roblox Studio bridge": "Pont Roblox Studio",
  "Not available": "Non disponible",
  // folder chooser
  "Up one folder": "Remonter d'un dossier",
  Up: "Remonter",
  Folders: "Dossiers",
  "No folders here.": "Aucun dossier ici.",
  "Only the first folders are shown.": "Seuls les premiers dossiers sont affichés.",
  "Show hidden folders": "Afficher les dossiers cachés",
  "Choose this folder": "Choisir ce dossier",
  "Choose this file": "Choisir ce fichier",
  "Folders and files": "Dossiers et fichiers",
  "No folder or matching file here.": "Aucun dossier ni fichier correspondant ici.",
  "Show hidden files and folders": "Afficher les fichiers et dossiers cachés",
  "Files shown: {kinds}": "Fichiers affichés : {kinds}",
  "Go to a folder": "Aller à un dossier",
  "Type or paste a folder": "Tape ou colle un dossier",
  Go: "Aller",
  // settings
  "A whole number from {min} to {max}.": "Un nombre entier de {min} à {max}.",
  "Path to the Blender program": "Chemin du programme Blender",
};
