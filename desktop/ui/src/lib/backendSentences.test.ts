// Every sentence the backend writes for a view that shows it as it comes is
// said in French on a page loaded in French: walked from the C++ sources
// (and the Studio plugin's answers) that write them, each held against the
// one table of forms (or, for the team's feed, its own), so that a new
// sentence without French fails here.
import { describe, expect, it } from "vitest";
import { uiDictionary } from "../i18n/fr";
import {
  callArguments, coreSource, coreSources, desktopSource, diskHolders, failureChains, isProse, literalChains, luauStrings, messageShapes,
  pluginSource, proseOf, sample, sentencesOf, slice,
} from "../test/cppSentences";
import { inFrench } from "../test/inFrench";
import { backendFormOf, backendPartOf, saidFromBackend } from "./backendSaid";

/** Whether the page knows a backend sentence: a dictionary entry of its own, or a form of the table. */
const known = (sentence: string) => Object.prototype.hasOwnProperty.call(uiDictionary, sentence) || backendFormOf(sentence) !== null;
const unknown = (sentences: string[]) => sentences.filter((s) => !known(sample(s)));
// A piece said only inside another sentence (a failure's why) may be a part of the table.
const unknownPieces = (sentences: string[]) => sentences.filter((s) => !known(sample(s)) && backendPartOf(sample(s)) === null);
// What a failure of a project's files, an export or a copy says: a literal
// ending in ": " is followed by its why; the folder a full disk is named by
// is said inside that sentence.
const failuresOf = (...sources: string[]) => {
  const holders = new Set(sources.flatMap(diskHolders));
  return sources.flatMap(failureChains).filter((s) => isProse(s) && !holders.has(s)).map((s) => (s.endsWith(": ") ? `${s}{}` : s));
};
// What the backend writes with a value in it, short or long.
const withWords = (s: string) => isProse(s) || (/\{\}/.test(s) && /[A-Za-z]{2,}/.test(s.replace(/\{\}/g, "")));

describe("the backend's sentences, walked from its sources", () => {
  it("About's health report: every check's detail and fix, and the headline", () => {
    const written = literalChains(coreSource("production/health.cpp"))
      .filter((s) => /[A-Za-z]{2,}/.test(s) && s !== "{} GB" && !s.endsWith(".hpp"));
    expect(written.length).toBeGreaterThan(25);
    expect(unknown(written)).toEqual([]);
  });

  it("the data folder's contents and note", () => {
    const written = literalChains(slice("production/about.cpp", "Result<StorageCheck> storage_check", "AboutInfo about_info")).filter(isProse);
    expect(written).toHaveLength(5);
    expect(unknown(written)).toEqual([]);
  });

  it("a project's folder that is not what was registered, the kept-aside refusal among them", () => {
    const src = coreSource("projects/folder.cpp");
    const found = callArguments(src, "not_its_folder").map((args) => literalChains(args[1])[0]).filter(Boolean);
    expect(found).toHaveLength(5);
    const written = literalChains(src).filter(isProse).flatMap((s) =>
      s.includes("{}, so Quorvane reads and writes nothing there") ? found.map((f) => s.replace("{}, so", `${f}, so`))
        : found.includes(s) ? [] : [s]);
    // A refusal of a missing folder reaches the page as "not found: …".
    const said = written.map((s) => (/^project folder /.test(s) ? `not found: ${s}` : s));
    expect(said.length).toBeGreaterThanOrEqual(9);
    expect(unknown(said)).toEqual([]);
  });

  it("the Doctor's rules and findings", () => {
    const rules = ["ui", "assets", "blueprint", "remote", "graph", "data", "perf"].map((r) => `doctor/rules_${r}.cpp`);
    const written = [...proseOf("doctor/catalogue.cpp"), ...rules.flatMap((f) => literalChains(coreSource(f)).filter(withWords)), "Visible button"];
    expect(written.length).toBeGreaterThan(130);
    expect(unknown(written)).toEqual([]);
  });

  it("UI Design's history: what each step noted, and each step's name", async () => {
    const files = ["agents", "changesets", "gate", "runs", "studio"].map((f) => coreSource(`ui/${f}.cpp`));
    const calls = files.flatMap((src) => callArguments(src, "log_event")).filter((args) => /^"/.test(args[1]));
    const notes = calls.flatMap((args) => messageShapes(args[2]))
      // Composed from the words the other notes name: a role, a mode, who asked a round.
      .flatMap((s) => (s === "{} run{}" ? ["Designer run", "Critic run with screenshot"]
        : s === "{} round {}{}" ? ["automatic round {}", "user round {}: {}"] : [s]));
    expect(notes.length).toBeGreaterThan(10);
    // Values as the backend gives them, where a sample number would say nothing of the words around it.
    const values: Record<string, string> = { "{} ({})": "Good (deterministic+ai)", "UISpec {}": "UISpec from the UI Designer" };
    const { historyNoteText } = await inFrench(() => import("./backendSaid"));
    const written = notes.map((n) => values[n] ?? sample(n));
    expect(written.filter((n) => historyNoteText(n) === n)).toEqual([]);
    const { historyLine } = await inFrench(() => import("../ui-design/logic"));
    const actions = calls.map((args) => JSON.parse(args[1]) as string);
    expect(actions).toContain("run_prepared");
    const said = actions.map((action) => historyLine({ at: "2026-03-05T14:07:00Z", action, note: "" }));
    expect(said.filter((line) => /_/.test(line))).toEqual([]);
    expect(said.filter((line, i) => line.includes(` ${actions[i]} `))).toEqual([]);
  });

  it("the team's feed: every message the coordinator writes", async () => {
    const files = ["coordinator", "coordinator_agents", "coordinator_interrupted", "coordinator_results", "coordinator_schedule",
      "coordinator_tasks", "integration", "recording", "teams", "teams_integration"];
    const messages = files.flatMap((f) => callArguments(coreSource(`team/${f}.cpp`), "push_event"))
      .flatMap((args) => messageShapes(args[3] ?? ""))
      // An agent's own words after its message's kind, and the team's end, said by their own forms.
      .filter((m) => m !== "{}: {}" && m !== "PREPARE: {} · {}");
    const fixed = [...coreSource("team/coordinator.cpp").matchAll(/\{"\w+", "([^"]+)"\}/g)].map((m) => m[1]);
    expect(messages.length + fixed.length).toBeGreaterThan(30);
    // A role is named with its article; a contract by its name and version.
    const valued = (m: string) => sample(m).replace("take 7 task", "take an Architecture task")
      .replace("7 7 active", "BossState v2 active").replace("7 v7 → v7", "BossState v1 → v2");
    const { feedText } = await inFrench(() => import("../team/logic"));
    expect([...messages, ...fixed].filter((m) => feedText(valued(m)) === valued(m))).toEqual([]);
  });
});

describe("the backend's failures and notices, walked from their sources", () => {
  it("the store's start: what it found that the page says, and why it would not open the store", () => {
    // A copy named as the way back is followed by how to put it back.
    const putBack = literalChains(slice("projects/safekeeping.cpp", "std::string put_back_text", "\n}"))[0];
    expect(putBack).toMatch(/^\{\}: to put it back, /);
    const values: [RegExp, string][] = [[/^put_back_text\(/, sample(putBack)]];
    const refusals = ["projects/safekeeping.cpp", "store/found_log.cpp", "store/store.cpp", "store/log_record.cpp"]
      .flatMap((f) => callArguments(coreSource(f), "DbError"))
      .flatMap((args) => sentencesOf(args[1] ?? "", values)).filter(isProse).map((s) => `database error: ${s}`);
    expect(refusals.length).toBeGreaterThanOrEqual(12);
    expect(unknown(refusals)).toEqual([]);
    // Two lines of one store, and a store holding less than the last session left: the start's notices.
    const notices = [
      slice("projects/safekeeping.cpp", "std::string less_than_last_held", "FoundStore judge_found_store"),
      slice("projects/safekeeping.cpp", "judged.notice = judged.said = fmt::format(", "return judged;"),
    ].flatMap((src) => callArguments(src, "fmt::format")).flatMap((args) => sentencesOf(`fmt::format(${args.join(", ")})`))
      .filter(isProse);
    expect(notices.length).toBeGreaterThanOrEqual(4);
    expect(unknownPieces(notices)).toEqual([]);
    // The wrapping of a store that does not open, and how a log played can leave it.
    const wayBack = [...literalChains(slice("projects/safekeeping.cpp", "CoreError with_way_back", "\n}")),
      ...literalChains(slice("store/found_log.cpp", "std::string play_mismatch", "\n}")),
      ...literalChains(slice("store/found_log.cpp", "std::string mismatch;", "if (auto back"))].filter(isProse);
    expect(unknownPieces(wayBack.map((s) => (s.startsWith(". ") ? `database error: 7${s.replace(/\{\}$/, putBack)}` : s))))
      .toEqual([]);
  });

  it("a full disk, named by the folder it holds wherever the backend names one", () => {
    const [fullDisk] = literalChains(slice("util.cpp", "std::string full_disk_text", "\n}"));
    const holders = [...new Set(coreSources().flatMap((f) => diskHolders(coreSource(f))))];
    expect(holders).toContain("the data folder");
    const said = holders.flatMap((holder) => {
      const bare = fullDisk.replace("{}", holder).replace("{}", "/d");
      return [bare, `file system error: ${bare}`, `database error: ${bare}`];
    });
    expect(unknownPieces(said)).toEqual([]);
    expect(said.filter((s) => !s.startsWith("the disk") && !known(s))).toEqual([]);
  });

  it("a memory export's refusals", () => {
    const src = coreSource("memory/export_file.cpp");
    const written = [...failuresOf(src), ...literalChains(slice("memory/export_file.cpp", "const auto cannot", "};"))];
    expect(written.length).toBeGreaterThanOrEqual(5);
    expect(unknownPieces(written)).toEqual([]);
  });

  it("a model or animation not copied into the project, and what a project's files refuse", () => {
    const written = failuresOf(desktopSource("agent_tools/model_bank.cpp"), coreSource("animation_workshop/files.cpp"),
      coreSource("workspace/workspace.cpp"));
    expect(written).toContain("{} is a link: Quorvane writes into a project only through its own folders, so it wrote nothing through it");
    expect(written.length).toBeGreaterThanOrEqual(15);
    expect(unknown(written)).toEqual([]);
  });

  it("applying and undoing a change set, the undo refused in another folder among them", () => {
    const written = failuresOf(coreSource("changeset/apply.cpp"));
    expect(written.length).toBeGreaterThanOrEqual(10);
    expect(unknown(written)).toEqual([]);
  });

  it("Place backups: why taking or restoring one did not happen", () => {
    const written = [
      ...failuresOf(coreSource("place_backup/store.cpp"), coreSource("place_backup/exchange.cpp"),
        desktopSource("commands/place_backups.cpp")),
      // Studio's part: a call to the plugin that cannot be made or is not answered.
      ...literalChains(slice("bridge/hub.hpp", "kStudioNotConnected =", ";")),
      ...literalChains(slice("bridge/hub.cpp", "std::variant<ToolResult, PluginCallWait> start_plugin_call", "void Bridge::set_tool_host")),
    ].filter(isProse);
    expect(written.length).toBeGreaterThanOrEqual(15);
    expect(unknown(written)).toEqual([]);
    // What the plugin answers, a restore's outcome among them: any sentence, short or long.
    const plugin = pluginSource("Core/Commands.luau");
    const answers = luauStrings(plugin.slice(plugin.indexOf("function commands.snapshot_place"), plugin.indexOf("function commands.focus_camera")))
      .filter((s) => / /.test(s) && /[A-Za-z]{2,}/.test(s) && !/^\w+$/.test(s) && !/^Quorvane: /.test(s));
    expect(answers).toContain("Place restored ({} {}). Ctrl+Z in Studio undoes it.");
    expect(unknown(answers)).toEqual([]);
  });
});

describe("the backend's sentences on a page loaded in French", () => {
  it("are said by the most specific form they fit, values as they came", async () => {
    const { saidFromBackend: said } = await inFrench(() => import("./backendSaid"));
    const cases: [string, string][] = [
      // The shorter form would take the rest of this sentence for a folder.
      ["not found: project folder of Alpha: it is kept without a folder since /g/alpha became another project's; choose its folder to open it again",
        "introuvable : le dossier du projet Alpha : il est gardé sans dossier depuis que /g/alpha est devenu celui d'un autre projet ; choisis son dossier pour l'ouvrir à nouveau"],
      ["not found: project folder /g/alpha (moved or deleted?)", "introuvable : le dossier du projet /g/alpha (déplacé ou supprimé ?)"],
      ["Writable, 12.3 GB free", "Accessible en écriture, 12,3 Go libres"],
      ["Working. 2 things are not set up yet.", "Ça fonctionne. 2 éléments ne sont pas encore configurés."],
      ["`workspace:GetDescendants` is inside a while loop connection, so it runs on every frame rather than once.",
        "`workspace:GetDescendants` est dans une connexion boucle while : il s'exécute à chaque image plutôt qu'une fois."],
      ["Its status is Approved.", "Son statut est Approuvé."],
      // A sentence the table does not know stays as it came.
      ["Writable, 12.3 GB free, and something else", "Writable, 12.3 GB free, and something else"],
    ];
    expect(cases.map(([english]) => said(english))).toEqual(cases.map(([, shown]) => shown));
    expect(saidFromBackend("Writable, 12.3 GB free")).toBe("Writable, 12.3 GB free");
  });

  it("say each part of a sentence made of parts in French inside the whole", async () => {
    const { saidFromBackend: said } = await inFrench(() => import("./backendSaid"));
    const full = "the disk that holds the data folder /d is full: free some space on it and try again";
    const plein = "le disque qui contient le dossier de données /d est plein : libère de la place dessus et réessaie";
    const link = "assets is a link: Quorvane writes into a project only through its own folders, so it wrote nothing through it";
    const lien = "assets est un lien : Quorvane n'écrit dans un projet qu'à travers ses propres dossiers, il n'a donc rien écrit à travers lui";
    const cases: [string, string][] = [
      // The start's refusals, a why inside them.
      [`database error: ${full}`, `erreur de base de données : ${plein}`],
      [`database error: the write-ahead log /d/zelvador.db-wal found beside the store is played only once the store and the log are copied aside together, so that the store as it was can be put back, and that copy could not be made: file system error: ${full}`,
        `erreur de base de données : le journal d'écriture anticipée /d/zelvador.db-wal trouvé à côté de la base n'est rejoué qu'une fois la base et le journal copiés ensemble à part, pour que la base telle qu'elle était puisse être remise en place, et cette copie n'a pas pu être faite : erreur du système de fichiers : ${plein}`],
      ["database error: the write-ahead log found beside the store made it older than it was (of its start 3, where it was of its start 5) once played, and the store as it was could not be put back from /d/aside: file system error: Permission denied. To put it back by hand, close Quorvane, copy /d/aside/zelvador.db over /d/zelvador.db, delete zelvador.db-wal and zelvador.db-shm beside it, then start Quorvane again.",
        "erreur de base de données : une fois rejoué le journal d'écriture anticipée trouvé à côté d'elle, la base est devenue plus ancienne qu'elle n'était (de son démarrage 3, alors qu'elle était de son démarrage 5), et la base telle qu'elle était n'a pas pu être remise en place depuis /d/aside : erreur du système de fichiers : Permission denied. Pour la remettre en place à la main, ferme Quorvane, copie /d/aside/zelvador.db par-dessus /d/zelvador.db, supprime zelvador.db-wal et zelvador.db-shm à côté, puis relance Quorvane."],
      ["database error: /d/zelvador.db may be read and changed by other users than you (alice (uid 1000)): it holds your projects and prompts, for you alone, and Quorvane has written nothing into it. Make it yours alone (chmod 600 /d/zelvador.db), then start Quorvane again.",
        "erreur de base de données : la base /d/zelvador.db peut être lue et modifiée par d'autres utilisateurs que toi (alice (uid 1000)) : elle contient tes projets et tes prompts, pour toi seul, et Quorvane n'y a rien écrit. Rends-la à toi seul (chmod 600 /d/zelvador.db), puis relance Quorvane."],
      // An export, a copy and a change set: their whys.
      [`cannot write /h/m.json: Quorvane could not note in its data folder where the export is written: ${full}`,
        `impossible d'écrire /h/m.json : Quorvane n'a pas pu noter dans son dossier de données où l'export est écrit : ${plein}`],
      [`The model was not copied into the project: ${link}.`, `Le modèle n'a pas été copié dans le projet : ${lien}.`],
      [`The animation was not copied into the project: ${link}.`, `L'animation n'a pas été copiée dans le projet : ${lien}.`],
      ["This change was applied in /g/castle-copy, not in /g/castle where the project is now, so nothing was undone; open /g/castle-copy to undo it there",
        "Cette modification a été appliquée dans /g/castle-copy, pas dans /g/castle où se trouve le projet maintenant : rien n'a donc été défait ; ouvre /g/castle-copy pour l'y défaire"],
      ["could not be put back: file system error: the disk that holds the project folder /g/castle is full: free some space on it and try again",
        "n'a pas pu être remis en place : erreur du système de fichiers : le disque qui contient le dossier du projet /g/castle est plein : libère de la place dessus et réessaie"],
      ["this ChangeSet is already reverted", "ce lot de modifications est déjà défait"],
      ["access to this path is not allowed: .zelvador/project.json (agents cannot modify it)",
        "accès à ce chemin refusé : .zelvador/project.json (les agents ne peuvent pas le modifier)"],
      // What Back up now says when Studio is not there.
      ["Roblox Studio is not connected to Quorvane. Open your place in Studio with the Quorvane plugin, then try again.",
        "Roblox Studio n'est pas connecté à Quorvane. Ouvre ta place dans Studio avec le plugin Quorvane, puis réessaie."],
      // What Restore says it did, in the plugin's words.
      ["Place restored (3 parts). Ctrl+Z in Studio undoes it.", "Place restaurée (3 parties). Ctrl+Z dans Studio la défait."],
      ["Place restored (1 part). Ctrl+Z in Studio undoes it.", "Place restaurée (1 partie). Ctrl+Z dans Studio la défait."],
    ];
    expect(cases.map(([english]) => said(english))).toEqual(cases.map(([, shown]) => shown));
  });

  it("say what the start found of the store, the rows it names as the user knows them", async () => {
    const { storeFoundText } = await inFrench(() => import("../shell/StoreFound"));
    const putBack = "close Quorvane, copy that file over /d/zelvador.db, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again.";
    const remets = "ferme Quorvane, copie ce fichier par-dessus /d/zelvador.db, supprime zelvador.db-wal et zelvador.db-shm à côté s'ils y sont, puis relance Quorvane.";
    const less = (ended: string, holds: string) => `the data folder's database /d/zelvador.db holds less than Quorvane's last session left in it, as a store put back from an older backup does: that session ended with ${ended}; it holds ${holds}. Quorvane took it as it is and took nothing away: what it lacks may still be in a newer backup in /d/backups or in a copy of your own.`;
    const moins = (ended: string, holds: string) => `Au démarrage, Quorvane a trouvé ceci : la base de données du dossier de données /d/zelvador.db contient moins que ce que la dernière session de Quorvane y a laissé, comme une base remise en place depuis une sauvegarde plus ancienne : cette session s'est terminée avec ${ended} ; elle contient ${holds}. Quorvane l'a prise telle quelle et n'a rien retiré : ce qui lui manque se trouve peut-être encore dans une sauvegarde plus récente de /d/backups ou dans une copie à toi.`;
    const cases: [string, string][] = [
      [`the data folder's database /d/zelvador.db and your backups in /d/backups are two lines of one store, each holding what the other does not: the store holds 1 memory, "Coins" that no backup holds, and lacks 2 projects, "Castle", "Keep, and more", and 1 memory, "Map" that the newest backup, /d/backups/zelvador-2026-01-02.db (3 projects and 1 memory), holds. Quorvane took the store as it is, and keeps /d/backups/zelvador-2026-01-02.db until you remove it. To go on with that backup's line instead, ${putBack}`,
        `Au démarrage, Quorvane a trouvé ceci : la base de données du dossier de données /d/zelvador.db et tes sauvegardes de /d/backups sont deux branches d'une même base, chacune avec ce que l'autre n'a pas : la base contient 1 mémoire, « Coins » qu'aucune sauvegarde ne contient, et il lui manque 2 projets, « Castle », « Keep, and more » et 1 mémoire, « Map » que contient la sauvegarde la plus récente, /d/backups/zelvador-2026-01-02.db (3 projets et 1 mémoire). Quorvane a pris la base telle quelle et garde /d/backups/zelvador-2026-01-02.db jusqu'à ce que tu la supprimes. Pour continuer plutôt avec la branche de cette sauvegarde, ${remets}`],
      [less('3 projects and 5 memories, the newest project "Castle", the newest memory "Coins"', '2 projects and 5 memories, without the project "Castle"'),
        moins("3 projets et 5 mémoires, le projet le plus récent étant « Castle », la mémoire la plus récente étant « Coins »", "2 projets et 5 mémoires, sans le projet « Castle »")],
      [less('1 project and 1 memory, the newest memory "Coins"', '1 project and 0 memories, without the memory "Coins"'),
        moins("1 projet et 1 mémoire, la mémoire la plus récente étant « Coins »", "1 projet et 0 mémoire, sans la mémoire « Coins »")],
      [less('2 projects and 2 memories, the newest project "Keep"', '1 project and 1 memory, without the project "Keep" or the memory "Map"'),
        moins("2 projets et 2 mémoires, le projet le plus récent étant « Keep »", "1 projet et 1 mémoire, sans le projet « Keep » ni la mémoire « Map »")],
      [less("4 projects and 0 memories", "3 projects and 0 memories"), moins("4 projets et 0 mémoire", "3 projets et 0 mémoire")],
    ];
    expect(cases.map(([english]) => storeFoundText(english))).toEqual(cases.map(([, shown]) => shown));
  });
});
