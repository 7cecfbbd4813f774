// The application shell: home page, projects and their creation, the
// introduction, the update screen, the error screens and the frame's banners.
export const shell: Record<string, string> = {
  // home page
  "AI providers": "Fournisseurs d'IA",
  "{n} provider connected": "{n} fournisseur connecté",
  "{n} providers connected": "{n} fournisseurs connectés",
  "No AI provider connected": "Aucun fournisseur d'IA connecté",
  "The offline demo proposes a fixed sample module, whatever you ask, and sends nothing anywhere. Connect a provider to have an AI work on your game.":
    "La démo hors ligne propose un module d'exemple fixe, quoi que tu demandes, et n'envoie rien nulle part. Connecte un fournisseur pour qu'une IA travaille sur ton jeu.",
  "Your own account or API key. Nothing leaves this machine but the task you send.":
    "Ton propre compte ou ta clé d'API. Rien ne quitte cet ordinateur, sauf la tâche que tu envoies.",
  "Connect your Claude or ChatGPT account, or an API key, to prompt an agent. Nothing is billed by Quorvane.":
    "Connecte ton compte Claude ou ChatGPT, ou une clé d'API, pour donner des consignes à un agent. Quorvane ne facture rien.",
  "Ready on this computer: choose one below to let Quorvane's agents work with your own account, or try the offline demo first. Nothing is billed by Quorvane.":
    "Prêt sur cet ordinateur : choisis-en un ci-dessous pour que les agents de Quorvane travaillent avec ton propre compte, ou essaie d'abord la démo hors ligne. Quorvane ne facture rien.",
  "Try the offline demo": "Essayer la démo hors ligne",
  "New agents use {name} now.": "Les nouveaux agents utilisent désormais {name}.",
  Manage: "Gérer",
  "Connect a provider": "Connecter un fournisseur",
  "Build your next game.": "Crée ton prochain jeu.",
  "Describe it in a sentence. Quorvane works out the loop, the systems and the first thing worth building — on this computer, with you approving every change.":
    "Décris-le en une phrase. Quorvane en déduit la boucle de jeu, les systèmes et la première chose à construire — sur cet ordinateur, et tu valides chaque modification.",
  "Describe your game idea…": "Décris ton idée de jeu…",
  "Create game plan": "Créer le plan de jeu",
  "Create Project": "Créer un projet",
  "Link an existing Roblox project": "Lier un projet Roblox existant",
  Projects: "Projets",
  "{n} project on this machine": "{n} projet sur cet ordinateur",
  "{n} projects on this machine": "{n} projets sur cet ordinateur",
  "Describe a new game idea…": "Décris une nouvelle idée de jeu…",
  "Filter projects…": "Filtrer les projets…",
  "Link existing": "Lier un projet existant",
  "New project": "Nouveau projet",
  "No project matches “{filter}”.": "Aucun projet ne correspond à « {filter} ».",
  "files only": "fichiers seulement",
  "folder missing": "dossier introuvable",
  "Remove {name} from Quorvane": "Retirer {name} de Quorvane",
  "folder replaced": "dossier remplacé",
  "folder not readable": "dossier illisible",
  "folder now holds {other}": "le dossier contient maintenant {other}",
  "kept aside: {folder} now holds {other}": "mis de côté : {folder} contient maintenant {other}",
  "kept aside, without a folder": "mis de côté, sans dossier",
  "{folder} is no longer the folder of {name}: something else stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {name}'s again":
    "{folder} n'est plus le dossier de {name} : autre chose se trouve à son emplacement, donc Quorvane n'y lit et n'y écrit rien ; choisir de nouveau le dossier, ce qui vérifie son manifeste et son propriétaire, en refait le dossier de {name}",
  "{folder} belongs to another user: choose a folder of your own":
    "{folder} appartient à un autre utilisateur : choisis un dossier à toi",
  "{folder} changed while Quorvane was opening it: nothing was registered; choose the folder again":
    "{folder} a changé pendant que Quorvane l'ouvrait : rien n'a été enregistré ; choisis de nouveau le dossier",
  "{folder} is no longer the folder of {name}: a folder of another user stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again":
    "{folder} n'est plus le dossier de {name} : un dossier d'un autre utilisateur se trouve à son emplacement, donc Quorvane n'y lit et n'y écrit rien ; choisir de nouveau le dossier, ce qui vérifie son manifeste et son propriétaire, en refait le dossier de {again}",
  "{folder} is no longer the folder of {name}: a link stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again":
    "{folder} n'est plus le dossier de {name} : un lien se trouve à son emplacement, donc Quorvane n'y lit et n'y écrit rien ; choisir de nouveau le dossier, ce qui vérifie son manifeste et son propriétaire, en refait le dossier de {again}",
  "{folder} is no longer the folder of {name}: another folder stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again":
    "{folder} n'est plus le dossier de {name} : un autre dossier se trouve à son emplacement, donc Quorvane n'y lit et n'y écrit rien ; choisir de nouveau le dossier, ce qui vérifie son manifeste et son propriétaire, en refait le dossier de {again}",
  "{folder} is no longer the folder of {name}: something that is not a folder stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again":
    "{folder} n'est plus le dossier de {name} : quelque chose qui n'est pas un dossier se trouve à son emplacement, donc Quorvane n'y lit et n'y écrit rien ; choisir de nouveau le dossier, ce qui vérifie son manifeste et son propriétaire, en refait le dossier de {again}",
  "{folder} is no longer the folder of {name}: Quorvane keeps no record of which folder it was, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {again}'s again":
    "{folder} n'est plus le dossier de {name} : Quorvane n'a gardé aucune trace du dossier que c'était, donc Quorvane n'y lit et n'y écrit rien ; choisir de nouveau le dossier, ce qui vérifie son manifeste et son propriétaire, en refait le dossier de {again}",
  "Remove project": "Retirer le projet",
  "from Quorvane?": "de Quorvane ?",
  "Its local Quorvane history (ChangeSets and snapshots) is deleted. The project files on disk are not touched.":
    "Son historique local dans Quorvane (lots de modifications et instantanés) est supprimé. Les fichiers du projet sur le disque ne sont pas touchés.",
  "Link an existing project folder": "Lier un dossier de projet existant",
  "Choose Roblox Studio's plugins folder (Plugins, under drive_c/users/…/AppData/Local/Roblox in the Wine prefix Studio runs in)":
    "Choisis le dossier des plugins de Roblox Studio (Plugins, sous drive_c/users/…/AppData/Local/Roblox dans le préfixe Wine où tourne Studio)",
  Settings: "Paramètres",
  Home: "Accueil",
  "Starting Quorvane": "Démarrage de Quorvane",

  // times and sizes
  "just now": "à l'instant",
  "{n}s ago": "il y a {n} s",
  "{n}m ago": "il y a {n} min",
  "{n}h ago": "il y a {n} h",
  "{n}d ago": "il y a {n} j",
  "{n} B": "{n} o",
  "{n} KB": "{n} Ko",
  "{n} MB": "{n} Mo",
  "{n} asset": "{n} ressource",
  "{n} assets": "{n} ressources",

  // project switcher
  "Switch project": "Changer de projet",
  "No other project on this machine.": "Aucun autre projet sur cet ordinateur.",
  "opening…": "ouverture…",
  "New project…": "Nouveau projet…",
  "All projects": "Tous les projets",

  // recovery banner
  "Quorvane closed unexpectedly last time.": "Quorvane s'est fermé de façon inattendue la dernière fois.",
  "Your AI windows were reopened on their conversations.": "Tes fenêtres d'IA ont été rouvertes sur leurs conversations.",
  "Your unsent prompt was kept.": "Ton message non envoyé a été conservé.",
  "Changes are waiting for your review.": "Des modifications attendent ta relecture.",
  "Some work was interrupted (below).": "Un travail a été interrompu (ci-dessous).",
  "Nothing was lost.": "Rien n'a été perdu.",
  // the backend's labels of interrupted work, masculine to agree with the two endings below
  "An agent task was running": "Un travail d'agent était en cours",
  "A 3D job was running": "Un travail 3D était en cours",
  "A playtest was in progress": "Un test de jeu était en cours",
  " — you can run it again": " — tu peux le relancer",
  " — it has no result": " — il n'a pas de résultat",
  "Go back to it": "Y revenir",
  "Discard drafts": "Jeter les brouillons",

  // Studio banner
  "an unsaved experience": "une expérience non enregistrée",
  "Use letters or numbers in the title.": "Utilise des lettres ou des chiffres dans le titre.",
  "Roblox Studio is open, but Quorvane cannot see your experience yet.":
    "Roblox Studio est ouvert, mais Quorvane ne voit pas encore ton expérience.",
  "The Quorvane plugin is not connected in Studio.": "Le plugin Quorvane n'est pas connecté dans Studio.",
  "Plugin installed. Restart Roblox Studio to load it.": "Plugin installé. Redémarre Roblox Studio pour le charger.",
  "Install the Studio plugin": "Installer le plugin Studio",
  "Roblox Studio has “{name}” open. It belongs to your project":
    "Roblox Studio a ouvert « {name} ». Il appartient à ton projet",
  "Open {name}": "Ouvrir {name}",
  // asked before what would end the running AI windows
  "Go to all projects": "Aller à tous les projets",
  "Switch the language": "Changer de langue",
  "This AI window is still running and would end:": "Cette fenêtre IA tourne encore et serait fermée :",
  "These AI windows are still running and would end:": "Ces fenêtres IA tournent encore et seraient fermées :",
  "Ending them stops what they are doing now.": "Les fermer arrête ce qu'elles font en ce moment.",
  "End and continue": "Fermer et continuer",
  "Keep them running": "Les laisser tourner",
  "Roblox Studio has “{name}” open. No Quorvane project is linked to it yet.":
    "Roblox Studio a ouvert « {name} ». Aucun projet Quorvane n'y est encore lié.",
  "Link it to {name}": "Le lier à {name}",
  "Create a project for it": "Créer un projet pour lui",
  "Link to an existing project": "Lier à un projet existant",
  "You have no Roblox project yet. Create one for this experience instead.":
    "Tu n'as pas encore de projet Roblox. Crées-en plutôt un pour cette expérience.",
  "Project title": "Titre du projet",
  Create: "Créer",
  "Not now": "Pas maintenant",
  // ... for a place whose project's folder is gone
  "Its folder is missing:": "Son dossier est introuvable :",
  "Find {name}'s folder": "Retrouver le dossier de {name}",
  "{folder} holds no Quorvane project, so it is not {name}'s folder.":
    "{folder} ne contient aucun projet Quorvane : ce n'est donc pas le dossier de {name}.",
  "{folder} holds {other}, not {name}.": "{folder} contient {other}, et non {name}.",

  // error screens
  "Quorvane could not open its data": "Quorvane n'a pas pu ouvrir ses données",
  "{projects} and {memories}":
    "{projects} et {memories}",
  "{n} projects":
    "{n} projets",
  "{n} projects|one":
    "{n} projet",
  "{n} memories":
    "{n} mémoires",
  "{n} project":
    "{n} projet",
  "{n} memory":
    "{n} mémoire",
  "{n} memories|one":
    "{n} mémoire",
  "As it started, Quorvane found that {what}":
    "Au démarrage, Quorvane a trouvé ceci : {what}",
  "Quorvane could not make today's backup of its data: {why}":
    "Quorvane n'a pas pu faire la sauvegarde du jour de ses données : {why}",
  "this screen": "cet écran",
  "the introduction": "l'introduction",
  "the Studio notice": "l'avis Studio",
  "Something went wrong in {what}.": "Un problème est survenu dans {what}.",
  "The rest of Quorvane is still running, and your work is saved. Reloading this screen usually clears it.":
    "Le reste de Quorvane fonctionne toujours et ton travail est enregistré. Recharger cet écran règle en général le problème.",
  "Reload this screen": "Recharger cet écran",
  "Copy details": "Copier les détails",
  // the backend's failures on a project's folder, read by their forms
  "not found: project folder {folder} (moved or deleted?)": "introuvable : le dossier du projet {folder} (déplacé ou supprimé ?)",
  "not found: project folder {folder}": "introuvable : le dossier du projet {folder}",
  "not found: Quorvane manifest in {folder}": "introuvable : le manifeste Quorvane dans {folder}",
  "not found: folder {folder}": "introuvable : le dossier {folder}",
  "not found: project {id}": "introuvable : le projet {id}",
  "access to this path is not allowed: {folder} (the project folder is a link)":
    "accès à ce chemin refusé : {folder} (le dossier du projet est un lien)",
  "{folder} is registered to project {name}": "{folder} est enregistré pour le projet {name}",
  "the project manifest has an invalid id": "le manifeste du projet a un identifiant invalide",
  "Technical details": "Détails techniques",

  // first run
  "Build games with your AI team.": "Crée des jeux avec ton équipe d'IA.",
  "Your AIs work live in Roblox Studio: they read your game, write its scripts, build 3D models and test it, on your computer.":
    "Tes IA travaillent en direct dans Roblox Studio : elles lisent ton jeu, écrivent ses scripts, créent des modèles 3D et le testent, sur ton ordinateur.",
  "Choose your AI.": "Choisis ton IA.",
  "Quorvane opens Claude Code, Codex or Gemini in your projects, signed in with your own Claude or ChatGPT account. One of them on this computer is enough.":
    "Quorvane ouvre Claude Code, Codex ou Gemini dans tes projets, connectés avec ton propre compte Claude ou ChatGPT. Un seul d'entre eux sur cet ordinateur suffit.",
  "Connect Roblox Studio.": "Connecte Roblox Studio.",
  "Quorvane talks to Studio through a local plugin on this computer. Nothing is sent anywhere else.":
    "Quorvane parle à Studio par un plugin local sur cet ordinateur. Rien n'est envoyé ailleurs.",
  "What do you want to build?": "Que veux-tu créer ?",
  "Start from an idea, or open a project you already have.": "Pars d'une idée, ou ouvre un projet que tu as déjà.",
  "Get started": "Commencer",
  "I already know Quorvane": "Je connais déjà Quorvane",
  "I installed it: check again": "Je l'ai installé : vérifier à nouveau",
  "Skip for now": "Passer pour l'instant",
  "No subscription? You can also": "Pas d'abonnement ? Tu peux aussi",
  "add another API key": "ajouter une autre clé d'API",
  "use an API key": "utiliser une clé d'API",
  "Plugin not installed": "Plugin non installé",
  "Install the plugin: one click, below.": "Installe le plugin : un clic, juste en dessous.",
  "Plugin installed": "Plugin installé",
  "Open Roblox Studio.": "Ouvre Roblox Studio.",
  "Roblox Studio is not connected yet": "Roblox Studio n'est pas encore connecté",
  "Waiting for Studio": "En attente de Studio",
  "Open a place in Studio.": "Ouvre une place dans Studio.",
  Connected: "Connecté",
  "Check again": "Vérifier à nouveau",
  "Install the plugin in Roblox Studio": "Installer le plugin dans Roblox Studio",
  "Installing…": "Installation…",
  "The plugin goes in Studio's plugins folder on this computer. Nothing needs downloading from a website.":
    "Le plugin va dans le dossier des plugins de Studio sur cet ordinateur. Rien à télécharger depuis un site web.",
  "The plugin goes in Studio's plugins folder on this computer. Rojo, the tool that builds it, is not on this computer yet: Quorvane downloads it first when it can, and otherwise writes the plugin without it.":
    "Le plugin va dans le dossier des plugins de Studio sur cet ordinateur. Rojo, l'outil qui le construit, n'est pas encore sur cet ordinateur : Quorvane le télécharge d'abord quand il le peut, et sinon écrit le plugin sans lui.",
  "Create a game": "Créer un jeu",
  "Open existing project": "Ouvrir un projet existant",
  "Your projects stay on this computer: the AI you choose reads the files it works on, and a 3D model you make is shared with the community only if you say so. Quorvane keeps a backup of your place before the AIs change it.":
    "Tes projets restent sur cet ordinateur : l'IA que tu choisis lit les fichiers sur lesquels elle travaille, et un modèle 3D que tu crées n'est partagé avec la communauté que si tu le dis. Quorvane garde une sauvegarde de ta place avant que les IA ne la modifient.",

  // new project page
  "What do you want to create?": "Que veux-tu créer ?",
  "Describe it the way you would to a friend. Quorvane works out the loop, the systems and the first thing to build.":
    "Décris-le comme tu le ferais à un ami. Quorvane en déduit la boucle de jeu, les systèmes et la première chose à construire.",
  "Genre (optional)": "Genre (facultatif)",
  Simulator: "Simulateur",
  Tycoon: "Tycoon",
  RPG: "RPG",
  Adventure: "Aventure",
  Obby: "Obby",
  Fighting: "Combat",
  Survival: "Survie",
  Horror: "Horreur",
  Strategy: "Stratégie",
  Engine: "Moteur",
  "Coming later": "Bientôt",
  "Start empty project": "Commencer un projet vide",
  Advanced: "Avancé",
  "Plays on": "Se joue sur",
  "Mobile and PC": "Mobile et PC",
  "PC only": "PC uniquement",
  "How much Quorvane decides": "Ce que Quorvane décide",
  Quick: "Rapide",
  Guided: "Guidé",
  "Quorvane decides everything and you edit the plan afterwards.": "Quorvane décide de tout et tu modifies le plan ensuite.",
  "Quorvane asks about the few choices that are expensive to change later.":
    "Quorvane te pose les quelques questions qui coûteraient cher à changer plus tard.",
  "Project name": "Nom du projet",
  Location: "Emplacement",
  "Browse…": "Parcourir…",
  "Untitled game": "Jeu sans titre",
  "One thing worth deciding": "Une chose à décider",
  "{n} things worth deciding": "{n} choses à décider",
  "These are the choices that are cheap now and expensive later. Everything else Quorvane decides, and you can change any of it afterwards.":
    "Ce sont les choix faciles maintenant et coûteux plus tard. Quorvane décide de tout le reste, et tu pourras tout changer ensuite.",
  "Skip — decide later": "Passer — décider plus tard",
  "Here is your game": "Voici ton jeu",
  "Quorvane read this from what you wrote. Change anything that is wrong.":
    "Voici ce que Quorvane a compris de ta description. Corrige ce qui ne va pas.",
  "Core fantasy": "Fantasme central",
  Target: "Cible",
  "Roblox mobile and PC": "Roblox mobile et PC",
  "Roblox PC": "Roblox PC",
  Style: "Style",
  Sessions: "Sessions",
  Money: "Monétisation",
  "Still open — Quorvane will not guess:": "Encore ouvert — Quorvane ne devinera pas :",
  "Looks good — build the plan": "C'est bon — construire le plan",
  "Edit the idea": "Modifier l'idée",
  "Building your plan": "Construction de ton plan",
  "Understanding your idea": "Compréhension de ton idée",
  "Designing the gameplay loop": "Conception de la boucle de jeu",
  "Planning the systems": "Planification des systèmes",
  "Preparing the project": "Préparation du projet",
  "Building your roadmap": "Construction de ta feuille de route",

  // update screen, and a second tab's
  "Looking for updates…": "Recherche de mises à jour…",
  "Quorvane is open in another tab": "Quorvane est ouvert dans un autre onglet",
  "Close that tab to use Quorvane here: this one then starts by itself.":
    "Ferme cet autre onglet pour utiliser Quorvane ici : celui-ci démarre alors tout seul.",
  "Quorvane {version} is available": "Quorvane {version} est disponible",
  Continue: "Continuer",
  "Installing is not offered on Linux: download it from the Quorvane website.":
    "L'installation n'est pas proposée sous Linux : télécharge-la depuis le site de Quorvane.",
  "Updating Quorvane to version {version}": "Mise à jour de Quorvane vers la version {version}",
  "Installing… Quorvane restarts by itself in a moment.": "Installation… Quorvane va redémarrer tout seul dans un instant.",
  "Downloading…": "Téléchargement…",
  "Downloading… {percent} %": "Téléchargement… {percent} %",
  MB: "Mo",
  "MB/s": "Mo/s",
  "about {n} s left": "environ {n} s restantes",
  "about {n} min left": "environ {n} min restantes",

  // settings: language and appearance
  Language: "Langue",
  "Automatic (system language)": "Automatique (langue du système)",
  "Night blue": "Bleu nuit",
  Violet: "Violet",
  Emerald: "Émeraude",
  Sunset: "Coucher de soleil",
  Rose: "Rose",
  Light: "Clair",
  "High contrast": "Contraste élevé",

  // said in the page's live region
  "“{place}” is linked to {project}.": "« {place} » est liée à {project}.",
  "Plugin installed. Open Roblox Studio.": "Plugin installé. Ouvre Roblox Studio.",

  // the Studio banner's folder chooser when no project is known
  "Open its folder": "Ouvrir son dossier",
  // the introduction's Studio step while Studio asks to accept the link
  "Waiting for you to accept": "En attente de ton accord",
  "Accept Quorvane's request in the corner of Studio's 3D view.": "Accepte la demande de Quorvane dans le coin de la vue 3D de Studio.",
  // ... and while a plugin without this computer's install key asks for the code
  "Waiting for the pairing code": "En attente du code d'appairage",
  // a folder whose manifest the register disagrees with, and the user's choice
  "{folder} now holds the manifest of another project, {other}; {name}'s history is kept":
    "{folder} contient maintenant le manifeste d'un autre projet, {other} ; l'historique de {name} est conservé",
  "{folder} now holds the manifest of another project also named {other}; {name}'s history is kept":
    "{folder} contient maintenant le manifeste d'un autre projet nommé lui aussi {other} ; l'historique de {name} est conservé",
  "the other {name}": "l'autre {name}",
  "{folder}'s manifest changed before your choice arrived: it now names {other}; nothing was changed, choose the folder again":
    "Le manifeste de {folder} a changé avant que ton choix n'arrive : il désigne maintenant {other} ; rien n'a été modifié, choisis de nouveau le dossier",
  "{folder} holds the manifest of {name}, registered at {registered}; nothing moves until you choose":
    "{folder} contient le manifeste de {name}, enregistré dans {registered} ; rien ne bouge tant que tu n'as pas choisi",
  "{folder}'s .zelvador/project.json was made by another user: Quorvane does not open it as your project":
    "Le fichier .zelvador/project.json de {folder} a été créé par un autre utilisateur : Quorvane ne l'ouvre pas comme ton projet",
  "This folder holds another project": "Ce dossier contient un autre projet",
  "{name} is registered at another folder": "{name} est enregistré dans un autre dossier",
  "Keep this folder as {name}": "Garder ce dossier comme {name}",
  "Open it as {other}": "L'ouvrir comme {other}",
  "Make this folder a project of its own": "Faire de ce dossier un projet à part entière",
  "In Quorvane a folder is one project. What each choice does:": "Dans Quorvane, un dossier est un seul projet. Ce que fait chaque choix :",
  "{folder} stays {name}'s, with its history; its manifest names {name} again instead of {other}.":
    "{folder} reste celui de {name}, avec son historique ; son manifeste désigne de nouveau {name} au lieu de {other}.",
  "{folder} becomes {other}'s folder; {name} keeps its history, without a folder.":
    "{folder} devient le dossier de {other} ; {name} garde son historique, sans dossier.",
  "{name} moves to {folder} with its history, and {registered} is no longer listed.":
    "{name} passe dans {folder} avec son historique, et {registered} n'est plus listé.",
  "{name} moves to {folder} with its history, and {registered} is no longer listed; {kept} keeps its history, without a folder.":
    "{name} passe dans {folder} avec son historique, et {registered} n'est plus listé ; {kept} garde son historique, sans dossier.",
  "{folder} becomes a new project, {new}, whose history starts empty; {name} stays at {registered}, unchanged.":
    "{folder} devient un nouveau projet, {new}, dont l'historique commence vide ; {name} reste dans {registered}, inchangé.",
  "Nothing changes: {name} stays at {registered}, and {folder} is not opened.":
    "Rien ne change : {name} reste dans {registered}, et {folder} n'est pas ouvert.",
  "Nothing changes.": "Rien ne change.",
  "Open {name} from this folder": "Ouvrir {name} depuis ce dossier",
  "Keep {name} where it is": "Garder {name} là où il est",
  "{name} is open; its folder's manifest names it again.": "{name} est ouvert ; le manifeste de son dossier le désigne de nouveau.",
  "{name} is open; {kept} is kept, without a folder.": "{name} est ouvert ; {kept} est conservé, sans dossier.",
  "{name} is open from {folder}.": "{name} est ouvert depuis {folder}.",
  "{name} is open, a project of its own; {other} stays at {registered}.":
    "{name} est ouvert, un projet à part entière ; {other} reste dans {registered}.",
  "{name} is open.": "{name} est ouvert.",
  "The command search opens inside a project: open one, then press Ctrl+K.":
    "La recherche de commandes s'ouvre dans un projet : ouvres-en un, puis appuie sur Ctrl+K.",
  "Nothing was changed.": "Rien n'a été modifié.",
  "{name} is open, a project of its own; {kept} is kept, without a folder.":
    "{name} est ouvert, un projet à part entière ; {kept} est conservé, sans dossier.",
  "This rewrites {file}, a file git tracks.": "Cela réécrit {file}, un fichier suivi par git.",
  "{folder} becomes {other}'s folder, and {other} leaves its own folder, {registered}; {name} keeps its history, without a folder.":
    "{folder} devient le dossier de {other}, et {other} quitte son propre dossier, {registered} ; {name} garde son historique, sans dossier.",
  "{folder} becomes a new project, {new}, whose history starts empty; {name} keeps its history, without a folder.":
    "{folder} devient un nouveau projet, {new}, dont l'historique commence vide ; {name} garde son historique, sans dossier.",
  "{folder} becomes a new project, {new}, whose history starts empty; {name} keeps its history, without a folder, and {other} stays at {registered}, unchanged.":
    "{folder} devient un nouveau projet, {new}, dont l'historique commence vide ; {name} garde son historique, sans dossier, et {other} reste dans {registered}, inchangé.",
  "{folder} becomes a new project, {new}, whose history starts empty; {kept} keeps its history, without a folder, and {name} stays at {registered}, unchanged.":
    "{folder} devient un nouveau projet, {new}, dont l'historique commence vide ; {kept} garde son historique, sans dossier, et {name} reste dans {registered}, inchangé.",
  // a manifest changed under the open project (a branch pulled)
  "Code sync stopped: {folder} no longer holds the manifest of {name}, so nothing is sent to Studio until you choose.":
    "Synchronisation du code arrêtée : {folder} ne contient plus le manifeste de {name}, donc rien n'est envoyé à Studio tant que tu n'as pas choisi.",
};
