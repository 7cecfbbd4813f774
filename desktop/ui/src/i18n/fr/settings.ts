// The settings dialog and its sections.
export const settings: Record<string, string> = {
  // frame and navigation
  Account: "Compte",
  Profile: "Profil",
  "Your account, your linked Discord and your time in Quorvane.": "Ton compte, ton Discord lié et ton temps passé dans Quorvane.",
  "Artificial intelligence": "Intelligence artificielle",
  AI: "IA",
  "Connect the AIs, choose how they work and what they remember.": "Connecte les IA, choisis comment elles travaillent et ce qu'elles retiennent.",
  Creation: "Création",
  "The link between Quorvane and Roblox Studio, and the checks on your game.": "Le lien entre Quorvane et Roblox Studio, et les vérifications de ton jeu.",
  "3D models": "Modèles 3D",
  "The 3D models the AIs make, and where they are kept.": "Les modèles 3D que créent les IA, et où ils sont gardés.",
  General: "Général",
  "Display, language, voice and performance.": "Affichage, langue, voix et performances.",
  "Privacy and data": "Confidentialité et données",
  "What leaves this computer, what is kept, and how to delete it.": "Ce qui quitte cet ordinateur, ce qui est gardé, et comment le supprimer.",
  About: "À propos",
  "Version, third-party software and diagnostics.": "Version, logiciels tiers et diagnostic.",
  "About Quorvane": "À propos de Quorvane",
  Saved: "Enregistré",
  "Advanced options": "Options avancées",

  // profile
  "Not signed in": "Non connecté",
  "No Discord account linked": "Aucun compte Discord lié",
  "Time in Quorvane": "Temps passé dans Quorvane",
  "In all": "Au total",
  "This week": "Cette semaine",
  "Last week": "La semaine dernière",
  "The week resets every Monday at 1:00 (Paris time), in {time}.": "La semaine repart à zéro chaque lundi à 1 h 00 (heure de Paris), dans {time}.",
  "Counted on this computer since {date}, while Quorvane is open.": "Compté sur cet ordinateur depuis le {date}, quand Quorvane est ouvert.",
  "Last checked {date}.": "Dernière vérification le {date}.",
  "The time spent could not be read.": "Le temps passé n'a pas pu être lu.",
  "Quorvane account": "Compte Quorvane",
  Email: "E-mail",
  "Not verified": "Non vérifié",
  "Not linked": "Non lié",
  "Manage my account": "Gérer mon compte",
  "Sign out": "Se déconnecter",
  "{m} min": "{m} min",
  "{h} h {m} min": "{h} h {m} min",
  "{d} d {h} h": "{d} j {h} h",

  // AI: providers
  "API keys are validated with the provider, then stored in your operating system's secure credential store (the Secret Service: GNOME Keyring, KWallet). They are never written to project files or to Quorvane's database, and the interface never reads them back.":
    "Les clés d'API sont validées auprès du fournisseur, puis rangées dans le coffre sécurisé de ton système (le Secret Service : GNOME Keyring, KWallet). Elles ne sont jamais écrites dans les fichiers du projet ni dans la base de Quorvane, et l'interface ne les relit jamais.",
  "Use my own API key ({names})": "Utiliser ma propre clé d'API ({names})",
  "Sign in with your account, nothing to copy": "Connecte-toi avec ton compte, rien à copier",
  "One account for Claude, GPT, Gemini and Grok": "Un seul compte pour Claude, GPT, Gemini et Grok",
  "Not connected": "Non connecté",
  Local: "Local",
  "Models:": "Modèles :",
  "any model id available to your key (type it, or load the list once connected)":
    "tout identifiant de modèle accessible avec ta clé (tape-le, ou charge la liste une fois connecté)",
  "Connected to the account signed in on this computer.": "Connecté au compte ouvert sur cet ordinateur.",
  "Connected. The key is stored in the system credential store (hidden).": "Connecté. La clé est rangée dans le coffre d'identification du système (masquée).",
  "Connection OK": "Connexion OK",
  "Test connection": "Tester la connexion",
  Disconnect: "Déconnecter",
  "Finish signing in: a sign-in window opened and your browser will ask you to log in.":
    "Termine la connexion : une fenêtre de connexion s'est ouverte et ton navigateur va te demander de te connecter.",
  "Installing, then signing in: follow the window that opened.": "Installation, puis connexion : suis la fenêtre qui s'est ouverte.",
  "Finish in your browser: sign in to {name} and authorise Quorvane.": "Termine dans ton navigateur : connecte-toi à {name} et autorise Quorvane.",
  "API key": "Clé d'API",
  Connect: "Connecter",
  "Uses the account you sign in with. If you are not signed in yet, your browser opens.":
    "Utilise le compte avec lequel tu te connectes. Si tu n'es pas encore connecté, ton navigateur s'ouvre.",
  "Connect installs {tool} on this computer first, then signs you in.": "Connecter installe d'abord {tool} sur cet ordinateur, puis te connecte.",
  "Opens your browser to sign in. Nothing to copy.": "Ouvre ton navigateur pour te connecter. Rien à copier.",
  "Opens the page where you create your key, then you paste it here.": "Ouvre la page où tu crées ta clé, puis tu la colles ici.",
  "Paste a key instead": "Coller plutôt une clé",
  "Model id": "Identifiant du modèle",
  "Type a model id or load the list": "Tape un identifiant de modèle ou charge la liste",
  "Load the models available to your API key": "Charger les modèles accessibles avec ta clé d'API",
  "Connect the provider first": "Connecte d'abord le fournisseur",
  Load: "Charger",
  "{n} models available to your key.": "{n} modèles accessibles avec ta clé.",

  // AI: cards
  "AI windows": "Fenêtres IA",
  "Off, the AI asks before each command or file change. On, it acts alone: faster, but it can then run any command on this computer and delete or change files.":
    "Désactivé, l'IA demande avant chaque commande ou modification de fichier. Activé, elle agit seule : plus rapide, mais elle peut alors lancer n'importe quelle commande sur cet ordinateur et supprimer ou modifier des fichiers.",
  "What you write to an AI and your project's code go to that AI's own service (Anthropic, OpenAI or Google), with your own account. Quorvane receives nothing.":
    "Ce que tu écris à une IA et le code de ton projet partent vers le service de cette IA (Anthropic, OpenAI ou Google), avec ton propre compte. Quorvane ne reçoit rien.",
  "Default for new agents": "Par défaut pour les nouveaux agents",
  Provider: "Fournisseur",
  "Each project's agent can use a different provider or model.": "L'agent de chaque projet peut utiliser un autre fournisseur ou modèle.",
  Save: "Enregistrer",
  "Fallback provider": "Fournisseur de secours",
  "Used only if the agent's provider fails because of a network error, rate limit, outage or rejected API key. The same prompt and context files are then sent to the fallback provider. It is never used for refusals or invalid requests. Default: None.":
    "Utilisé seulement si le fournisseur de l'agent échoue à cause d'une erreur réseau, d'une limite de débit, d'une panne ou d'une clé d'API refusée. La même demande et les mêmes fichiers de contexte sont alors envoyés au fournisseur de secours. Il n'est jamais utilisé pour des refus ou des requêtes invalides. Par défaut : aucun.",
  None: "Aucun",
  " (not connected)": " (non connecté)",
  "Fallback model": "Modèle de secours",
  "Smart Model": "Smart Model",
  "Quorvane classifies each task (class 0–4) from your prompt and the selected context with deterministic rules, then compares the agent's model with its built-in model metadata. No AI call is made to choose a model, and Quorvane never invents a price: cost is a relative tier.":
    "Quorvane classe chaque tâche (classe 0 à 4) d'après ta demande et le contexte choisi, avec des règles déterministes, puis compare le modèle de l'agent à ses données intégrées sur les modèles. Aucun appel à une IA n'est fait pour choisir un modèle, et Quorvane n'invente jamais de prix : le coût est un palier relatif.",
  Mode: "Mode",
  Off: "Désactivé",
  "No classification, no recommendation.": "Ni classement, ni recommandation.",
  "Recommend (default)": "Recommander (par défaut)",
  "Show the task class and a suggestion; you choose.": "Affiche la classe de la tâche et une suggestion ; c'est toi qui choisis.",
  Auto: "Auto",
  "Apply the suggestion automatically, same provider only. The AUTO badge shows the model actually used.":
    "Applique la suggestion automatiquement, chez le même fournisseur seulement. Le badge AUTO montre le modèle réellement utilisé.",
  "Optimize for": "Optimiser pour",
  Fastest: "Le plus rapide",
  "Balanced (default)": "Équilibré (par défaut)",
  "Best quality": "Meilleure qualité",
  "Lowest cost": "Coût le plus bas",
  "Maximum cost increase": "Hausse de coût maximale",
  "A stronger model is suggested only if its relative cost stays within this limit.":
    "Un modèle plus fort n'est suggéré que si son coût relatif reste dans cette limite.",
  "0% (never more expensive)": "0 % (jamais plus cher)",
  "50% (default)": "50 % (par défaut)",
  Unlimited: "Illimité",
  "Allow recommendations from other providers": "Autoriser les recommandations d'autres fournisseurs",
  "Off by default. When on, a suggestion may point to another connected provider and is marked PROVIDER WILL CHANGE: your prompt and context would be sent there. Auto mode never changes provider.":
    "Désactivé par défaut. Activé, une suggestion peut désigner un autre fournisseur connecté ; elle est alors marquée PROVIDER WILL CHANGE : ta demande et ton contexte y seraient envoyés. Le mode Auto ne change jamais de fournisseur.",
  "Show cost tiers in the viewer": "Afficher les paliers de coût dans la visionneuse",
  "Prompt Preview": "Aperçu de la demande",
  "Show the exact compiled prompt (system and task packet) in the Smart Model details before sending. Credentials and the Studio session token are redacted. Off by default.":
    "Affiche la demande compilée exacte (système et paquet de tâche) dans les détails de Smart Model avant l'envoi. Les identifiants et le jeton de session Studio sont masqués. Désactivé par défaut.",
  "Smart Model is independent from the fallback provider: fallback only reacts to provider failures.":
    "Smart Model est indépendant du fournisseur de secours : le secours ne réagit qu'aux pannes de fournisseur.",
  "Known model metadata": "Données connues sur les modèles",
  Capability: "Capacité",
  "Cost tier": "Palier de coût",
  Speed: "Vitesse",
  Context: "Contexte",
  "Models not listed here are UNKNOWN to Smart Model (a family name such as \"haiku\" or \"mini\" gives an approximate tier). Unknown models never get a recommendation.":
    "Les modèles absents de cette liste sont INCONNUS de Smart Model (un nom de famille comme haiku ou mini donne un palier approximatif). Les modèles inconnus n'ont jamais de recommandation.",
  "Prompt language": "Langue de la demande",
  "Quorvane already writes everything it adds around your request — the task packet, the engine rules, the agent's instructions — in English. This setting covers the one part that is yours: your own words.":
    "Quorvane écrit déjà en anglais tout ce qu'il ajoute autour de ta demande — le paquet de tâche, les règles du moteur, les instructions de l'agent. Ce réglage concerne la seule partie qui est à toi : tes propres mots.",
  "When you write in another language": "Quand tu écris dans une autre langue",
  "Translate to English first": "Traduire d'abord en anglais",
  "Recommended — models follow English instructions more literally": "Recommandé — les modèles suivent plus fidèlement des instructions en anglais",
  "Send my words as written": "Envoyer mes mots tels quels",
  "No translation, no extra request": "Pas de traduction, pas de requête en plus",
  "Translation costs one short extra request on the same provider, and only runs when the text is clearly not English — a short or technical line is left alone rather than guessed at. Code, file paths, identifiers and quoted strings are never translated. Your original wording is kept and shown with the task, so a bad translation is visible instead of silent. If the translation fails, your words are sent unchanged.":
    "La traduction coûte une courte requête en plus chez le même fournisseur, et ne se fait que si le texte n'est clairement pas en anglais — une ligne courte ou technique est laissée telle quelle plutôt que devinée. Le code, les chemins de fichiers, les identifiants et les chaînes entre guillemets ne sont jamais traduits. Ta formulation d'origine est gardée et affichée avec la tâche : une mauvaise traduction se voit au lieu de passer inaperçue. Si la traduction échoue, tes mots sont envoyés tels quels.",
  "Quorvane Memory": "Mémoire Quorvane",
  "Memory is small structured knowledge (decisions, lessons, patterns) saved locally. Only the few entries relevant to a task are sent to your chosen AI provider, as data. Nothing is uploaded to Quorvane, and raw conversations are never stored.":
    "La mémoire, ce sont de petites connaissances structurées (décisions, leçons, modèles) gardées en local. Seules les quelques entrées utiles à une tâche sont envoyées au fournisseur d'IA choisi, comme données. Rien n'est envoyé à Quorvane, et les conversations brutes ne sont jamais gardées.",
  "Project Memory": "Mémoire du projet",
  "Save and reuse knowledge inside each project.": "Garder et réutiliser des connaissances dans chaque projet.",
  "Cross-Project Memory": "Mémoire entre projets",
  "Off by default. When on, memories you explicitly saved “across my projects” can be found from other projects, as knowledge — never as copied code.":
    "Désactivé par défaut. Activé, les mémoires que tu as explicitement gardées « pour tous mes projets » peuvent être retrouvées depuis d'autres projets, comme connaissances — jamais comme code copié.",
  "Automatic memory suggestions": "Suggestions de mémoire automatiques",
  "After a validated apply or a “remember this” request, Quorvane may suggest saving a memory. Nothing is saved without you.":
    "Après une application validée ou une demande « retiens ça », Quorvane peut proposer de garder une mémoire. Rien n'est gardé sans toi.",
  "Automatic project memory": "Mémoire du projet automatique",
  "Conservative: only clearly safe structured updates (Blueprint entries you accept).":
    "Prudente : seulement des mises à jour structurées clairement sûres (les entrées du Blueprint que tu acceptes).",
  "Ask before saving global memory": "Demander avant de garder une mémoire globale",
  "Show when memory is used": "Montrer quand la mémoire est utilisée",
  "The USING MEMORY indicator on the composer and on each task.": "L'indicateur USING MEMORY dans la zone de saisie et sur chaque tâche.",
  "Muted suggestion types: {types}": "Types de suggestions masqués : {types}",
  "Unmute all": "Tout réactiver",
  "View, edit, delete, export and clear memory from a project's Notebook → Memory tab.":
    "Consulte, modifie, supprime, exporte et vide la mémoire depuis l'onglet Carnet → Mémoire d'un projet.",
  "AI Team concurrency": "Simultanéité de l'équipe IA",
  "Several agents can work on one project as a team (project → AI Team tab). Quorvane coordinates deterministically; agents only propose ChangeSets and the final integrated Diff still needs your approval. These limits keep the machine and your API budget stable.":
    "Plusieurs agents peuvent travailler en équipe sur un projet (projet → onglet Équipe IA). Quorvane coordonne de façon déterministe ; les agents ne font que proposer des lots de modifications et le Diff final intégré attend toujours ta validation. Ces limites gardent la machine et ton budget d'API stables.",
  "Team agent limit": "Nombre maximal d'agents dans l'équipe",
  "Maximum concurrent agents": "Agents simultanés au maximum",
  "Auto (machine-aware, default)": "Auto (selon la machine, par défaut)",
  "Performance mode": "Mode de performance",
  "ECO — 1–2 concurrent agents": "ECO — 1 à 2 agents simultanés",
  "BALANCED — adaptive (default)": "ÉQUILIBRÉ — adaptatif (par défaut)",
  "PERFORMANCE — as many as the hardware allows": "PERFORMANCE — autant que le matériel le permet",
  "Reviewer diversity": "Diversité des relecteurs",
  "For high-risk tasks, prefer a reviewer from another connected provider (Claude implements → GPT reviews). Off by default; only used when a second provider is connected.":
    "Pour les tâches à risque, préférer un relecteur d'un autre fournisseur connecté (Claude réalise → GPT relit). Désactivé par défaut ; utilisé seulement quand un second fournisseur est connecté.",
  "UI / UX Design Intelligence": "Intelligence de design UI / UX",
  "Design first, implement second, preview, critique, refine, then apply. UI requests get a structured design (UISpec) aligned with the project visual identity; the implementation becomes a Roblox GUI ChangeSet (create instances and update allowlisted properties only) that you review before anything reaches Studio. Previews build in an isolated container and never modify production UI.":
    "D'abord le design, ensuite la réalisation : aperçu, critique, affinage, puis application. Les demandes d'interface reçoivent un design structuré (UISpec) accordé à l'identité visuelle du projet ; la réalisation devient un lot de modifications d'interface Roblox (création d'instances et modification des seules propriétés autorisées) que tu relis avant que quoi que ce soit n'arrive dans Studio. Les aperçus se construisent dans un conteneur isolé et ne modifient jamais l'interface en production.",
  "Default generation mode": "Mode de génération par défaut",
  "QUICK — one pass, no design approval, no critique": "RAPIDE — une passe, sans validation du design ni critique",
  "GUIDED — design → approve → implement → critique (default)": "GUIDÉ — design → validation → réalisation → critique (par défaut)",
  "POLISHED — guided + automatic refinement rounds": "SOIGNÉ — guidé + tours d'affinage automatiques",
  "Automatic refinement rounds": "Tours d'affinage automatiques",
  "0 — manual refinement only (default)": "0 — affinage manuel seulement (par défaut)",
  "2 — maximum": "2 — maximum",
  "Use project style": "Utiliser le style du projet",
  "Inject the Blueprint visual identity and style tokens into UI design and implementation.":
    "Injecter l'identité visuelle et les jetons de style du Blueprint dans le design et la réalisation des interfaces.",
  "Use UI style memory": "Utiliser la mémoire de style d'interface",
  "Reuse saved UI style, component and layout patterns (top 4, shown as USING MEMORY).":
    "Réutiliser les styles, composants et mises en page d'interface gardés (les 4 meilleurs, signalés par USING MEMORY).",
  "Visual Critic": "Critique visuel",
  "Allow the on-demand AI critique on top of the deterministic checks. Grades are heuristic, never objective scores.":
    "Autoriser la critique par IA à la demande, en plus des vérifications déterministes. Les notes sont heuristiques, jamais des scores objectifs.",
  "Mobile checks": "Vérifications mobiles",
  "Touch targets ≥ 44px, text ≥ 14px, safe areas, responsive rules — applied to mobile-target projects.":
    "Zones tactiles ≥ 44 px, texte ≥ 14 px, zones sûres, règles adaptatives — appliquées aux projets visant le mobile.",
  "Accessibility checks": "Vérifications d'accessibilité",
  "Contrast (4.5:1), minimum text size, selected states not shown by color only.":
    "Contraste (4,5 pour 1), taille de texte minimale, états sélectionnés pas seulement signalés par la couleur.",
  "Skip design approval (advanced)": "Sauter la validation du design (avancé)",
  "Generate the implementation without approving the design first for class 2+ UI tasks. Off by default.":
    "Générer la réalisation sans valider d'abord le design pour les tâches d'interface de classe 2 et plus. Désactivé par défaut.",
  "Send attached screenshots to a vision-capable model": "Envoyer les captures jointes à un modèle qui voit les images",
  "Off by default. Screenshots you attach stay local unless this is on and the selected model can see images. Never sent to a different provider than the one you chose.":
    "Désactivé par défaut. Les captures que tu joins restent en local, sauf si ce réglage est activé et que le modèle choisi voit les images. Jamais envoyées à un autre fournisseur que celui que tu as choisi.",

  // Roblox Studio
  "Quorvane talks to Roblox Studio through a local plugin over": "Quorvane parle à Roblox Studio par un plugin local, via",
  "only — nothing is exposed to the network. Studio must be open with the Quorvane plugin installed for the link to become Ready.":
    "uniquement — rien n'est exposé au réseau. Studio doit être ouvert avec le plugin Quorvane installé pour que le lien passe à Prêt.",
  "Bridge:": "Pont :",
  " · port ": " · port ",
  "Update the Studio plugin to {version}.": "Mets à jour le plugin Studio en {version}.",
  "Pair automatically": "Appairer automatiquement",
  "Studio asks you to accept Quorvane's request each time it opens your place, instead of asking for the pairing code.":
    "Studio te demande d'accepter la demande de Quorvane chaque fois qu'il ouvre ta place, plutôt que de demander le code d'appairage.",
  "Start Rojo serve by itself": "Lancer Rojo serve de lui-même",
  "Runs Rojo for a Roblox project as soon as it opens, so its files reach Studio without a terminal.":
    "Lance Rojo pour un projet Roblox dès son ouverture, pour que ses fichiers arrivent dans Studio sans terminal.",
  "Unity · Unreal Engine": "Unity · Unreal Engine",
  "You can create a project for these engines and use the full workspace — files, agent, memory, history and review. There is":
    "Tu peux créer un projet pour ces moteurs et utiliser tout l'espace de travail — fichiers, agent, mémoire, historique et revue. Il n'y a",
  "no editor integration": "aucune intégration à l'éditeur",
  ": Quorvane cannot connect to the editor, read the scene, scaffold files or apply engine-specific review. They share the connection/presence model so the interface stays consistent, and they report Disconnected until that integration exists.":
    " : Quorvane ne peut pas se connecter à l'éditeur, lire la scène, générer des fichiers ni appliquer une revue propre au moteur. Ils partagent le modèle de connexion et de présence pour que l'interface reste cohérente, et ils indiquent Déconnecté tant que cette intégration n'existe pas.",
  "Roblox Doctor & Playtest": "Docteur Roblox et test de jeu",
  "The Doctor examines your project locally with versioned rules and reports what it found, with the evidence for each claim. No finding is sent to an AI provider, and nothing is changed without a ChangeSet you approve. Quorvane cannot play your game: the Playtest Assistant prepares the plan and records what you saw.":
    "Le Docteur examine ton projet en local avec des règles versionnées et rapporte ce qu'il a trouvé, avec la preuve de chaque constat. Aucun constat n'est envoyé à un fournisseur d'IA, et rien n'est modifié sans un lot de modifications que tu valides. Quorvane ne peut pas jouer à ton jeu : l'assistant de test prépare le plan et note ce que tu as vu.",
  "Quick scan when a project opens": "Examen rapide à l'ouverture d'un projet",
  "Uses only what Quorvane already knows, so it costs nothing and asks Studio for nothing. Off by default — a scan is yours to ask for.":
    "N'utilise que ce que Quorvane sait déjà : ça ne coûte rien et ne demande rien à Studio. Désactivé par défaut — c'est à toi de demander un examen.",
  "Default scan": "Examen par défaut",
  "Quick — indexed data only": "Rapide — données indexées seulement",
  "Full — also the rules that need script source": "Complet — aussi les règles qui ont besoin de la source des scripts",
  "Capture Studio Output during a playtest": "Capturer la sortie de Studio pendant un test de jeu",
  "Roblox Output can contain player names and project data. It is kept locally, bounded to the most recent lines, never uploaded, and you can clear it at any time. Off by default.":
    "La sortie de Roblox peut contenir des noms de joueurs et des données du projet. Elle est gardée en local, limitée aux lignes les plus récentes, jamais envoyée, et tu peux l'effacer à tout moment. Désactivé par défaut.",

  // 3D models
  "3D models made by the AIs": "Modèles 3D créés par les IA",
  "Add models without the preview": "Ajouter les modèles sans l'aperçu",
  "A 3D model an AI makes goes straight into your game, without asking you to accept it first. Off: you see each model in 3D and choose.":
    "Un modèle 3D créé par une IA va directement dans ton jeu, sans te demander de l'accepter d'abord. Désactivé : tu vois chaque modèle en 3D et tu choisis.",
  "Quorvane 3D Engine (Blender)": "Moteur 3D Quorvane (Blender)",
  "Quorvane runs Blender as a managed local 3D engine, headless — you never install, configure or open Blender yourself. It generates Roblox-ready assets from a text prompt, versions them and exports GLB. The AI only proposes validated structured operations; it never runs arbitrary Blender code.":
    "Quorvane fait tourner Blender comme moteur 3D local géré, sans fenêtre — tu n'installes, ne configures ni n'ouvres jamais Blender toi-même. Il génère des assets prêts pour Roblox à partir d'un texte, les versionne et les exporte en GLB. L'IA ne propose que des opérations structurées validées ; elle n'exécute jamais de code Blender arbitraire.",
  "Runtime:": "Moteur :",
  "3D Engine": "Moteur 3D",
  "3D engine mode": "Mode du moteur 3D",
  "Managed Blender": "Blender géré",
  "Quorvane installs and runs it — you never open Blender": "Quorvane l'installe et le fait tourner — tu n'ouvres jamais Blender",
  "Existing installation": "Installation existante",
  "Advanced: point Quorvane at your own Blender": "Avancé : indique à Quorvane ton propre Blender",
  "Preview quality": "Qualité de l'aperçu",
  Fast: "Rapide",
  "384 px · iterating": "384 px · pour itérer",
  Standard: "Standard",
  "640 px · default": "640 px · par défaut",
  High: "Haute",
  "1024 px · on demand": "1024 px · à la demande",
  "Keep warm (minutes)": "Garder au chaud (minutes)",
  "Path to blender.exe": "Chemin de blender.exe",
  "Choose…": "Choisir…",
  "Discovered: {list}": "Trouvés : {list}",
  ", unsupported": ", non pris en charge",
  "Auto-optimize for target": "Optimiser automatiquement pour la cible",
  "Decimate generated assets toward the Roblox target's triangle budget before export.":
    "Réduire les assets générés vers le budget de triangles de la cible Roblox avant l'export.",
  "3D Visual Critic": "Critique visuel 3D",
  "Qualitative critique of render previews (silhouette, proportions, style match, Roblox appropriateness).":
    "Critique qualitative des aperçus de rendu (silhouette, proportions, accord avec le style, adéquation à Roblox).",
  "Show advanced Blender logs": "Afficher les journaux Blender avancés",
  "Raw Blender output in the 3D job console. Off by default.": "La sortie brute de Blender dans la console des tâches 3D. Désactivé par défaut.",
  "Third-party software:": "Logiciel tiers :",
  Licence: "Licence",
  "Your local library of reusable assets: models, UI components, materials and imports. It lives on this computer only — nothing is uploaded, nothing is shared with anyone, and no asset is ever sent to an AI provider. Assets you import are treated as data: Quorvane never runs a script, plugin or macro that comes with them.":
    "Ta bibliothèque locale d'assets réutilisables : modèles, composants d'interface, matériaux et imports. Elle vit sur cet ordinateur seulement — rien n'est envoyé, rien n'est partagé avec qui que ce soit, et aucun asset n'est jamais envoyé à un fournisseur d'IA. Les assets que tu importes sont traités comme des données : Quorvane n'exécute jamais un script, un plugin ou une macro qui les accompagne.",
  "{n} version": "{n} version",
  "{n} versions": "{n} versions",
  "{n} archived": "{n} archivés",
  "{size} of previews on disk": "{size} d'aperçus sur le disque",
  "Save approved 3D assets automatically": "Ranger automatiquement les assets 3D validés",
  "When you approve an asset in the 3D Studio, file it in the Asset Bank without asking. Re-approving updates the same entry instead of creating a second one. Off by default — the library is yours to fill.":
    "Quand tu valides un asset dans le Studio 3D, le ranger dans la Banque d'assets sans demander. Le valider de nouveau met à jour la même entrée au lieu d'en créer une seconde. Désactivé par défaut — c'est à toi de remplir la bibliothèque.",
  "Show archived assets by default": "Afficher les assets archivés par défaut",
  "Archived assets stay in the library and keep working where they are already used; this only decides whether they are visible when you open the Asset Bank.":
    "Les assets archivés restent dans la bibliothèque et continuent de fonctionner là où ils sont déjà utilisés ; ce réglage décide seulement s'ils sont visibles à l'ouverture de la Banque d'assets.",

  // General
  Display: "Affichage",
  "Text size": "Taille du texte",
  "Everything grows together: text, buttons and icons. Shortcuts: Ctrl + to enlarge, Ctrl - to reduce, Ctrl 0 to reset.":
    "Tout grandit ensemble : texte, boutons et icônes. Raccourcis : Ctrl + pour agrandir, Ctrl - pour réduire, Ctrl 0 pour revenir à la taille normale.",
  "Colour theme": "Thème de couleurs",
  "High contrast is the easiest to read for low vision.": "Le contraste élevé est le plus facile à lire en cas de basse vision.",
  Community: "Communauté",
  "Share the models I create with the community": "Partager avec la communauté les modèles que je crée",
  "Each 3D model you accept is shared with every Quorvane player, signed with your name, so they can like it and use it in their games. Already shared models stay shared: remove them from Asset Bank → Community.":
    "Chaque modèle 3D que tu acceptes est partagé avec tous les joueurs de Quorvane, signé de ton nom, pour qu'ils puissent l'aimer et l'utiliser dans leurs jeux. Les modèles déjà partagés le restent : retire-les depuis Banque d'assets → Communauté.",
  "Voice dictation": "Dictée vocale",
  "Click the microphone, speak, click it again: your words are written in the box.":
    "Clique sur le micro, parle, clique de nouveau : tes mots s'écrivent dans la zone de saisie.",
  "Voice input": "Saisie vocale",
  "Show microphone buttons in the Agent, AI Team and UI Design composers.": "Afficher les boutons micro dans les zones de saisie de l'Agent, de l'Équipe IA et du Design d'interface.",
  "Right-click the microphone button to change it at any time.": "Fais un clic droit sur le bouton micro pour le changer à tout moment.",
  "Auto (detected; no translation)": "Auto (détectée ; pas de traduction)",
  French: "Français",
  English: "Anglais",
  "Speech recognition on this computer": "Reconnaissance vocale sur cet ordinateur",
  "Automatic: the most accurate this PC runs quickly": "Automatique : la plus précise que ce PC fait tourner vite",
  "Fast: light, a little less exact": "Rapide : légère, un peu moins exacte",
  "Accurate: the most exact, about a second per sentence on your graphics card": "Précise : la plus exacte, environ une seconde par phrase sur ta carte graphique",
  "Accurate: the most exact, but 5 seconds or more per sentence without a dedicated graphics card":
    "Précise : la plus exacte, mais 5 secondes ou plus par phrase sans carte graphique dédiée",
  "Installed: free, offline, your voice never leaves your PC.": "Installée : gratuite, hors ligne, ta voix ne quitte jamais ton PC.",
  "Your graphics card does the work.": "Ta carte graphique fait le travail.",
  "Not installed yet.": "Pas encore installée.",
  "Installing… {percent} %": "Installation… {percent} %",
  Install: "Installer",
  "Write it as typed": "L'écrire comme tapé",
  "Hesitations (euh, um) are removed, a spoken correction replaces what it corrects (":
    "Les hésitations (euh, hum) sont retirées, une correction dite à voix haute remplace ce qu'elle corrige (",
  "), and names almost heard are spelled right.": "), et les noms à peine entendus sont bien orthographiés.",
  "My words": "Mes mots",
  "One per line: your game's name, characters, jargon…": "Un par ligne : le nom de ton jeu, ses personnages, ton jargon…",
  "Project vocabulary": "Vocabulaire du projet",
  "Spoken script and system names are written the way your project spells them (“combat service” → CombatService).":
    "Les noms de scripts et de systèmes dits à voix haute s'écrivent comme ton projet les écrit (« combat service » → CombatService).",
  "Keep audio recordings": "Garder les enregistrements audio",
  "Off: recordings are deleted right after transcription. On: kept under the app data folder (voice/recordings).":
    "Désactivé : les enregistrements sont supprimés juste après la transcription. Activé : gardés dans le dossier de données de l'application (voice/recordings).",
  Performance: "Performances",
  "Quorvane's ResourceManager schedules AI agents, Studio operations and future local workers from the machine budget (cores, free RAM, current load, Roblox Studio). It keeps headroom for the OS, the Quorvane UI and Studio, and reduces local concurrency under pressure. Remote AI requests are tracked apart from local CPU work. Nothing here is sent anywhere.":
    "Le gestionnaire de ressources de Quorvane planifie les agents IA, les opérations Studio et les futurs travaux locaux selon le budget de la machine (cœurs, mémoire libre, charge actuelle, Roblox Studio). Il garde de la marge pour le système, l'interface de Quorvane et Studio, et réduit la simultanéité locale sous pression. Les requêtes d'IA distantes sont suivies à part du travail local du processeur. Rien ici n'est envoyé nulle part.",
  "ECO — lowest local usage, 1 heavy worker, conservative agents": "ECO — usage local minimal, 1 travail lourd, agents prudents",
  "BALANCED — adaptive, keeps the system responsive (default)": "ÉQUILIBRÉ — adaptatif, garde le système réactif (par défaut)",
  "PERFORMANCE — more concurrency, still within safety limits": "PERFORMANCE — plus de simultanéité, toujours dans les limites de sécurité",
  "Agent concurrency": "Agents simultanés",
  "Auto (cores, RAM, load, Studio)": "Auto (cœurs, mémoire, charge, Studio)",
  "Reserve RAM for the system": "Mémoire réservée au système",
  "Auto (15% of RAM, 1.5–6 GB)": "Auto (15 % de la mémoire, 1,5 à 6 Go)",
  "{n} GB": "{n} Go",
  "Allow heavy background work": "Autoriser les travaux lourds en arrière-plan",
  "Future Blender renders, local models and other heavy background jobs may run when resources allow. Off: they wait in the queue.":
    "Les futurs rendus Blender, modèles locaux et autres travaux lourds en arrière-plan peuvent tourner quand les ressources le permettent. Désactivé : ils attendent dans la file.",
  "Pause heavy work when Studio is busy": "Suspendre les travaux lourds quand Studio est occupé",
  "New heavy local jobs wait while a Roblox Studio write is in flight.": "Les nouveaux travaux locaux lourds attendent pendant une écriture en cours dans Roblox Studio.",
  "Open the performance indicator in the workspace header to see pressure, active and queued jobs, agent workers and provider requests.":
    "Ouvre l'indicateur de performances dans l'en-tête de l'espace de travail pour voir la pression, les travaux actifs et en attente, les agents au travail et les requêtes aux fournisseurs.",

  // Privacy and data
  "Privacy by design": "Confidentialité dès la conception",
  "Local-first: projects, history and snapshots stay on this computer.": "Local d'abord : projets, historique et instantanés restent sur cet ordinateur.",
  "Your code and prompts are never used by Quorvane for training.": "Ton code et tes demandes ne sont jamais utilisés par Quorvane pour un entraînement.",
  "Secrets such as .env, *.pem and *.key files are never read by agents.": "Les secrets comme les fichiers .env, *.pem et *.key ne sont jamais lus par les agents.",
  "Add a .zelvadorignore file to hide more files from agents.": "Ajoute un fichier .zelvadorignore pour cacher d'autres fichiers aux agents.",
  "What is sent to the AI provider": "Ce qui est envoyé au fournisseur d'IA",
  "Only for the prompts you send: your prompt, the agent's instructions, and a small set of relevant files chosen within the limits below. Every task shows exactly which files were shared.":
    "Seulement pour les demandes que tu envoies : ta demande, les instructions de l'agent et quelques fichiers utiles choisis dans les limites ci-dessous. Chaque tâche montre exactement quels fichiers ont été partagés.",
  "Context size limit (KB)": "Taille maximale du contexte (Ko)",
  "Maximum files per prompt": "Fichiers par demande au maximum",
  "Share the project file list": "Partager la liste des fichiers du projet",
  "Sends file paths only (no contents) so the agent understands the project layout.":
    "N'envoie que les chemins des fichiers (pas leur contenu) pour que l'agent comprenne l'organisation du projet.",
  "Local history": "Historique local",
  "Keep prompt and plan text in history": "Garder le texte des demandes et des plans dans l'historique",
  "When off, Quorvane keeps only task metadata. ChangeSets are always kept so changes can be undone.":
    "Désactivé, Quorvane ne garde que les métadonnées des tâches. Les lots de modifications sont toujours gardés pour pouvoir défaire les changements.",
  "You can clear a project's history from its History tab.": "Tu peux effacer l'historique d'un projet depuis son onglet Historique.",
  "Your data": "Tes données",
  "Quorvane keeps everything on this computer: its database (projects list, history, settings), backups, 3D models made by the AIs and logs, in the folder below. Your keys and your Quorvane sign-in are in the system's Secret Service (GNOME Keyring, KWallet). Your projects are never sent to Quorvane.":
    "Quorvane garde tout sur cet ordinateur : sa base de données (liste des projets, historique, paramètres), les sauvegardes, les modèles 3D créés par les IA et les journaux, dans le dossier ci-dessous. Tes clés et ta connexion Quorvane sont dans le Secret Service du système (GNOME Keyring, KWallet). Tes projets ne sont jamais envoyés à Quorvane.",
  "Delete all my data": "Supprimer toutes mes données",
  "Delete everything Quorvane keeps on this computer: projects list, history, settings, backups, 3D models, logs and saved keys? Your project folders and their files are not touched. Quorvane closes, and starts afresh next time.":
    "Supprimer tout ce que Quorvane garde sur cet ordinateur : liste des projets, historique, paramètres, sauvegardes, modèles 3D, journaux et clés enregistrées ? Les dossiers de tes projets et leurs fichiers ne sont pas touchés. Quorvane se ferme, et repart de zéro la prochaine fois.",
  "Delete everything": "Tout supprimer",

  // About and diagnostics
  "An AI-native workspace for game development, local-first.": "Un espace de travail pensé pour l'IA, pour créer des jeux, en local d'abord.",
  Version: "Version",
  Build: "Build",
  "built from source": "compilé depuis les sources",
  "Local data folder": "Dossier de données local",
  Engines: "Moteurs",
  "Roblox Studio, with Blender for 3D models (Unity and Unreal Engine planned)":
    "Roblox Studio, avec Blender pour les modèles 3D (Unity et Unreal Engine prévus)",
  "Third-party software": "Logiciels tiers",
  "Official web pages are not configured in this build, so there is nothing to link to yet.":
    "Les pages web officielles ne sont pas configurées dans cette version : il n'y a encore rien vers quoi pointer.",
  "Checking Quorvane…": "Vérification de Quorvane…",
  "Quorvane health": "Santé de Quorvane",
  "Run check again": "Relancer la vérification",
  "Run check": "Lancer la vérification",
  OK: "OK",
  Attention: "Attention",
  Problem: "Problème",
  Copied: "Copié",
  "Copy report": "Copier le rapport",
  "Where your data is": "Où sont tes données",
  "{size} free.": "{size} libres.",
  "Open data folder": "Ouvrir le dossier de données",
  "Diagnostic bundle": "Paquet de diagnostic",
  "A file you can send when something is wrong. API keys, your game's source and your asset files are never in it.":
    "Un fichier que tu peux envoyer quand quelque chose ne va pas. Tes clés d'API, la source de ton jeu et tes fichiers d'assets n'y sont jamais.",
  "Include logs": "Inclure les journaux",
  "Redacted as they are written.": "Expurgés au moment où ils sont écrits.",
  "Include project names": "Inclure les noms des projets",
  "Names only, never paths or contents. Off by default.": "Les noms seulement, jamais les chemins ni le contenu. Désactivé par défaut.",
  "Include memory titles": "Inclure les titres des mémoires",
  "Titles only, never the notes themselves. Off by default.": "Les titres seulement, jamais les notes elles-mêmes. Désactivé par défaut.",
  "Export bundle": "Exporter le paquet",
  "Saved to {path}": "Enregistré dans {path}",
  "Run as a separate process for 3D work. Quorvane does not link Blender code into itself and does not redistribute it as part of the application.": "Lancé comme un processus à part pour le travail 3D. Quorvane n'intègre pas le code de Blender et ne le redistribue pas avec l'application.",
  "Downloaded from its official releases when the user asks, and run as a separate program.": "Téléchargé depuis ses versions officielles quand tu le demandes, et lancé comme un programme à part.",
  "The application framework.": "Le cadre de l'application.",
  "The interface.": "L'interface.",
  "The 3D model preview.": "L'aperçu des modèles 3D.",
  "The terminal of the AI windows.": "Le terminal des fenêtres IA.",
  "Runs the AI tools in a terminal.": "Lance les outils d'IA dans un terminal.",
  "Icons.": "Les icônes.",
  // the AI section's buttons, each named for its card
  "Connect {name}": "Connecter {name}",
  "Test connection to {name}": "Tester la connexion à {name}",
  "Disconnect {name}": "Déconnecter {name}",
  "Cancel signing in to {name}": "Annuler la connexion à {name}",
  "Back to {name}": "Retour à {name}",
  "Paste a key for {name} instead": "Coller plutôt une clé pour {name}",
  "Save the default for new agents": "Enregistrer le choix par défaut des nouveaux agents",
  "Default for new agents saved.": "Choix par défaut des nouveaux agents enregistré.",
  "Save the fallback provider": "Enregistrer le fournisseur de secours",
  "Fallback provider saved.": "Fournisseur de secours enregistré.",
  "Load the models for new agents": "Charger les modèles pour les nouveaux agents",
  "Load the models for the fallback": "Charger les modèles pour le secours",

  // under "Start Rojo serve by itself" when Rojo cannot run
  "Rojo is not on this computer, so this starts nothing. Install it from https://rojo.space, or with Aftman, Foreman or Rokit: Quorvane finds it by itself.":
    "Rojo n'est pas sur cet ordinateur : ce réglage ne lance rien. Installe-le depuis https://rojo.space, ou avec Aftman, Foreman ou Rokit : Quorvane le trouve tout seul.",
  "Rojo could not start: {error}": "Rojo n'a pas pu démarrer : {error}",
  "Pair automatically turned on. Saved.": "Appairage automatique activé. Enregistré.",
  "Pair automatically turned off. Saved.": "Appairage automatique désactivé. Enregistré.",
};
