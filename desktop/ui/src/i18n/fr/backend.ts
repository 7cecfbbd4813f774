// The backend's own sentences that views show as they come: About's health
// report and the data folder, the Doctor's rules and findings, UI Design's
// history, and the offline demo's words. Templates with values are read by
// their forms (lib/backendSaid.ts).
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
};
