// Short words shared by many views, and the notification centre, the problem
// report and the microphone menu.
export const shared: Record<string, string> = {
  Cancel: "Annuler",
  Close: "Fermer",
  Back: "Retour",
  Continue: "Continuer",
  Remove: "Retirer",
  Ready: "Prêt",
  Dismiss: "Fermer",
  Working: "En cours",
  Notifications: "Notifications",
  "{count} new notifications": "{count} nouvelles notifications",
  "{count} new notification": "{count} nouvelle notification",
  "Clear all": "Tout effacer",
  "Nothing yet. What Quorvane tells you will be kept here.": "Rien pour l'instant. Ce que Quorvane te signale sera gardé ici.",
  "{n} min ago": "il y a {n} min",
  "{n} h ago": "il y a {n} h",
  "Report a problem": "Signaler un problème",
  "What happened?": "Que s'est-il passé ?",
  "e.g. I accepted a model and nothing appeared in Studio. It happens every time since this morning.":
    "Par ex. : j'ai accepté un modèle et rien n'est apparu dans Studio. Ça arrive à chaque fois depuis ce matin.",
  "Quorvane adds a technical report: its version, its checks and its recent logs. Never your API keys, your game's code or your files.":
    "Quorvane ajoute un rapport technique : sa version, ses vérifications et ses journaux récents. Jamais tes clés d'API, le code de ton jeu ni tes fichiers.",
  "Create the report": "Créer le rapport",
  "Preparing…": "Préparation…",
  "The report is ready: its folder is open. Send this file to the Quorvane team, with a screenshot if you have one.":
    "Le rapport est prêt : son dossier est ouvert. Envoie ce fichier à l'équipe Quorvane, avec une capture d'écran si tu en as une.",
  Microphone: "Microphone",
  "Microphone {n}": "Microphone {n}",
  "Computer's default microphone": "Microphone par défaut de l'ordinateur",
  "Looking for microphones…": "Recherche des microphones…",
  "No microphone found. Plug one in: it shows up here.": "Aucun microphone trouvé. Branches-en un : il apparaîtra ici.",
  // A critique's rating, in the 3D Studio and in UI Design.
  "good|rating": "bon",
  "warning|rating": "à revoir",
  "poor|rating": "faible",
  "The offline demo gives a fixed example: it does not read your request.":
    "La démo hors ligne donne un exemple fixe : elle ne lit pas ta demande.",
};
