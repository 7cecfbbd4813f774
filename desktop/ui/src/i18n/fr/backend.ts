// The backend's own sentences that views show as they come: About's health
// report and the data folder, the Doctor's rules and findings, UI Design's
// history, the offline demo's words, what the start found of the store, and
// the failures of a project's files, a change set, an export, a copy into
// the project and a place backup (the plugin's answers included). Templates
// with values are read by their forms (lib/backendSaid.ts).
export const backend: Record<string, string> = {
  // The kept-aside project's refusal.
  "not found: project folder of {name}: it is kept without a folder since {folder} became another project's; choose its folder to open it again":
    "introuvable : le dossier du projet {name} : il est gardé sans dossier depuis que {folder} est devenu celui d'un autre projet ; choisis son dossier pour l'ouvrir à nouveau",

  // About: the health report.
  "Quorvane {version} · {platform}": "Quorvane {version} · {platform}",
  "Readable, schema version {n}": "Lisible, schéma en version {n}",
  Readable: "Lisible",
  "The local database could not be opened": "La base de données locale n'a pas pu être ouverte",
  "Your projects on disk are not affected. Export a diagnostic bundle and restart Quorvane.":
    "Tes projets sur le disque ne sont pas touchés. Exporte un paquet de diagnostic et redémarre Quorvane.",
  "Cannot write to {folder}": "Impossible d'écrire dans {folder}",
  "Check the folder still exists and that Quorvane is allowed to write to it.":
    "Vérifie que le dossier existe toujours et que Quorvane a le droit d'y écrire.",
  "Writable, {size} free": "Accessible en écriture, {size} libres",
  "Writable, only {size} free": "Accessible en écriture, seulement {size} libres",
  "Free up space before downloading an update or rendering in 3D.":
    "Libère de la place avant de télécharger une mise à jour ou de faire un rendu 3D.",
  Writable: "Accessible en écriture",
  "1 provider connected": "1 fournisseur connecté",
  "Add an API key in Settings → AI. Quorvane still opens and edits projects without one.":
    "Ajoute une clé d'API dans Paramètres → IA. Quorvane ouvre et modifie tes projets même sans clé.",
  "Connected to Roblox Studio": "Connecté à Roblox Studio",
  "Waiting for Roblox Studio": "En attente de Roblox Studio",
  "Open Studio with the Quorvane plugin installed.": "Ouvre Studio avec le plugin Quorvane installé.",
  "The local bridge is not running": "Le pont local n'est pas lancé",
  "Start it from the Roblox panel when you want Studio connected.":
    "Lance-le depuis le panneau Roblox quand tu veux connecter Studio.",
  "Blender {version} available": "Blender {version} disponible",
  Available: "Disponible",
  "No 3D runtime found": "Aucun moteur 3D trouvé",
  "Set one up from the 3D Studio when you need it. Everything else works without it.":
    "Installe-en un depuis le Studio 3D quand tu en as besoin. Tout le reste fonctionne sans.",
  "Update service configured": "Service de mise à jour configuré",
  "No update service in this build": "Aucun service de mise à jour dans cette version",
  "Check the Quorvane website for newer versions.": "Consulte le site de Quorvane pour trouver les versions plus récentes.",
  "Watching CPU and memory": "Surveille le processeur et la mémoire",
  "Machine readings unavailable": "Mesures de la machine indisponibles",
  "Quorvane will not limit heavy work automatically on this machine.":
    "Quorvane ne limitera pas tout seul les travaux lourds sur cette machine.",
  "1 problem to look at.": "1 problème à examiner.",
  "{n} problems to look at.": "{n} problèmes à examiner.",
  "Working. 1 thing is not set up yet.": "Ça fonctionne. 1 élément n'est pas encore configuré.",
  "Working. {n} things are not set up yet.": "Ça fonctionne. {n} éléments ne sont pas encore configurés.",
  "Everything is working.": "Tout fonctionne.",
  "app|health area": "application",
  "database|health area": "base de données",
  "storage|health area": "stockage",
  "providers|health area": "fournisseurs",
  "roblox bridge|health area": "pont Roblox",
  "blender runtime|health area": "moteur Blender",
  "updater|health area": "mises à jour",
  "resource manager|health area": "gestion des ressources",

  // About: where the data is.
  "Your project list and settings": "Ta liste de projets et tes paramètres",
  "Memory, notebook and blueprints": "La mémoire, le carnet et les blueprints",
  "The Asset Bank and the System Library": "La banque d'assets et la bibliothèque de systèmes",
  "Change history and snapshots": "L'historique des modifications et les instantanés",
  "Your game files stay wherever you put them — this folder holds what Quorvane knows about them. Its folder name is historical and does not change between versions. Editing it by hand is not supported.":
    "Les fichiers de tes jeux restent là où tu les as mis : ce dossier contient ce que Quorvane sait d'eux. Son nom est historique et ne change pas d'une version à l'autre. Le modifier à la main n'est pas pris en charge.",

  // The Doctor's rules, as the catalogue describes them and why each matters.
  "A server remote handler uses a client-supplied value with no visible validation.":
    "Un gestionnaire de remote du serveur utilise une valeur fournie par le client sans validation visible.",
  "Clients are not trusted. A value that arrives from a client and is used directly can be replaced with any other value.":
    "Les clients ne sont pas fiables. Une valeur qui arrive d'un client et qui est utilisée telle quelle peut être remplacée par n'importe quelle autre.",
  "A server remote handler uses a client-supplied Instance without checking what it is.":
    "Un gestionnaire de remote du serveur utilise une Instance fournie par le client sans vérifier ce qu'elle est.",
  "A client can pass any Instance it can reach, including one the server did not expect to act on.":
    "Un client peut passer n'importe quelle Instance qu'il atteint, y compris une sur laquelle le serveur ne comptait pas agir.",
  "A server remote handler shows no cooldown or rate control.":
    "Un gestionnaire de remote du serveur ne montre aucun délai ni contrôle de fréquence.",
  "A client can fire a remote as fast as it likes; work done per call becomes work the server cannot refuse.":
    "Un client peut déclencher une remote aussi vite qu'il veut ; le travail fait à chaque appel devient un travail que le serveur ne peut pas refuser.",
  "A RemoteEvent or RemoteFunction exists but no handler was found for it.":
    "Un RemoteEvent ou une RemoteFunction existe, mais aucun gestionnaire n'a été trouvé pour lui.",
  "An unhandled remote is either dead weight or a feature that silently does nothing.":
    "Une remote sans gestionnaire est soit un poids mort, soit une fonctionnalité qui ne fait rien sans le dire.",
  "A RemoteFunction handler does work that blocks while the caller waits.":
    "Un gestionnaire de RemoteFunction fait un travail bloquant pendant que l'appelant attend.",
  "InvokeServer blocks the caller until the handler returns, so slow work there is felt directly as lag.":
    "InvokeServer bloque l'appelant jusqu'au retour du gestionnaire : un travail lent à cet endroit se ressent directement comme du lag.",
  "Gameplay-critical state appears to be changed on the client.":
    "Un état essentiel au gameplay semble modifié sur le client.",
  "State a client can set is state a client can choose. Currency, health and inventory normally belong to the server.":
    "Un état que le client peut fixer est un état que le client peut choisir. La monnaie, la santé et l'inventaire appartiennent normalement au serveur.",
  "A LocalScript appears to take on a server responsibility.":
    "Un LocalScript semble prendre en charge une responsabilité du serveur.",
  "Work placed on the wrong side of the client/server line either does not run or runs where it cannot be trusted.":
    "Un travail placé du mauvais côté de la frontière client/serveur soit ne s'exécute pas, soit s'exécute là où on ne peut pas lui faire confiance.",
  "An expensive lookup runs inside a per-frame loop.": "Une recherche coûteuse s'exécute dans une boucle à chaque image.",
  "Work inside Heartbeat or RenderStepped runs about sixty times a second; a scan that is cheap once is not cheap there.":
    "Ce qui est dans Heartbeat ou RenderStepped s'exécute environ soixante fois par seconde ; un parcours bon marché une fois ne l'est plus à cet endroit.",
  "Several scripts each open their own per-frame connection.":
    "Plusieurs scripts ouvrent chacun leur propre connexion à chaque image.",
  "Independent per-frame loops cost more than one shared loop and are harder to budget as the game grows.":
    "Des boucles indépendantes à chaque image coûtent plus qu'une boucle partagée et se budgètent plus mal à mesure que le jeu grandit.",
  "An unbounded loop has no yield in it.": "Une boucle sans fin ne cède jamais la main.",
  "A loop that never yields blocks its thread; in Roblox that stalls the script and can freeze the experience.":
    "Une boucle qui ne cède jamais la main bloque son thread ; dans Roblox, cela arrête le script et peut figer l'expérience.",
  "A child lookup is repeated inside a loop instead of being cached.":
    "La recherche d'un enfant est répétée dans une boucle au lieu d'être gardée en mémoire.",
  "The result does not change between iterations, so the lookup is paid for nothing every time round.":
    "Le résultat ne change pas d'un tour à l'autre : la recherche est payée pour rien à chaque tour.",
  "Text is too small to read comfortably on the project's target.":
    "Le texte est trop petit pour se lire confortablement sur la cible du projet.",
  "Text that is legible on a monitor during development can be unreadable on the device the game ships to.":
    "Un texte lisible sur un écran pendant le développement peut être illisible sur l'appareil où le jeu sera joué.",
  "A GUI branch is nested unusually deep.": "Une branche de l'interface est imbriquée inhabituellement profond.",
  "Deep GUI trees cost more to lay out and are harder to change without breaking something else.":
    "Les arbres d'interface profonds coûtent plus cher à mettre en page et sont plus durs à modifier sans casser autre chose.",
  "A button is smaller than a finger can reliably hit.": "Un bouton est plus petit que ce qu'un doigt peut toucher sans se tromper.",
  "A target under roughly 44 points is hard to tap accurately, which reads to players as the game ignoring them.":
    "Une cible de moins de 44 points environ est difficile à toucher précisément, ce que les joueurs prennent pour un jeu qui les ignore.",
  "An interaction is only reachable by hovering.": "Une interaction n'est accessible qu'au survol.",
  "Touch devices have no hover, so anything that only appears on hover is invisible on mobile.":
    "Les appareils tactiles n'ont pas de survol : ce qui n'apparaît qu'au survol est invisible sur mobile.",
  "Many controls are visible at once on a mobile target.": "De nombreuses commandes sont visibles en même temps sur une cible mobile.",
  "A phone screen is mostly thumb; a HUD designed at desktop density leaves little room for the game.":
    "Un écran de téléphone, c'est surtout du pouce ; un HUD pensé à la densité d'un ordinateur laisse peu de place au jeu.",
  "A DataStore call appears inside a frequently repeating path.": "Un appel DataStore apparaît dans un chemin qui se répète souvent.",
  "DataStore requests are rate-limited per key and per server; calling one on a loop will start failing.":
    "Les requêtes DataStore sont limitées par clé et par serveur ; en appeler une dans une boucle finira par échouer.",
  "A DataStore call has no visible error handling.": "Un appel DataStore n'a pas de gestion d'erreur visible.",
  "DataStore calls fail in normal operation; a failure nobody catches is a save that quietly did not happen.":
    "Les appels DataStore échouent en fonctionnement normal ; un échec que personne n'attrape est une sauvegarde qui n'a pas eu lieu, sans bruit.",
  "A LocalScript appears to write saved data.": "Un LocalScript semble écrire des données sauvegardées.",
  "DataStores are not writable from a client, so this either fails at runtime or the save path is not where it seems.":
    "Les DataStores ne sont pas accessibles en écriture depuis un client : soit cela échoue à l'exécution, soit la sauvegarde ne passe pas là où il semble.",
  "Several scripts appear to own the same system.": "Plusieurs scripts semblent posséder le même système.",
  "Two owners of one piece of state is how state stops agreeing with itself.":
    "Deux propriétaires pour un même état, c'est ainsi qu'un état cesse d'être d'accord avec lui-même.",
  "A module has no known consumer.": "Un module n'a aucun utilisateur connu.",
  "It may be dead weight, or it may simply be reached in a way Quorvane has not read yet.":
    "C'est peut-être un poids mort, ou il est simplement atteint d'une façon que Quorvane n'a pas encore lue.",
  "Modules require each other in a cycle.": "Des modules se requièrent en cycle.",
  "A require cycle can return a half-initialised module, which fails in ways that look unrelated to the cycle.":
    "Un cycle de require peut rendre un module à moitié initialisé, qui échoue d'une façon qui semble sans rapport avec le cycle.",
  "An asset is heavier than the project's target profile budget.": "Un asset est plus lourd que le budget du profil cible du projet.",
  "Triangle and material counts that are comfortable on a desktop are not on a phone.":
    "Des nombres de triangles et de matériaux confortables sur un ordinateur ne le sont pas sur un téléphone.",
  "An asset used by the project has not passed the Roblox Ready check.":
    "Un asset utilisé par le projet n'a pas passé la vérification Roblox Ready.",
  "Scale, pivot and orientation problems show up in Studio rather than in the exporter.":
    "Les problèmes d'échelle, de pivot et d'orientation se voient dans Studio plutôt que dans l'exportateur.",
  "Something in the project contradicts a rule the user set.": "Quelque chose dans le projet contredit une règle que tu as fixée.",
  "A rule the project does not follow is either a defect or a rule worth changing; either way it should be visible.":
    "Une règle que le projet ne suit pas est soit un défaut, soit une règle à changer ; dans les deux cas, elle doit se voir.",
  "Something works against the project's stated intent.": "Quelque chose va contre l'intention déclarée du projet.",
  "Intent is a direction, not a law, so this is worth knowing rather than worth blocking.":
    "L'intention est une direction, pas une loi : c'est à savoir plutôt qu'à bloquer.",
  "This is a gap in what Quorvane has seen, not a defect in the project.":
    "C'est un manque dans ce que Quorvane a vu, pas un défaut du projet.",
  "A script changed in Studio since Quorvane last read it.": "Un script a changé dans Studio depuis que Quorvane l'a lu.",
  "Findings about that script describe the version Quorvane read, not the one on screen.":
    "Les constats sur ce script décrivent la version que Quorvane a lue, pas celle à l'écran.",
  "A reference could not be resolved to a known instance.": "Une référence n'a pas pu être rattachée à une instance connue.",
  "The reference may be built at runtime; Quorvane records it as unknown rather than guessing a target.":
    "La référence est peut-être construite à l'exécution ; Quorvane la note comme inconnue plutôt que de deviner une cible.",

  // The Doctor's findings, as its rules write them.
  "`{code}` runs every frame in {script}": "`{code}` s'exécute à chaque image dans {script}",
  "`{code}` is inside a {block} connection, so it runs on every frame rather than once.":
    "`{code}` est dans une connexion {block} : il s'exécute à chaque image plutôt qu'une fois.",
  "Move `{code}` outside the loop and keep the result, or refresh it only when the thing it looks up actually changes.":
    "Sors `{code}` de la boucle et garde le résultat, ou rafraîchis-le seulement quand ce qu'il cherche change vraiment.",
  "`{code}` called here": "`{code}` appelé ici",
  "Loop with no yield in {script}": "Boucle qui ne cède jamais la main dans {script}",
  "This loop repeats forever without yielding, so nothing else on its thread can run.":
    "Cette boucle se répète sans fin sans céder la main : rien d'autre ne peut s'exécuter sur son thread.",
  "Add a `task.wait()` inside the loop, or drive the work from an event instead of a loop.":
    "Ajoute un `task.wait()` dans la boucle, ou fais faire le travail par un événement plutôt que par une boucle.",
  "`{code}` repeated in a loop in {script}": "`{code}` répété dans une boucle dans {script}",
  "`{code}` is called on each pass of a {block}.": "`{code}` est appelé à chaque tour d'une {block}.",
  "Look the child up once before the loop and reuse the reference.":
    "Cherche l'enfant une fois avant la boucle et réutilise la référence.",
  "`{code}` here": "`{code}` ici",
  "{n} scripts each open their own per-frame loop": "{n} scripts ouvrent chacun leur propre boucle à chaque image",
  "Each of these scripts connects to a per-frame event independently.":
    "Chacun de ces scripts se connecte de son côté à un événement de chaque image.",
  "Consider one shared update loop that steps each system, so the per-frame cost is budgeted in one place.":
    "Envisage une seule boucle de mise à jour partagée qui fait avancer chaque système, pour budgéter le coût par image en un seul endroit.",
  "Hover-only interaction in {script}": "Interaction au survol seulement dans {script}",
  "This project targets mobile, where there is no hover.": "Ce projet vise le mobile, où il n'y a pas de survol.",
  "Give the same affordance a tap path, or show the information without requiring a pointer.":
    "Donne à la même action un chemin au toucher, ou montre l'information sans exiger de pointeur.",
  "{n} label(s) below the readable size for this target": "{n} libellé(s) sous la taille lisible pour cette cible",
  "Quorvane's recommended minimum for a {target} project is {min}.": "Le minimum que Quorvane recommande pour un projet {target} est {min}.",
  "TextSize {n} on a {target} target": "TextSize {n} sur une cible {target}",
  "Raise these to at least {min}, or scale text with the screen.":
    "Monte-les à au moins {min}, ou fais suivre la taille du texte à l'écran.",
  "{n} button(s) smaller than a comfortable touch target": "{n} bouton(s) plus petit(s) qu'une zone tactile confortable",
  "Quorvane's recommended minimum for a {target} project is {width}×{height}.":
    "Le minimum que Quorvane recommande pour un projet {target} est {width}×{height}.",
  "Size {width}×{height} pixels": "Taille {width}×{height} pixels",
  "Grow these to at least {min} points on the short edge.": "Agrandis-les à au moins {min} points sur le petit côté.",
  "{n} GUI element(s) nested deeper than {depth}": "{n} élément(s) d'interface imbriqué(s) à plus de {depth} niveaux",
  "Deep nesting costs layout work and makes changes riskier.":
    "Une imbrication profonde coûte du travail de mise en page et rend les modifications plus risquées.",
  "Depth {depth}": "Profondeur {depth}",
  "Flatten the deepest branches where the nesting is not carrying layout meaning.":
    "Aplatis les branches les plus profondes là où l'imbrication ne sert pas la mise en page.",
  "{n} buttons visible at once on a mobile target": "{n} boutons visibles en même temps sur une cible mobile",
  "Quorvane suggests at most {max} for a phone screen.": "Quorvane conseille au plus {max} pour un écran de téléphone.",
  "Visible button": "Bouton visible",
  "Group secondary actions behind a menu so the play area stays clear.":
    "Regroupe les actions secondaires derrière un menu pour garder la zone de jeu dégagée.",
  "{asset} is heavier than this project's budget": "{asset} est plus lourd que le budget de ce projet",
  "This is a Quorvane recommendation for the project's target, not a Roblox platform limit.":
    "C'est une recommandation de Quorvane pour la cible du projet, pas une limite de la plateforme Roblox.",
  "{triangles} triangles; Quorvane suggests at most {suggested} for a {target} project":
    "{triangles} triangles ; Quorvane conseille au plus {suggested} pour un projet {target}",
  "{materials} materials; Quorvane suggests at most {suggested}": "{materials} matériaux ; Quorvane conseille au plus {suggested}",
  "Optimize the asset for the target profile in the 3D Studio, or accept it deliberately.":
    "Optimise l'asset pour le profil cible dans le Studio 3D, ou accepte-le en connaissance de cause.",
  "{asset} is in use but has not passed the Roblox Ready check": "{asset} est utilisé mais n'a pas passé la vérification Roblox Ready",
  "Its status is {status}.": "Son statut est {status}.",
  "Used in {n} project(s); status {status}": "Utilisé dans {n} projet(s) ; statut {status}",
  "Run the Roblox Ready check on it in the 3D Studio.": "Lance la vérification Roblox Ready sur lui dans le Studio 3D.",
  "A project rule is contradicted by what the Doctor found": "Une règle du projet est contredite par ce que le Docteur a trouvé",
  "Your rule: \"{rule}\"": "Ta règle : « {rule} »",
  "Either move this state to the server, or revise the rule if it no longer reflects the design.":
    "Déplace cet état sur le serveur, ou révise la règle si elle ne reflète plus le design.",
  "Mobile-first intent, with mobile problems open": "Intention mobile d'abord, avec des problèmes mobiles ouverts",
  "The project states a mobile-first intent and the Doctor found mobile issues.":
    "Le projet déclare une intention mobile d'abord et le Docteur a trouvé des problèmes sur mobile.",
  "Work through the mobile findings, or note the exception in the Blueprint.":
    "Traite les constats sur mobile, ou note l'exception dans le Blueprint.",
  "DataStore used from the client in {script}": "DataStore utilisé depuis le client dans {script}",
  "This script runs on the client, where DataStore calls are not permitted.":
    "Ce script s'exécute sur le client, où les appels DataStore ne sont pas permis.",
  "Move the save to a server Script and have the client ask for it through a remote the server validates.":
    "Déplace la sauvegarde dans un Script du serveur et fais-la demander par le client au moyen d'une remote que le serveur valide.",
  "DataStore call with no error handling in {script}": "Appel DataStore sans gestion d'erreur dans {script}",
  "No `pcall` appears anywhere in this script, so a failed request would go unnoticed.":
    "Aucun `pcall` n'apparaît dans ce script : une requête qui échoue passerait inaperçue.",
  "Wrap the call in `pcall` and decide what happens when it fails — retry, or tell the player.":
    "Enveloppe l'appel dans un `pcall` et décide ce qui se passe quand il échoue : réessayer, ou prévenir le joueur.",
  "Save inside a repeating loop in {script}": "Sauvegarde dans une boucle qui se répète dans {script}",
  "A DataStore write sits inside a {block}.": "Une écriture DataStore se trouve dans une {block}.",
  "Save on meaningful moments — a change worth keeping, a player leaving, a shutdown — rather than on a timer.":
    "Sauvegarde aux moments qui comptent (un changement à garder, un joueur qui part, un arrêt) plutôt que sur une minuterie.",
  "Modules require each other in a cycle": "Des modules se requièrent en cycle",
  "Cycle: {cycle}": "Cycle : {cycle}",
  "Break the cycle by moving the shared part into a module both sides can require.":
    "Casse le cycle en déplaçant la partie partagée dans un module que les deux côtés peuvent requérir.",
  "Possible duplicate {system} responsibility": "Responsabilité {system} peut-être en double",
  "{n} scripts are named as though they each own {system}.": "{n} scripts sont nommés comme si chacun possédait {system}.",
  "Named as an owner of {system}": "Nommé comme propriétaire de {system}",
  "Check which of these actually owns {system} state, and let the others ask it.":
    "Vérifie lequel possède vraiment l'état {system}, et fais passer les autres par lui.",
  "{module} is possibly unused": "{module} est peut-être inutilisé",
  "No script Quorvane has read requires this module.": "Aucun script lu par Quorvane ne requiert ce module.",
  "No `require` of this module was found in the scripts that have been read.":
    "Aucun `require` de ce module n'a été trouvé dans les scripts lus.",
  "Confirm nothing requires it dynamically before removing it.":
    "Vérifie que rien ne le requiert de façon dynamique avant de le retirer.",
  "{n} script(s) have not been read": "{n} script(s) n'ont pas été lus",
  "Rules that need source could not run on these.": "Les règles qui ont besoin du code source n'ont pas pu s'appliquer à eux.",
  "Known from the hierarchy; source not read": "Connu par la hiérarchie ; code source non lu",
  "Select them in Roblox Studio so Quorvane can read their source, then run a Full scan.":
    "Sélectionne-les dans Roblox Studio pour que Quorvane lise leur code source, puis lance une analyse complète.",
  "{n} script(s) changed since Quorvane read them": "{n} script(s) ont changé depuis que Quorvane les a lus",
  "Findings about these describe the version Quorvane read.": "Les constats sur eux décrivent la version que Quorvane a lue.",
  "Changed in Studio after it was last read": "Modifié dans Studio après sa dernière lecture",
  "Re-read these scripts to refresh what Quorvane knows.": "Relis ces scripts pour mettre à jour ce que Quorvane sait.",
  "Potential trust boundary issue in {script}": "Problème possible de frontière de confiance dans {script}",
  "`{value}` arrives from the client through {remote} and is used without a visible check.":
    "`{value}` arrive du client par {remote} et est utilisé sans vérification visible.",
  "Validate `{value}` on the server before using it: check its type and clamp it to a range the server decides.":
    "Valide `{value}` sur le serveur avant de l'utiliser : vérifie son type et borne-le à un intervalle que le serveur décide.",
  "Client-supplied Instance used unchecked in {script}": "Instance fournie par le client utilisée sans vérification dans {script}",
  "Check what `{value}` actually is before acting on it: confirm its class with `IsA`, and that it is somewhere the server expects.":
    "Vérifie ce qu'est vraiment `{value}` avant d'agir dessus : confirme sa classe avec `IsA`, et qu'elle se trouve là où le serveur l'attend.",
  "{remote} handler: {code}": "Gestionnaire de {remote} : {code}",
  "`{value}` used here: {code}": "`{value}` utilisé ici : {code}",
  "No visible rate control on {remote}": "Aucun contrôle de fréquence visible sur {remote}",
  "The {remote} handler shows no cooldown, debounce or timestamp check.":
    "Le gestionnaire de {remote} ne montre ni délai, ni anti-rebond, ni vérification d'horodatage.",
  "Record the last accepted call per player and reject calls that arrive too close together.":
    "Note le dernier appel accepté par joueur et refuse les appels qui arrivent trop rapprochés.",
  "Blocking work in a RemoteFunction handler in {script}": "Travail bloquant dans un gestionnaire de RemoteFunction dans {script}",
  "`{code}` runs while the caller waits for the result.": "`{code}` s'exécute pendant que l'appelant attend le résultat.",
  "Move the expensive work off the request path, or cache its result, so the caller is not held up.":
    "Sors le travail coûteux du chemin de la requête, ou garde son résultat en cache, pour ne pas faire attendre l'appelant.",
  "No handler found for {remote}": "Aucun gestionnaire trouvé pour {remote}",
  "This remote is declared in the hierarchy, but none of the scripts Quorvane has read connects to it.":
    "Cette remote est déclarée dans la hiérarchie, mais aucun des scripts lus par Quorvane ne s'y connecte.",
  "Check whether the handler lives in a script Quorvane has not read, or whether this remote is unused.":
    "Vérifie si le gestionnaire se trouve dans un script que Quorvane n'a pas lu, ou si cette remote est inutilisée.",
  "Declared in the Studio hierarchy; no connection found in the {n} script(s) read.":
    "Déclarée dans la hiérarchie de Studio ; aucune connexion trouvée dans les {n} script(s) lu(s).",
  "Gameplay state assigned on the client in {script}": "État de gameplay fixé sur le client dans {script}",
  "This assignment happens on the client, so its result is whatever the client decides.":
    "Cette affectation a lieu sur le client : son résultat est ce que le client décide.",
  "Let the server own this value and replicate it; the client should display it, not set it.":
    "Laisse le serveur posséder cette valeur et la répliquer ; le client doit l'afficher, pas la fixer.",
  // An asset's status, as a finding names it.
  Approved: "Approuvé",
  Exported: "Exporté",
  Archived: "Archivé",
  // What kind of loop or handler a rule found code in.
  "while loop": "boucle while",
  "repeat loop": "boucle repeat",
  "input handler": "gestionnaire d'entrée",
  "remote handler": "gestionnaire de remote",

  // UI Design's history: each step's name and what it noted.
  "detected|ui history": "détectée",
  "spec|ui history": "spécification",
  "refinement|ui history": "affinage",
  "design approved|ui history": "design validé",
  "design approved automatically|ui history": "design validé d'office",
  "implemented|ui history": "implémentée",
  "critiqued|ui history": "critiquée",
  "ChangeSet proposed|ui history": "lot de modifications proposé",
  "applied|ui history": "appliquée",
  "quality gate|ui history": "contrôle qualité",
  "run prepared|ui history": "exécution préparée",
  "cancelled|ui history": "annulée",
  "screenshot|ui history": "capture d'écran",
  "preview|ui history": "aperçu",
  "{mode} mode, class {n}": "mode {mode}, classe {n}",
  "UISpec {note}": "UISpec {note}",
  "from the UI Designer": "par le designer UI",
  "from the structural template (the designer answered without a valid <ui_spec>)":
    "tirée du modèle structurel (le designer a répondu sans <ui_spec> valide)",
  "edited by the user": "modifiée par toi",
  "automatic round {n}": "tour automatique {n}",
  "user round {n}": "tour demandé {n}",
  "automatic round {n}: {instruction}": "tour automatique {n} : {instruction}",
  "user round {n}: {instruction}": "tour demandé {n} : {instruction}",
  "Designer run": "Exécution du designer",
  "Designer run with screenshot": "Exécution du designer avec capture d'écran",
  "Implementer run": "Exécution de l'implémenteur",
  "Implementer run with screenshot": "Exécution de l'implémenteur avec capture d'écran",
  "Critic run": "Exécution du critique",
  "Critic run with screenshot": "Exécution du critique avec capture d'écran",
  "{changes} GUI change(s), {problems} problem(s)": "{changes} modification(s) d'interface, {problems} problème(s)",
  "{rating} ({source})": "{rating} ({source})",
  Good: "Bon",
  Poor: "Faible",
  PassWithWarnings: "Réussi avec avertissements",
  "ChangeSet {id} awaits the user's Diff approval": "Le lot de modifications {id} attend que tu valides le diff",
  "Studio preview container {name}": "Conteneur d'aperçu Studio {name}",
  "Trivial or Quick mode: no design approval required": "Mode trivial ou rapide : aucune validation du design n'est demandée",
  "User approved the design": "Tu as validé le design",
  "Session cancelled by the user; preview container to clear": "Session annulée par toi ; conteneur d'aperçu à vider",
  "Reference screenshot attached (metadata only)": "Capture de référence jointe (métadonnées seulement)",
  "Applied to Roblox Studio through the transactional pipeline; preview container to clear":
    "Appliqué à Roblox Studio par le circuit transactionnel ; conteneur d'aperçu à vider",

  // The offline demo's own words.
  "This is the offline demo provider: it does not call an AI model.":
    "Ceci est le fournisseur de démo hors ligne : il n'appelle aucun modèle d'IA.",
  "It proposes a small Luau ModuleScript so you can review the diff, approve it and undo it.":
    "Il propose un petit ModuleScript Luau pour que tu puisses relire le diff, l'approuver et le défaire.",
  "Sample module generated by the demo provider": "Module d'exemple créé par le fournisseur de démo",
  "The offline demo provider pretends it must read more of the project first.":
    "Le fournisseur de démo hors ligne fait comme s'il devait d'abord lire davantage du projet.",
  "Check how folders map to Roblox services": "Voir comment les dossiers correspondent aux services Roblox",
  "Find where players are handled": "Trouver où les joueurs sont gérés",
  "Example of a request Quorvane refuses": "Exemple de demande que Quorvane refuse",
  "Proposed changes": "Modifications proposées",

  // A full disk, named by the folder the disk holds.
  "the disk that holds the data folder {folder} is full: free some space on it and try again":
    "le disque qui contient le dossier de données {folder} est plein : libère de la place dessus et réessaie",
  "the disk that holds the project folder {folder} is full: free some space on it and try again":
    "le disque qui contient le dossier du projet {folder} est plein : libère de la place dessus et réessaie",
  "the disk that holds the folder {folder} is full: free some space on it and try again":
    "le disque qui contient le dossier {folder} est plein : libère de la place dessus et réessaie",
  "file system error: the disk that holds the data folder {folder} is full: free some space on it and try again":
    "erreur du système de fichiers : le disque qui contient le dossier de données {folder} est plein : libère de la place dessus et réessaie",
  "file system error: the disk that holds the project folder {folder} is full: free some space on it and try again":
    "erreur du système de fichiers : le disque qui contient le dossier du projet {folder} est plein : libère de la place dessus et réessaie",
  "file system error: the disk that holds the folder {folder} is full: free some space on it and try again":
    "erreur du système de fichiers : le disque qui contient le dossier {folder} est plein : libère de la place dessus et réessaie",
  "database error: the disk that holds the data folder {folder} is full: free some space on it and try again":
    "erreur de base de données : le disque qui contient le dossier de données {folder} est plein : libère de la place dessus et réessaie",
  "database error: the disk that holds the project folder {folder} is full: free some space on it and try again":
    "erreur de base de données : le disque qui contient le dossier du projet {folder} est plein : libère de la place dessus et réessaie",
  "database error: the disk that holds the folder {folder} is full: free some space on it and try again":
    "erreur de base de données : le disque qui contient le dossier {folder} est plein : libère de la place dessus et réessaie",

  // The start: what it found of the store, and why it did not open it.
  "the data folder's database {store} and your backups in {folder} are two lines of one store, each holding what the other does not: the store holds {own} that no backup holds, and lacks {lacks} that the newest backup, {copy}, holds. Quorvane took the store as it is, and keeps {kept} until you remove it. To go on with that backup's line instead, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again.":
    "la base de données du dossier de données {store} et tes sauvegardes de {folder} sont deux branches d'une même base, chacune avec ce que l'autre n'a pas : la base contient {own} qu'aucune sauvegarde ne contient, et il lui manque {lacks} que contient la sauvegarde la plus récente, {copy}. Quorvane a pris la base telle quelle et garde {kept} jusqu'à ce que tu la supprimes. Pour continuer plutôt avec la branche de cette sauvegarde, ferme Quorvane, copie ce fichier par-dessus {store}, supprime zelvador.db-wal et zelvador.db-shm à côté s'ils y sont, puis relance Quorvane.",
  "the data folder's database {store} holds less than Quorvane's last session left in it, as a store put back from an older backup does: that session ended with {projects} and {memories}; it holds {nowProjects} and {nowMemories}. Quorvane took it as it is and took nothing away: what it lacks may still be in a newer backup in {folder} or in a copy of your own.":
    "la base de données du dossier de données {store} contient moins que ce que la dernière session de Quorvane y a laissé, comme une base remise en place depuis une sauvegarde plus ancienne : cette session s'est terminée avec {projects} et {memories} ; elle contient {nowProjects} et {nowMemories}. Quorvane l'a prise telle quelle et n'a rien retiré : ce qui lui manque se trouve peut-être encore dans une sauvegarde plus récente de {folder} ou dans une copie à toi.",
  ", the newest project \"{name}\"": ", le projet le plus récent étant « {name} »",
  ", the newest memory \"{name}\"": ", la mémoire la plus récente étant « {name} »",
  ", without the project \"{name}\"": ", sans le projet « {name} »",
  ", without the memory \"{name}\"": ", sans la mémoire « {name} »",
  ", without the project \"{name}\" or the memory \"{memory}\"": ", sans le projet « {name} » ni la mémoire « {memory} »",
  "{first} and {second}": "{first} et {second}",
  "nothing|store rows": "rien",
  "database error: the data folder's database {store} is {state} the store your backups were made from: it holds {held}, and lacks {lacks} that the newest backup holds; {count} of your backups {hold} projects or memories it does not, and every backup is kept as it is until you choose. The newest backup of yours is {copy}: to put it back, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To keep {store} as it is instead, move the folder {folder} elsewhere first.":
    "erreur de base de données : la base de données du dossier de données {store} {state} celle dont tes sauvegardes ont été faites : elle contient {held}, et il lui manque {lacks} que contient la sauvegarde la plus récente ; {count} de tes sauvegardes {hold} des projets ou des mémoires qu'elle n'a pas, et chaque sauvegarde est gardée telle quelle jusqu'à ce que tu choisisses. Ta sauvegarde la plus récente est {copy} : pour la remettre en place, ferme Quorvane, copie ce fichier par-dessus {store}, supprime zelvador.db-wal et zelvador.db-shm à côté s'ils y sont, puis relance Quorvane. Pour garder {store} tel quel, déplace d'abord le dossier {folder} ailleurs.",
  "database error: the data folder's database {store} is {state} the store your backups were made from: it holds {held}, and lacks nothing that the newest backup holds; {count} of your backups {hold} projects or memories it does not, and every backup is kept as it is until you choose. The newest backup of yours is {copy}: to put it back, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To keep {store} as it is instead, move the folder {folder} elsewhere first.":
    "erreur de base de données : la base de données du dossier de données {store} {state} celle dont tes sauvegardes ont été faites : elle contient {held}, et il ne lui manque rien de ce que contient la sauvegarde la plus récente ; {count} de tes sauvegardes {hold} des projets ou des mémoires qu'elle n'a pas, et chaque sauvegarde est gardée telle quelle jusqu'à ce que tu choisisses. Ta sauvegarde la plus récente est {copy} : pour la remettre en place, ferme Quorvane, copie ce fichier par-dessus {store}, supprime zelvador.db-wal et zelvador.db-shm à côté s'ils y sont, puis relance Quorvane. Pour garder {store} tel quel, déplace d'abord le dossier {folder} ailleurs.",
  "not|store found": "n'est pas",
  "an older state of|store found": "est un état plus ancien de",
  "holds|backups": "contient",
  "hold|backups": "contiennent",
  "database error: the data folder's database {store} {gone}, while kept backups hold projects. The newest whole backup of it that holds projects is {copy}: to put it back, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To start with no data instead, move the folder {folder} elsewhere first.":
    "erreur de base de données : la base de données du dossier de données {store} {gone}, alors que des sauvegardes gardées contiennent des projets. Sa sauvegarde intacte la plus récente qui contient des projets est {copy} : pour la remettre en place, ferme Quorvane, copie ce fichier par-dessus {store}, supprime zelvador.db-wal et zelvador.db-shm à côté s'ils y sont, puis relance Quorvane. Pour repartir sans données, déplace d'abord le dossier {folder} ailleurs.",
  "is missing|store found": "a disparu",
  "has zero bytes|store found": "fait zéro octet",
  "database error: {error}. The newest whole backup of it is {copy}: to put it back, close Quorvane, copy that file over {store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again.":
    "erreur de base de données : {error}. Sa sauvegarde intacte la plus récente est {copy} : pour la remettre en place, ferme Quorvane, copie ce fichier par-dessus {store}, supprime zelvador.db-wal et zelvador.db-shm à côté s'ils y sont, puis relance Quorvane.",
  "database error: {error}. No whole backup of it is kept in {folder}.":
    "erreur de base de données : {error}. Aucune sauvegarde intacte n'en est gardée dans {folder}.",
  "database error: {file} belongs to {owner}, not to you ({me}): Quorvane does not take another user's database for yours, and has written nothing into it. If it is yours, make it yours alone (sudo chown {name} {file} and chmod 600 {file}); if not, move it out of the data folder. Then start Quorvane again.":
    "erreur de base de données : {file} appartient à {owner}, pas à toi ({me}) : Quorvane ne prend pas la base de données d'un autre utilisateur pour la tienne, et n'y a rien écrit. Si elle est à toi, rends-la à toi seul (sudo chown {name} {file} et chmod 600 {file}) ; sinon, sors-la du dossier de données. Puis relance Quorvane.",
  "database error: {file} may be {how} by other users than you ({me}): it holds your projects and prompts, for you alone, and Quorvane has written nothing into it. Make it yours alone (chmod 600 {file}), then start Quorvane again.":
    "erreur de base de données : la base {file} peut être {how} par d'autres utilisateurs que toi ({me}) : elle contient tes projets et tes prompts, pour toi seul, et Quorvane n'y a rien écrit. Rends-la à toi seul (chmod 600 {file}), puis relance Quorvane.",
  "read and changed|by others": "lue et modifiée",
  "read|by others": "lue",
  "changed|by others": "modifiée",
  "database error: the write-ahead log {log} found beside the store is played only once the store and the log are copied aside together, so that the store as it was can be put back, and that copy could not be made: {error}":
    "erreur de base de données : le journal d'écriture anticipée {log} trouvé à côté de la base n'est rejoué qu'une fois la base et le journal copiés ensemble à part, pour que la base telle qu'elle était puisse être remise en place, et cette copie n'a pas pu être faite : {error}",
  "database error: the write-ahead log found beside the store made it {mismatch} once played, and the store as it was could not be put back from {aside}: {error}. To put it back by hand, close Quorvane, copy {copy} over {store}, delete zelvador.db-wal and zelvador.db-shm beside it, then start Quorvane again.":
    "erreur de base de données : une fois rejoué le journal d'écriture anticipée trouvé à côté d'elle, la base est devenue {mismatch}, et la base telle qu'elle était n'a pas pu être remise en place depuis {aside} : {error}. Pour la remettre en place à la main, ferme Quorvane, copie {copy} par-dessus {store}, supprime zelvador.db-wal et zelvador.db-shm à côté, puis relance Quorvane.",
  "another store than it was": "une autre base que celle qu'elle était",
  "older than it was (of its start {n}, where it was of its start {count})":
    "plus ancienne qu'elle n'était (de son démarrage {n}, alors qu'elle était de son démarrage {count})",
  "a store that does not open ({error})": "une base qui ne s'ouvre pas ({error})",
  "a store whose identity does not read": "une base dont l'identité ne se lit pas",
  "database error: migration step {n} left rows without their parent":
    "erreur de base de données : l'étape de migration {n} a laissé des lignes sans leur parent",
  "database error: the database path is not valid Unicode text":
    "erreur de base de données : le chemin de la base de données n'est pas du texte Unicode valide",

  // A project's files as Quorvane reads and writes them.
  "invalid ignore pattern: {pattern}": "motif d'exclusion invalide : {pattern}",
  "access to this path is not allowed: {path} (unresolvable link)": "accès à ce chemin refusé : {path} (lien impossible à résoudre)",
  "access to this path is not allowed: {path} (on another mount)": "accès à ce chemin refusé : {path} (sur un autre point de montage)",
  "access to this path is not allowed: {path} (protected file)": "accès à ce chemin refusé : {path} (fichier protégé)",
  "access to this path is not allowed: {path} (agents cannot modify it)":
    "accès à ce chemin refusé : {path} (les agents ne peuvent pas le modifier)",
  "access to this path is not allowed: {path} (excluded by ignore rules)":
    "accès à ce chemin refusé : {path} (exclu par les règles d'exclusion)",
  "access to this path is not allowed: {path} (longer than the system's limit of {bytes} bytes for a path)":
    "accès à ce chemin refusé : {path} (plus long que la limite du système de {bytes} octets pour un chemin)",
  "{path} is not a regular file": "{path} n'est pas un fichier ordinaire",
  "{path} is not a file": "{path} n'est pas un fichier",
  "{path} is too large to read (over {size} KB)": "{path} est trop gros pour être lu (plus de {size} Ko)",
  "{path} is too large to read ({size} KB)": "{path} est trop gros pour être lu ({size} Ko)",
  "{path} is a binary file": "{path} est un fichier binaire",
  "{path} is not staged": "{path} n'a pas été préparé pour l'écriture",
  "{folder} belongs to another user: Quorvane reads and writes nothing in it":
    "{folder} appartient à un autre utilisateur : Quorvane n'y lit et n'y écrit rien",
  "{folder} is not the folder registered for the project: another folder stands at its path":
    "{folder} n'est pas le dossier enregistré pour le projet : un autre dossier se trouve à son emplacement",
  "{link} is a link: Quorvane writes into a project only through its own folders, so it wrote nothing through it":
    "{link} est un lien : Quorvane n'écrit dans un projet qu'à travers ses propres dossiers, il n'a donc rien écrit à travers lui",
  "The model was not copied into the project: {why}.": "Le modèle n'a pas été copié dans le projet : {why}.",
  "The animation was not copied into the project: {why}.": "L'animation n'a pas été copiée dans le projet : {why}.",
  // A memory export.
  "export destination must end with .json": "la destination de l'export doit se terminer par .json",
  "export destination {destination} is inside Quorvane's own data; choose another folder":
    "la destination de l'export {destination} se trouve dans les données de Quorvane elles-mêmes ; choisis un autre dossier",
  "cannot write {destination}: {why}": "impossible d'écrire {destination} : {why}",
  "Quorvane could not note in its data folder where the export is written: {why}":
    "Quorvane n'a pas pu noter dans son dossier de données où l'export est écrit : {why}",
  "Quorvane could not note in its data folder where the export is written":
    "Quorvane n'a pas pu noter dans son dossier de données où l'export est écrit",

  // Applying and undoing a change set.
  "This change was applied in {there}, not in {here} where the project is now, so nothing was undone; open {there} to undo it there":
    "Cette modification a été appliquée dans {there}, pas dans {here} où se trouve le projet maintenant : rien n'a donc été défait ; ouvre {there} pour l'y défaire",
  "{path} changed on disk after this proposal was generated. Reject it and ask the agent again.":
    "{path} a changé sur le disque après la création de cette proposition. Refuse-la et redemande à l'agent.",
  "These files were edited after Quorvane applied the change: {paths}. Undoing will overwrite those edits.":
    "Ces fichiers ont été modifiés après que Quorvane a appliqué la modification : {paths}. La défaire écrasera ces modifications.",
  "could not be put back: {error}": "n'a pas pu être remis en place : {error}",
  "only proposed ChangeSets can be applied (this one is {status})":
    "seuls les lots de modifications proposés peuvent être appliqués (celui-ci est {status})",
  "Applying failed and the project was restored: {error}": "L'application a échoué et le projet a été remis en état : {error}",
  "Applying failed ({error}) and restoring also failed ({again}). Snapshot {id} keeps the original files.":
    "L'application a échoué ({error}) et la remise en état a aussi échoué ({again}). L'instantané {id} garde les fichiers d'origine.",
  "this ChangeSet is already {status}": "ce lot de modifications est déjà {status}",
  "not found: no applied change to undo": "introuvable : aucune modification appliquée à défaire",
  "not found: snapshot for ChangeSet {id}": "introuvable : l'instantané du lot de modifications {id}",
  "not found: snapshot {id}": "introuvable : l'instantané {id}",

  // Place backups, and Studio's part in them.
  "not found: that backup": "introuvable : cette sauvegarde",
  "file system error: {path}: {error}": "erreur du système de fichiers : {path} : {error}",
  "file system error: {error}": "erreur du système de fichiers : {error}",
  "database error: {error}": "erreur de base de données : {error}",
  "The backup is incomplete ({got} of {total} bytes).": "La sauvegarde est incomplète ({got} octets sur {total}).",
  "The backup names an unknown service.": "La sauvegarde nomme un service inconnu.",
  "The backup carries no digest of its files, so it cannot be checked.":
    "La sauvegarde ne porte aucune empreinte de ses fichiers : elle ne peut donc pas être vérifiée.",
  "The backup's {name} file was changed or damaged.": "Le fichier {name} de la sauvegarde a été modifié ou abîmé.",
  "The place is too large to back up ({size} MB; the limit is {limit} MB).":
    "La place est trop grande pour être sauvegardée ({size} Mo ; la limite est de {limit} Mo).",
  "Bad base64 data.": "Données base64 invalides.",
  "Studio answered something unexpected.": "Studio a répondu quelque chose d'inattendu.",
  "Studio announced {n} pieces; a backup has at most {max}.": "Studio a annoncé {n} morceaux ; une sauvegarde en a au plus {max}.",
  "The place open in Roblox Studio is not this project's: open the project's place (or link it) before restoring a backup.":
    "La place ouverte dans Roblox Studio n'est pas celle de ce projet : ouvre la place du projet (ou lie-la) avant de restaurer une sauvegarde.",
  "Studio took too long to copy the place.": "Studio a mis trop de temps à copier la place.",
  // What the plugin answers when it copies or restores the place.
  "A test is running: the place is backed up once it stops.": "Un test est en cours : la place sera sauvegardée une fois qu'il s'arrêtera.",
  "Could not back up {name}: {error}": "Impossible de sauvegarder {name} : {error}",
  "That backup is no longer in Studio: take a new one.": "Cette sauvegarde n'est plus dans Studio : fais-en une nouvelle.",
  "No such piece.": "Ce morceau n'existe pas.",
  "Stop the test in Studio first.": "Arrête d'abord le test dans Studio.",
  "Bad restore piece.": "Morceau de restauration invalide.",
  "The restore was interrupted: start it again.": "La restauration a été interrompue : relance-la.",
  "Piece {part} of {chunks} received.": "Morceau {part} sur {chunks} reçu.",
  "The backup has no contents list.": "La sauvegarde n'a pas de liste de contenu.",
  "The backup of {name} could not be read: {error}": "La sauvegarde de {name} n'a pas pu être lue : {error}",
  "Place restored ({count} {parts}). Ctrl+Z in Studio undoes it.": "Place restaurée ({count} {parts}). Ctrl+Z dans Studio la défait.",
  "part|restored": "partie",
  "parts|restored": "parties",
  "Roblox Studio is not connected to Quorvane. Open your place in Studio with the Quorvane plugin, then try again.":
    "Roblox Studio n'est pas connecté à Quorvane. Ouvre ta place dans Studio avec le plugin Quorvane, puis réessaie.",
  "Roblox Studio already has many calls waiting. Wait for them to finish, then try again.":
    "Roblox Studio a déjà de nombreux appels en attente. Attends qu'ils se terminent, puis réessaie.",
  "Roblox Studio did not answer within {seconds} seconds. It may be busy, paused in a dialog, or disconnected; check get_studio_state.":
    "Roblox Studio n'a pas répondu en {seconds} secondes. Il est peut-être occupé, arrêté sur une boîte de dialogue ou déconnecté ; vérifie get_studio_state.",
  "The Quorvane plugin in Studio is too old for this (version {version} needed). Restart Roblox Studio: Quorvane has already updated it.":
    "Le plugin Quorvane de Studio est trop ancien pour cela (version {version} nécessaire). Redémarre Roblox Studio : Quorvane l'a déjà mis à jour.",
};
