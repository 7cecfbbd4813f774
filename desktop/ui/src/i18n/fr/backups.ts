// The place backups of the Studio panel and the project's Roblox API key.
export const backups: Record<string, string> = {
  // place backups
  "Place backups": "Sauvegardes de la place",
  "{count}, latest {when}": "{count}, la dernière le {when}",
  "none yet": "aucune pour l'instant",
  "last one failed": "la dernière a échoué",
  "Manage": "Gérer",
  "Before an AI changes your game in Studio, Quorvane copies its objects, scripts and terrain here (at most every 10 minutes). The last 10 are kept on this computer.":
    "Avant qu'une IA modifie ton jeu dans Studio, Quorvane copie ici ses objets, ses scripts et son terrain (au plus toutes les 10 minutes). Les 10 dernières copies restent sur cet ordinateur.",
  "No backup yet: one is taken the first time an AI changes the place.":
    "Pas encore de sauvegarde : une copie est faite la première fois qu'une IA modifie la place.",
  "before an AI change": "avant une modification par une IA",
  "by you": "par toi",
  "before a restore": "avant une restauration",
  "Restore": "Restaurer",
  "Restoring…": "Restauration…",
  "Restore this backup": "Restaurer cette sauvegarde",
  "Put the place back as it was on {when}? Objects and scripts changed since then are replaced. Your place as it is now is backed up first, and Ctrl+Z in Studio undoes the restore.":
    "Remettre la place telle qu'elle était le {when} ? Les objets et scripts modifiés depuis sont remplacés. Ta place telle qu'elle est maintenant est d'abord sauvegardée, et Ctrl+Z dans Studio annule la restauration.",
  "Open folder": "Ouvrir le dossier",
  "Back up now": "Sauvegarder maintenant",
  "Backing up…": "Sauvegarde…",
  "Place backed up.": "Place sauvegardée.",
  // Roblox API key
  "Roblox API key": "Clé API Roblox",
  "linked ({name})": "liée ({name})",
  "linked": "liée",
  "not linked": "non liée",
  "Change": "Changer",
  "Link an API key": "Lier une clé API",
  "Unlink": "Délier",
  "No API key is linked to your project": "Aucune clé API n'est liée à ton projet",
  "To create your shop (developer products, game passes), the AI needs a Roblox API key linked to this project.":
    "Pour créer ta boutique (produits développeur, passes de jeu), l'IA a besoin d'une clé API Roblox liée à ce projet.",
  "A Roblox API key lets your AIs create what Studio cannot, such as your shop's developer products and game passes.":
    "Une clé API Roblox permet à tes IA de créer ce que Studio ne peut pas faire, comme les produits développeur et les passes de jeu de ta boutique.",
  "On the page that opens: Create API Key, add your experience, then copy the key and paste it below.":
    "Sur la page qui s'ouvre : clique sur « Créer une clé API » (« Create API Key » si la page est en anglais), ajoute ton expérience, puis copie la clé et colle-la ci-dessous.",
  "API key": "Clé API",
  "Paste your API key here": "Colle ta clé API ici",
  "Later": "Plus tard",
  "Link the API key": "Lier la clé API",
  "Checking the key…": "Vérification de la clé…",
  "Roblox API key linked": "Clé API Roblox liée",
  "Key: {name}": "Clé : {name}",
  "Your AIs can now create your shop's products.": "Tes IA peuvent maintenant créer les produits de ta boutique.",
};
