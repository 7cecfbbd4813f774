// Dictation: the microphone button and the offer to install the local engine.
export const voice: Record<string, string> = {
  "Stop recording": "Arrêter l'enregistrement",
  "Transcribing…": "Transcription…",
  "Microphone access is disabled": "L'accès au microphone est désactivé",
  "Voice input: click to speak, click again to write. Right-click: choose the microphone.":
    "Saisie vocale : clique pour parler, clique à nouveau pour écrire. Clic droit : choisir le microphone.",
  "Voice input for {label}: click to speak, click again to write. Right-click: choose the microphone.":
    "Saisie vocale pour {label} : clique pour parler, clique à nouveau pour écrire. Clic droit : choisir le microphone.",
  "Voice input is disabled in Settings → General.": "La saisie vocale est désactivée dans Paramètres → Général.",
  "Microphone capture is not available in this environment.": "La capture du microphone n'est pas disponible dans cet environnement.",
  "Microphone access is disabled.": "L'accès au microphone est désactivé.",
  "Open system settings": "Ouvrir les paramètres du système",
  "No microphone was found.": "Aucun microphone n'a été trouvé.",
  "stops in {n}s": "arrêt dans {n} s",
  "Discard the recording": "Jeter l'enregistrement",
  "Voice: recording cancelled, nothing transcribed.": "Voix : enregistrement annulé, rien n'a été transcrit.",
  "Append the transcript to the current text, or replace it": "Ajouter la transcription au texte actuel, ou le remplacer",
  replace: "remplacer",
  "Voice replaced {n} word(s)": "La voix a remplacé {n} mot(s)",
  "Voice added {n} word(s)": "La voix a ajouté {n} mot(s)",
  "uploaded to {name}": "envoyé à {name}",
  "Replace instead": "Remplacer plutôt",
  "No audio was captured.": "Aucun son n'a été capté.",
  "Voice: {n} word(s) replaced the prompt": "Voix : {n} mot(s) ont remplacé la demande",
  "Voice: {n} word(s) appended": "Voix : {n} mot(s) ajoutés",
  "Voice: {n} word(s) inserted": "Voix : {n} mot(s) insérés",
  "audio uploaded for transcription": "audio envoyé pour la transcription",
  local: "local",
  "Voice: {message}": "Voix : {message}",
  "Install the local speech engine": "Installer le moteur vocal local",
  "This build of Quorvane cannot install the local speech engine: it carries no checksum to check the download against.":
    "Cette version de Quorvane ne peut pas installer le moteur vocal local : elle ne contient aucune somme de contrôle pour vérifier le téléchargement.",
  "Dictation then runs on this computer with Whisper: free, offline, your voice never leaves your PC.":
    "La dictée fonctionne alors sur cet ordinateur avec Whisper : gratuite, hors ligne, ta voix ne quitte jamais ton PC.",
  "Download: {size}": "Téléchargement : {size}",
  "offline demo: a sample sentence, not what you said": "démo hors ligne : une phrase d'exemple, pas ce que tu as dit",
};
