// Every sentence the backend writes for a view that shows it as it comes is
// said in French on a page loaded in French: walked from the C++ sources
// that write them, each held against the one table of forms (or, for the
// team's feed, its own), so that a new sentence without French fails here.
import { describe, expect, it, vi } from "vitest";
import { uiDictionary } from "../i18n/fr";
import { callArguments, coreSource, isProse, literalChains, messageShapes, proseOf, sample, slice } from "../test/cppSentences";
import { backendFormOf, saidFromBackend } from "./backendSaid";

/** Whether the page knows a backend sentence: a dictionary entry of its own, or a form of the table. */
const known = (sentence: string) => Object.prototype.hasOwnProperty.call(uiDictionary, sentence) || backendFormOf(sentence) !== null;
const unknown = (sentences: string[]) => sentences.filter((s) => !known(sample(s)));
// What the backend writes with a value in it, short or long.
const withWords = (s: string) => isProse(s) || (/\{\}/.test(s) && /[A-Za-z]{2,}/.test(s.replace(/\{\}/g, "")));

async function french<T>(load: () => Promise<T>): Promise<T> {
  localStorage.setItem("quorvane.ui.lang", "fr");
  vi.resetModules();
  try {
    return await load();
  } finally {
    localStorage.removeItem("quorvane.ui.lang");
  }
}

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
    const { historyNoteText } = await french(() => import("./backendSaid"));
    const written = notes.map((n) => values[n] ?? sample(n));
    expect(written.filter((n) => historyNoteText(n) === n)).toEqual([]);
    const { historyLine } = await french(() => import("../ui-design/logic"));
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
    const { feedText } = await french(() => import("../team/logic"));
    expect([...messages, ...fixed].filter((m) => feedText(valued(m)) === valued(m))).toEqual([]);
  });
});

describe("the backend's sentences on a page loaded in French", () => {
  it("are said by the most specific form they fit, values as they came", async () => {
    const { saidFromBackend: said } = await french(() => import("./backendSaid"));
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
});
