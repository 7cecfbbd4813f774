import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { MEMORY_CATEGORIES } from "../agent/RememberDialog";
import { CHANGESET_LINE_TEXTS } from "../agent/TurnView";
import { GENRES, PROGRESS } from "../create/NewProjectPage";
import { DOCTOR_TABLED_TEXTS } from "../doctor/logic";
import { PLUGIN_STATES, TEXTS } from "../onboarding/FirstRun";
import { PLAN_TABS, planningBadge } from "../plan/logic";
import { SCAN_FIXED_TEXTS, SCAN_SYSTEMS } from "../plan/scan";
import { THEMES } from "../prefs/appearance";
import { TEAM_QUALIFIED_TEXTS, TEAM_TABLED_TEXTS } from "../team/logic";
import { ENGINE_NOTES, PROFILE_NAMES, SPEC_DEFAULTS, THREED_FORM_TEXTS, THREED_QUALIFIED_TEXTS } from "../threed/studio";
import { TESTLAB_QUALIFIED_TEXTS, TESTLAB_TABLED_TEXTS } from "../testlab/logic";
import { inFrench } from "../test/inFrench";
import { CRITIQUE_TABLED_TEXTS } from "../ui-design/critique";
import { UI_DESIGN_QUALIFIED_TEXTS, UI_DESIGN_TABLED_TEXTS } from "../ui-design/logic";
import { AGENT_PANEL_TABLED_TEXTS } from "../workspace/AgentPanel";
import { BACKEND_QUALIFIED_TEXTS, BACKEND_TABLED_TEXTS } from "../lib/backendSaid";
import { changesetSummary } from "../lib/format";
import { uiTexts } from "../test/uiTexts";
import { GUIDE_TABLED_TEXTS } from "../workspace/guideChanges";
import { PRESENCE_FORM_TEXTS } from "../workspace/presence";
import { makeTranslator, resolveLanguage, storedUiLanguage } from ".";
import { uiDictionary } from "./fr";

const fr = makeTranslator("fr", uiDictionary);
const en = makeTranslator("en", uiDictionary);

describe("language at load", () => {
  const cases: [string | null, string, string][] = [
    ["FR", "en-US", "en"],
    ["de", "fr-CA", "fr"],
    [null, "fr-CA", "fr"],
    [null, "en-FR", "en"],
    [null, "de-DE", "en"],
    ["fr", "en-US", "fr"],
    ["en", "fr-FR", "en"],
  ];
  it.each(cases)("stored %s with browser %s shows %s", (stored, browser, lang) => {
    if (stored === null) localStorage.removeItem("quorvane.ui.lang");
    else localStorage.setItem("quorvane.ui.lang", stored);
    expect(resolveLanguage(storedUiLanguage(), browser)).toBe(lang);
  });
});

describe("translate", () => {
  const cases: [string, string, string][] = [
    ["Working", "En cours", "Working"],
    ["Dismiss", "Ignorer", "Dismiss"],
    ["The agent is already working on a task for this project.", "L'agent travaille déjà sur une tâche de ce projet.", "The agent is already working on a task for this project."],
    ["A message without an entry", "A message without an entry", "A message without an entry"],
    ["constructor", "constructor", "constructor"],
    // A value the backend sends whole, which the export banner shows.
    ["Workspace or ReplicatedStorage", "Workspace ou ReplicatedStorage", "Workspace or ReplicatedStorage"],
  ];
  it.each(cases)("%s", (key, french, english) => {
    expect(fr.translate(key)).toBe(french);
    expect(en.translate(key)).toBe(english);
  });

  it("fills placeholders only when values are given", () => {
    expect(fr.translate("{n} MB", { n: 3 })).toBe("3 Mo");
    expect(en.translate("{n} MB", { n: 3 })).toBe("3 MB");
    expect(fr.translate("Open {name}")).toBe("Ouvrir {name}");
    expect(en.translate("{a} and {b}", { a: 1 })).toBe("1 and {b}");
  });

  it("tries the context-qualified key first", () => {
    expect(fr.translateIn("Working", "feature")).toBe("Fonctionne");
    expect(fr.translateIn("Working", "elsewhere")).toBe("En cours");
    expect(en.translateIn("Working", "feature")).toBe("Working");
  });
});

describe("a count", () => {
  it("takes the text for one by each language's rule: French says one of 0 and 1, English of 1", () => {
    expect([0, 1, 2].map((n) => [fr.isOne(n), en.isOne(n)])).toEqual([[true, false], [true, true], [false, false]]);
    const more = (t: typeof fr, n: number) => t.translateCount("{items} and {n} more", n, { items: "A, B", n });
    expect([more(fr, 1), more(fr, 3), more(en, 1), more(en, 3)]).toEqual(["A, B et 1 autre", "A, B et 3 autres", "A, B and 1 more", "A, B and 3 more"]);
    // A text whose count changes no word of French keeps its one form.
    expect(fr.translateCount("{n} MB", 1, { n: 1 })).toBe("1 Mo");
  });

  it("is said as the backend says it in a change set's summary", () => {
    expect(["Fix (1 script changed in Roblox Studio)", "Fix (2 scripts changed in Roblox Studio)"].map(changesetSummary))
      .toEqual(["Fix (1 script changed in Roblox Studio)", "Fix (2 scripts changed in Roblox Studio)"]);
  });

  it("says one more in the singular where a view lists the first few, on a page loaded in French", async () => {
    const [terminal, checklist] = await inFrench(() => Promise.all([import("../workspace/AgentTerminal"), import("../workspace/checklist")]));
    expect(terminal.leftOutNote(["/a\x01", "/b\x02", "/c\x03", "/d\x04"])).toBe(
      "Non saisis, car leurs noms contiennent des caractères de contrôle : a\\x01, b\\x02, c\\x03 et 1 autre");
    const errors = ["a.luau: bad", "b.luau: bad"];
    const bridge = {
      state: "connected", pluginCompatible: true, studio: { mode: "edit", placeName: "P", pluginVersion: "0.30.0" }, placeLinked: true,
      sync: { enabled: true, linked: true, upToDate: false, lastReport: { errors, created: 0, updated: 0, removed: 0 } },
    } as never;
    const sync = checklist.studioChecklist(bridge, null, true).find((step) => step.id === "sync")!;
    expect(sync.detail).toBe("a.luau: bad (et 1 autre)");
  });
});

describe("French dictionary", () => {
  const tabled = [
    ...GENRES.map(([, label]) => label),
    ...PROGRESS,
    ...Object.values(PLUGIN_STATES).flatMap((s) => [s.label, ...(s.hint ? [s.hint] : []), ...(s.said ? [s.said] : [])]),
    ...Object.values(TEXTS).flatMap((t) => [t.title, t.subtitle]),
    ...THEMES.map((t) => t.name),
    ...MEMORY_CATEGORIES.map(([, label]) => label),
    ...DOCTOR_TABLED_TEXTS,
    ...PLAN_TABS.map(([, label]) => label),
    ...(["basic", "semantic", "model_assisted"] as const).flatMap((m) => {
      const b = planningBadge(m);
      return b.tooltip ? [b.label, b.tooltip] : [b.label];
    }),
    ...TEAM_TABLED_TEXTS,
    ...TESTLAB_TABLED_TEXTS,
    ...CHANGESET_LINE_TEXTS,
    ...SCAN_FIXED_TEXTS,
    ...CRITIQUE_TABLED_TEXTS, ...UI_DESIGN_TABLED_TEXTS, ...AGENT_PANEL_TABLED_TEXTS,
    ...BACKEND_TABLED_TEXTS,
    ...ENGINE_NOTES, ...PROFILE_NAMES, ...SPEC_DEFAULTS, ...THREED_FORM_TEXTS,
    ...GUIDE_TABLED_TEXTS,
    ...PRESENCE_FORM_TEXTS,
  ];

  it("has an entry for every English text of the UI", () => {
    const missing = [...uiTexts("src").keys(), ...tabled].filter((k) => !(k in uiDictionary));
    expect(missing).toEqual([]);
  });

  it("has an entry for every status word a view says in a context of its own", () => {
    const qualified = [
      ...TEAM_QUALIFIED_TEXTS, ...UI_DESIGN_QUALIFIED_TEXTS, ...THREED_QUALIFIED_TEXTS, ...TESTLAB_QUALIFIED_TEXTS, ...SCAN_SYSTEMS.map((l) => `${l}|system`),
      "good|rating", "warning|rating", "poor|rating", ...BACKEND_QUALIFIED_TEXTS,
    ];
    expect(qualified.filter((k) => !(k in uiDictionary))).toEqual([]);
  });

  it("says Undo with a verb of its own, never Cancel's", () => {
    expect([fr.translate("Undo"), fr.translate("Cancel")]).toEqual(["Défaire", "Annuler"]);
    // Quorvane's own undo; Studio's Edit → Undo and Ctrl+Z are Studio's words.
    const undoing = Object.keys(uiDictionary).filter((k) =>
      /\b(undo|undoes|undone|undid|reverted|rolled back)\b/i.test(k) && !/Ctrl\+Z|undo the edit in Studio/.test(k));
    expect(undoing.length).toBeGreaterThan(20);
    expect(undoing.filter((k) => /annul/i.test(uiDictionary[k])).map((k) => `${k} → ${uiDictionary[k]}`)).toEqual([]);
  });

  it("keeps each key's placeholders and the house style", () => {
    const faults: string[] = [];
    const holes = (s: string) => (s.match(/\{\w+\}/g) ?? []).sort().join();
    for (const [key, french] of Object.entries(uiDictionary)) {
      const base = key.split("|")[0];
      if (holes(base) !== holes(french)) faults.push(`placeholders: ${key}`);
      if (/\S[:;?](\s|$)/.test(french.replace(/https?:/g, ""))) faults.push(`space before punctuation: ${french}`);
      if (french.includes("...")) faults.push(`ellipsis: ${french}`);
      if (/[“”"]/.test(french) || /«\S|\S»/.test(french)) faults.push(`quotes: ${french}`);
    }
    expect(faults).toEqual([]);
  });
});

describe("the Studio plugin's controls named on a page loaded in French", () => {
  // The plugin's own texts: a French Studio shows its French ones.
  const plugin = readFileSync(join(import.meta.dirname, "../../../../zelvador-core/src/bridge/plugin/Core/Helpers.luau"), "utf8");
  const frenchPlugin = (key: string) => new RegExp(`\\bfr = \\{[\\s\\S]*?\\b${key} = "([^"]+)"`).exec(plugin)![1];

  it("are called by the names the plugin shows in French", () => {
    const [title, connect] = [frenchPlugin("title"), frenchPlugin("connect")];
    expect([title, connect]).toEqual(["Lien Quorvane", "Connecter"]);
    const naming = Object.keys(uiDictionary).filter((k) => /Quorvane Bridge widget|click Connect\b/.test(k));
    expect(naming.length).toBeGreaterThan(3);
    const wrong = naming.filter((k) => (/Quorvane Bridge widget/.test(k) && !uiDictionary[k].includes(`panneau ${title}`))
      || (/click Connect\b/.test(k) && !uiDictionary[k].includes(`sur ${connect}`)));
    expect(wrong.map((k) => `${k} → ${uiDictionary[k]}`)).toEqual([]);
  });
});

describe("a page loaded in French", () => {
  const french = () => inFrench(() => import("../lib/format"));

  it("writes the backend's change set summaries in French and keeps the plan's words", async () => {
    const { changesetSummary } = await french();
    const cases: [string, string][] = [
      ["Add the boss module (1 file)", "Add the boss module (1 fichier)"],
      ["Add the boss module (3 files)", "Add the boss module (3 fichiers)"],
      ["Fix BossService (2 scripts changed in Roblox Studio)", "Fix BossService (2 scripts modifiés dans Roblox Studio)"],
      ["Fix BossService (1 script changed in Roblox Studio)", "Fix BossService (1 script modifié dans Roblox Studio)"],
      [
        "Integrated result of 2 task(s): 3 file(s), 1 Studio script(s), 0 GUI change(s) · protected features affected: Coins \u2014 project files",
        "Résultat intégré de 2 tâche(s) : 3 fichier(s), 1 script(s) Studio, 0 modification(s) d'interface · fonctionnalités protégées touchées : Coins \u2014 fichiers du projet",
      ],
      ["A summary of the model's own (files)", "A summary of the model's own (files)"],
      // The offline demo's words are Quorvane's own.
      ["This is the offline demo provider: it does not call an AI model. (1 file)",
        "Ceci est le fournisseur de démo hors ligne : il n'appelle aucun modèle d'IA. (1 fichier)"],
    ];
    for (const [sent, shown] of cases) expect(changesetSummary(sent)).toBe(shown);
    const { planText } = await inFrench(() => import("../agent/TurnView"));
    expect(planText("1. This is the offline demo provider: it does not call an AI model.\n2. Add a module")).toBe(
      "1. Ceci est le fournisseur de démo hors ligne : il n'appelle aucun modèle d'IA.\n2. Add a module");
  });

  it("writes dates in the French form", async () => {
    const { dateTime } = await french();
    expect(dateTime("2026-03-05T14:07:00Z")).toMatch(/^5 mars 2026/);
  });

  it("writes sizes and decimals with the French decimal comma", async () => {
    const { compactCount, decimal, formatBytes } = await french();
    expect([formatBytes(17408), formatBytes(3 * 1048576), compactCount(12345), decimal(0.5, 2)]).toEqual(["17,0 Ko", "3,0 Mo", "12,3k", "0,50"]);
  });

  it("writes the team feed's messages in French, the task titles as they came", async () => {
    const { feedText } = await inFrench(() => import("../team/logic"));
    const cases: [string, string][] = [
      ["Task \"Coin pickup\" (Gameplay)", "Tâche « Coin pickup » (Gameplay)"],
      ["\"Visual review\" is blocked: no agent of this team can take a 3D Visual Critic task",
        "«\u00a0Visual review\u00a0» est bloquée : aucun agent de cette équipe ne peut prendre une tâche Critique visuel 3D"],
      ["\"Dance\" is blocked: no agent of this team can take an Animation Agent task",
        "«\u00a0Dance\u00a0» est bloquée : aucun agent de cette équipe ne peut prendre une tâche Agent d'animation"],
      ["\"Shop\" failed (compile error); automatic retry 1/2", "« Shop » a échoué (compile error) ; nouvel essai automatique 1/2"],
      ["Every task is done: ready to prepare the integration", "Toutes les tâches sont faites : l'intégration peut être préparée"],
      ["7 tasks done, 2 cancelled: ready to prepare the integration", "7 tâches terminées, 2 annulées : l'intégration peut être préparée"],
      ["1 task done, 1 cancelled: ready to prepare the integration", "1 tâche terminée, 1 annulée : l'intégration peut être préparée"],
      ["Every task was cancelled: nothing to integrate", "Toutes les tâches ont été annulées : rien à intégrer"],
      ["1 task done, 4 cancelled: no task produced a change, so there is nothing to integrate",
        "1 tâche terminée, 4 annulées : aucune tâche n'a proposé de modification, il n'y a donc rien à intégrer"],
      ["Every task is done: no task produced a change, so there is nothing to integrate",
        "Toutes les tâches sont faites : aucune n'a proposé de modification, il n'y a donc rien à intégrer"],
      ["Integration Review added by Quorvane", "Revue d'intégration ajoutée par Quorvane"],
      ["BossState v2 active · 3 consumer task(s)", "BossState v2 actif · 3 tâches consommatrices"],
      ["BossState v2 active · 1 consumer task(s)", "BossState v2 actif · 1 tâche consommatrice"],
      ["\"Boss\" done · handoff created · 0 dependent task(s) notified", "«\u00a0Boss\u00a0» terminée · passation créée · 0 tâche dépendante prévenue"],
      ["BossState v1 → v2 · affected tasks: 2", "BossState v1 → v2 · tâches concernées : 2"],
      ["Builder reached its token budget; no new task will be assigned",
        "Builder a atteint son budget de jetons ; aucune nouvelle tâche ne lui sera confiée"],
      ["Cannot start: src/shop.lua is owned by a1 (task t2). Options: wait / ask the Lead",
        "Impossible de commencer : src/shop.lua est utilisé par un autre agent."],
      ["Integrated ChangeSet(s) ready for your review: cs-1, cs-2 (4 task(s))",
        "Lots de modifications intégrés prêts pour ta relecture : cs-1, cs-2 (4 tâches)"],
      ["Integrated ChangeSet(s) ready for your review: cs-1 (1 task(s))",
        "Lot de modifications intégré prêt pour ta relecture : cs-1 (1 tâche)"],
      ["Something the coordinator said in a new way", "Something the coordinator said in a new way"],
    ];
    for (const [sent, shown] of cases) expect(feedText(sent)).toBe(shown);
  });

  it("agrees a console's run lines with what runs: a team's task, plan or reply, and a UI Design role", async () => {
    const [team, ui, { translate }] = await inFrench(() => Promise.all([import("../team/logic"), import("../ui-design/logic"), import(".")]));
    const task = (status: string) => ({ status, error: null }) as never;
    const said = (line: [string, string] | null) => line?.[1];
    const quoted = (title: string) => `«\u00a0${title}\u00a0»`;
    // A team's runs are named by feminine nouns: une tâche, une planification, une réponse.
    const cases: [string | undefined, string][] = [
      [said(team.eventLine(translate("Task \"{title}\"", { title: "Boss health" }), { type: "started", task: task("generating") } as never)),
        `Tâche ${quoted("Boss health")} démarrée`],
      [said(team.eventLine(translate("Planning"), { type: "started", task: task("generating") } as never)), "Planification démarrée"],
      [said(team.eventLine(translate("Reply"), { type: "finished", task: task("failed"), changeset: null } as never)), "Réponse échouée"],
      [said(team.eventLine(translate("Task \"{title}\"", { title: "Shop" }), { type: "finished", task: task("applied"), changeset: null } as never)),
        `Tâche ${quoted("Shop")} appliquée`],
      // A UI Design role is un designer, un implémenteur, un critique.
      [said(ui.eventLine("designer", { type: "started", task: task("generating") } as never)), "Designer UI démarré"],
      [said(ui.eventLine("implementer", { type: "finished", task: task("failed") } as never)), "Implémenteur UI échoué"],
      [said(ui.eventLine("critic", { type: "finished", task: task("cancelled") } as never)), "Critique visuel annulé"],
      [said(ui.eventLine("designer", { type: "finished", task: task("rejected") } as never)), "Designer UI refusé"],
    ];
    expect(cases.map(([got]) => got)).toEqual(cases.map(([, want]) => want));
  });

  it("writes a day the same way whether a time follows or not", async () => {
    const { dateOnly, dateTime } = await french();
    expect(dateOnly("2026-03-05T14:07:00Z")).toBe("5 mars 2026");
    expect(dateTime("2026-03-05T14:07:00Z").startsWith(dateOnly("2026-03-05T14:07:00Z"))).toBe(true);
  });
});

describe("the status words of the team, the 3D Studio and UI Design on a page loaded in French", () => {
  it("are French, and what the page does not know stays as it came", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const [team, studio, ui, i18n] = await Promise.all([
        import("../team/logic"), import("../threed/studio"), import("../ui-design/logic"), import("."),
      ]);
      const cases: [string, string][] = [
        [team.taskStatusLabel("ready"), "prête"],
        [team.taskStatusLabel("waiting_dependency"), "attend une dépendance"],
        [team.taskStatusLabel("failed"), "échouée"],
        [team.agentTaskStatusLabel("awaiting_approval"), "attend l'approbation"],
        [team.agentTaskStatusLabel("someday_status"), "someday status"],
        [team.contractStatusLabel("active"), "actif"],
        [studio.assetNameText("Model"), "Modèle"],
        [studio.assetNameText("Low-poly Dragon"), "Low-poly Dragon"],
        [studio.assetTypeLabel("model"), "modèle"],
        [studio.assetTypeLabel("new_kind"), "new kind"],
        [studio.jobLineText("rendering preview"), "rendu de l'aperçu"],
        [studio.jobLineText("op add_box"), "op add_box"],
        [studio.versionStatusLabel("previewed"), "aperçu prêt"],
        [studio.assetStatusLabel("roblox_ready"), "prêt pour Roblox"],
        [studio.ratingLabel("good"), "bon"],
        [ui.ratingLabel("good"), "bon"],
        [ui.verdictLabel("pass_with_warnings"), "réussi avec avertissements"],
        [studio.sessionLogText("Asset spec ready"), "Fiche de l'asset prête"],
        [studio.sessionLogText("Version 2: 812 triangles, 3 material(s)"), "Version 2 : 812 triangles, 3 matériau(x)"],
        [studio.sessionLogText("Version 3 failed: Blender exited with 1"), "La version 3 a échoué : Blender exited with 1"],
        [studio.sessionLogText("A line of a newer backend"), "A line of a newer backend"],
        // The engine's status line and the session's budget profile.
        [studio.engineNoteText("Blender is licensed under the GNU GPL. Quorvane bundles no Blender source."),
          "Blender est sous licence GNU GPL. Quorvane n'inclut aucun code source de Blender."],
        [studio.engineNoteText("Blender exited with 1"), "Blender exited with 1"],
        [studio.engineModeLabel("existing"), "Blender existant"],
        [studio.profileNameText("Roblox Cross-platform"), "Roblox multiplateforme"],
        // A job refused on a busy machine, as the command's error says it.
        [i18n.translate("The 3D engine is busy or the machine is under pressure; the job was not started. Try again in a moment."),
          "Le moteur 3D est occupé ou la machine est très chargée : la tâche n'a pas été lancée. Réessaie dans un instant."],
        // The 3D engine is "prêt"; a task is "prête".
        [i18n.translate("ready"), "prêt"],
      ];
      expect(cases.map(([got]) => got)).toEqual(cases.map(([, want]) => want));
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
      vi.resetModules();
    }
  });
});

describe("Quorvane's own words in what the page shows, on a page loaded in French", () => {
  it("calls a game's place a place, never a location", () => {
    const placeKeys = Object.keys(uiDictionary).filter((k) => /\bplaces?\b/i.test(k));
    expect(placeKeys.length).toBeGreaterThan(10);
    expect(placeKeys.filter((k) => /emplacement|\blieux?\b/i.test(uiDictionary[k])).map((k) => `${k} → ${uiDictionary[k]}`)).toEqual([]);
    expect(fr.translate("Your projects stay on this computer: the AI you choose reads the files it works on, and a 3D model you make is shared with the community only if you say so. Quorvane keeps a backup of your place before the AIs change it.")).toBe(
      "Tes projets restent sur cet ordinateur : l'IA que tu choisis lit les fichiers sur lesquels elle travaille, et un modèle 3D que tu crées n'est partagé avec la communauté que si tu le dis. Quorvane garde une sauvegarde de ta place avant que les IA ne la modifient.",
    );
  });

  it("says the memory and blueprint cards' own words in French, the feature's and the paths as they came", async () => {
    const texts = await inFrench(() => import("../blueprint/texts"));
    const cases: [string, string][] = [
      [texts.curatorTitleText("Blueprint: Systems → Module de combat"), "Blueprint : Systèmes → Module de combat"],
      [texts.curatorTitleText("Inventory System"), "Inventory System"],
      [texts.curatorSummaryText("Added sprint. Validated by applying ChangeSet 1a2b3c4d (src/Sprint.luau)."),
        "Added sprint. Validé en appliquant le lot de modifications 1a2b3c4d (src/Sprint.luau)."],
      // Cut at 600 characters, it keeps what it has.
      [texts.curatorSummaryText("Added sprint. Validated by applying ChangeSet 1a2b3c4d (src/a.luau, src/b…"),
        "Added sprint. Validé en appliquant le lot de modifications 1a2b3c4d (src/a.luau, src/b…"],
      [texts.blueprintEntryText("Added sprint Scripts: src/Sprint.luau."), "Added sprint Scripts : src/Sprint.luau."],
      [texts.sectionName("systems"), "systèmes"],
      [texts.sectionName("core_design"), "conception"],
    ];
    expect(cases.map(([got]) => got)).toEqual(cases.map(([, want]) => want));
    // In English the section as stored, its first underscore as a space.
    vi.resetModules();
    const english = await import("../blueprint/texts");
    expect([english.sectionName("core_design"), english.curatorTitleText("Blueprint: Systems → Shop")]).toEqual(["core design", "Blueprint: Systems → Shop"]);
  });

  it("keeps a memory card's stored English when the user saves it as shown", async () => {
    const card = await inFrench(() => import("../agent/SuggestionCard"));
    const s = {
      id: "s", kind: "blueprint_update", scope: "project", projectId: "p", category: "architecture_pattern", tags: [],
      title: "Blueprint: Systems → Shop", summary: "Added a shop", reason: "",
      blueprint: { section: "systems", key: "Shop", text: "Added a shop Scripts: src/Shop.luau.", roadmapCompleted: true },
    } as never;
    const shown = card.shownSuggestion(s);
    expect(shown).toEqual({ title: "Blueprint : Systèmes → Shop", text: "Added a shop Scripts : src/Shop.luau." });
    const kept = card.savedSuggestion(s, shown.title, shown.text) as { title: string; blueprint: { text: string } };
    expect([kept.title, kept.blueprint.text]).toEqual(["Blueprint: Systems → Shop", "Added a shop Scripts: src/Shop.luau."]);
    const edited = card.savedSuggestion(s, "Boutique", shown.text) as { title: string };
    expect(edited.title).toBe("Boutique");
  });

  it("says an undo's file count in French", async () => {
    const [review, { translate }] = await inFrench(() => Promise.all([import("../review/logic"), import(".")]));
    const log: string[] = [];
    const actions = review.reviewActions({
      projectId: "p1", confirm: async () => false, log: (_, m) => log.push(m), setLists: () => {}, merge: () => {},
      commands: {
        undoLastChange: async () => ({ id: "cs", summary: "Add a shop (1 file)", status: "reverted" }),
        listChangesets: async () => [], listSnapshots: async () => [],
      } as never,
    });
    await actions.undo();
    expect(log[0]).toBe(translate("Undid last change: {summary}", { summary: "Add a shop (1 fichier)" }));
  });
});

describe("the reading of a place on a page loaded in French", () => {
  it("writes each of its sentences in French, with the systems it knows in French", async () => {
    const { scanSentence } = await inFrench(() => import("../plan/scan"));
    const cases: [string, string][] = [
      ["48 scripts. It looks like this project already has: Keeping player progress, Mining, Shop.",
        "48 scripts. Ce projet semble déjà avoir : Sauvegarde de la progression, Minage, Boutique."],
      // A system this page does not know keeps its name.
      ["12 scripts. It looks like this project already has: Pets, Racing.", "12 scripts. Ce projet semble déjà avoir : Animaux de compagnie, Racing."],
      ["144 scripts, none of which name a system Quorvane recognises.", "144 scripts, dont aucun ne nomme un système que Quorvane reconnaît."],
      ["3 of 48 scripts have not been read, so this is based on their names.", "3 scripts sur 48 n'ont pas été lus : ceci se fonde donc sur leurs noms."],
      ["Connect Roblox Studio and Quorvane can read what is already there.", "Connecte Roblox Studio et Quorvane pourra lire ce qui s'y trouve déjà."],
      ["A sentence the backend says in a new way.", "A sentence the backend says in a new way."],
    ];
    for (const [sent, shown] of cases) expect(scanSentence(sent)).toBe(shown);
  });

  it("names each system it saw in French", async () => {
    const { SCAN_SYSTEMS: systems, scanSystem } = await inFrench(() => import("../plan/scan"));
    expect(systems.map(scanSystem)).toEqual([
      "Inventaire", "Combat", "Quêtes", "Boutique", "Sauvegarde de la progression", "Monnaie", "Ennemis", "Boss", "Fabrication",
      "Animaux de compagnie", "Minage",
    ]);
    expect(scanSystem("Racing")).toBe("Racing");
  });
});

describe("the backend's texts of the Test Lab, the Doctor and the team on a page loaded in French", () => {
  async function frenchModules() {
    const [testlab, doctor, team] = await inFrench(() =>
      Promise.all([import("../testlab/logic"), import("../doctor/logic"), import("../team/logic")]));
    return { testlab, doctor, team };
  }

  it("writes a generated scenario in French, the feature's own words as they came", async () => {
    const { testlab } = await frenchModules();
    const cases: [string, string][] = [
      ["Sprint: the ordinary case", "Sprint : le cas ordinaire"],
      ["A player can sprint without anything going wrong", "Un joueur peut sprint sans que rien ne tourne mal"],
      ["Boss fight works, without anything going wrong", "Boss fight fonctionne, sans que rien ne tourne mal"],
      ["Use sprint", "Utilise sprint"],
      ["Use the feature, then die or reset", "Utilise la fonctionnalité, puis meurs ou réinitialise"],
      ["Use boss fight the way a player would", "Utilise boss fight comme le ferait un joueur"],
      ["Trigger the action through the remote this feature uses as normal",
        "Déclenche l'action par le remote qu'utilise cette fonctionnalité, normalement"],
      ["Trigger the action through BuyItem as normal", "Déclenche l'action par BuyItem, normalement"],
      ["ShopGui: open, use, close", "ShopGui : ouvrir, utiliser, fermer"],
      ["Open ShopGui", "Ouvre ShopGui"],
      ["The limiting resource runs out", "La ressource qui limite s'épuise"],
      ["Nothing is granted, nothing is deducted, and you are told why", "Rien n'est accordé, rien n'est retiré, et on te dit pourquoi"],
      ["The player can complete the flow without getting stuck", "Le joueur peut aller jusqu'au bout sans être bloqué"],
      // A text the user wrote stays as it came.
      ["You go faster and the stamina bar drains", "You go faster and the stamina bar drains"],
    ];
    expect(cases.map(([sent]) => testlab.planText(sent))).toEqual(cases.map(([, shown]) => shown));
    expect(testlab.planRationale("Medium risk — 3 scenarios for a movement feature, which changed recently.")).toBe(
      "Risque moyen — 3 scénarios pour une fonctionnalité de type déplacement, modifiée récemment.");
    expect(testlab.planRationale("Low risk — 1 scenario for a phases and rounds feature.")).toBe(
      "Risque faible — 1 scénario pour une fonctionnalité de type phases et manches.");
    expect(testlab.planRationale("Low risk — 1 scenario for an other feature.")).toBe(
      "Risque faible — 1 scénario pour une fonctionnalité de type autre.");
    expect([testlab.labText("1 of 1 first-playable feature validated"), testlab.labText("2 of 3 first-playable features validated"),
      testlab.labText("Every critical feature was passing as of 5 mars (1 scenarios).")]).toEqual([
      "1 sur 1 fonctionnalité de la première version jouable validée", "2 sur 3 fonctionnalités de la première version jouable validées",
      "Chaque fonctionnalité critique passait au 5 mars (1 scénario)."]);
    expect(testlab.assertionText({ point: { label: "How much stamina is left" }, kind: "equal", expected: "0" })).toBe("L'endurance qui reste vaut 0");
    expect(testlab.assertionText({ point: { label: "Stamina.Current" }, kind: "changed", expected: null })).toBe("Stamina.Current change");
    expect([testlab.priorityLabel("critical"), testlab.scenarioStatusLabel("pass"), testlab.scenarioStatusLabel("blocked")]).toEqual(
      ["critique", "réussi", "bloqué"]);
  });

  it("writes what a scan did not examine in French, its counts as they came", async () => {
    const { doctor } = await frenchModules();
    const cases: [string, string][] = [
      ["Quick scan: 14 rules that need script source did not run. Run a Full scan to include them.",
        "Analyse rapide : 14 règles qui lisent le code des scripts ne se sont pas appliquées. Lance une analyse complète pour les inclure."],
      ["No GUI snapshot, so UI and mobile layout rules did not run.",
        "Aucun relevé de l'interface : les règles d'interface et de mise en page mobile ne se sont pas appliquées."],
      ["3 of 213 known scripts have not been read.", "3 scripts connus sur 213 n'ont pas été lus."],
      ["2 rule(s) are suppressed for this project.", "2 règle(s) désactivée(s) pour ce projet."],
      ["A note of a newer backend.", "A note of a newer backend."],
    ];
    expect(cases.map(([sent]) => doctor.coverageNoteText(sent))).toEqual(cases.map(([, shown]) => shown));
  });

  it("writes the Quality Gate's failure in French, the paths and names as they came", async () => {
    const { team } = await frenchModules();
    const cases: [string, string][] = [
      ["Quality Gate failed \u2014 scope: outside scope: src/shop.lua, src/ui.lua; ownership: no lease for: src/shop.lua",
        "Échec du contrôle qualité — périmètre : hors du périmètre : src/shop.lua, src/ui.lua ; baux : aucun bail pour : src/shop.lua"],
      ["Quality Gate failed \u2014 contract_provides:BossState: missing symbols: getPhase",
        "Échec du contrôle qualité — contrat BossState fourni : symboles manquants : getPhase"],
      // A proposal's own problems are the validator's words, and may hold "; " themselves.
      ["Quality Gate failed \u2014 changeset_validity: path escapes the project; empty file name; review_verdict: reviewer reported a failure or gave no verdict",
        "Échec du contrôle qualité — proposition : path escapes the project; empty file name ; relecture : la relecture a signalé un échec ou n'a donné aucun verdict"],
      ["No agent of this team can take a 3D Visual Critic task.", "No agent of this team can take a 3D Visual Critic task."],
    ];
    expect(cases.map(([sent]) => team.failureText(sent))).toEqual(cases.map(([, shown]) => shown));
    expect([team.feedText("Quality Gate Fail (7 check(s))"), team.feedText("Quality Gate Pass (1 check(s))")])
      .toEqual(["Contrôle qualité échoué (7 vérifications)", "Contrôle qualité réussi (1 vérification)"]);
    expect(team.feedText("\"Shop\" failed (Quality Gate failed \u2014 scope: outside scope: src/a.lua); automatic retry 1/2")).toBe(
      "« Shop » a échoué (Échec du contrôle qualité — périmètre : hors du périmètre : src/a.lua) ; nouvel essai automatique 1/2");
    expect([team.gateCheckLabel("engine_review"), team.gateDetailText("2 error(s), 0 warning(s)"), team.gateVerdictLabel("pass_with_warnings")])
      .toEqual(["revue du moteur", "2 erreurs, 0 avertissement", "réussi avec avertissements"]);
    expect([team.gateDetailText("1 proposal(s), 3 path(s)"), team.gateDetailText("1 unresolved static reference(s)")])
      .toEqual(["1 proposition, 3 chemins", "1 référence statique non résolue"]);
  });
});

describe("the team's blocked tasks and end on a page loaded in French", () => {
  const q = (title: string) => `«\u00a0${title}\u00a0»`;

  it("says why each task is blocked and the one thing to do, records stored before read alike", async () => {
    const team = await inFrench(() => import("../team/logic"));
    const { teamTask } = await import("../team/testFixtures");
    const cases: [role: string, failure: string | null, room: boolean, said: string][] = [
      ["asset_visual_critic", "No agent of this team can take a 3D Visual Critic task.", true,
        `${q("Review")} est bloquée : Aucun agent de cette équipe ne peut prendre une tâche Critique visuel 3D. Ajoute un agent Critique visuel 3D.`],
      ["asset_visual_critic", "No agent of this team can take a 3D Visual Critic task. Add a 3D Visual Critic agent or cancel the task.", false,
        `${q("Review")} est bloquée : Aucun agent de cette équipe ne peut prendre une tâche Critique visuel 3D. Annule-la : l'équipe est complète.`],
      ["animation_agent", "No agent of this team can take a Animation Agent task: it needs a advanced model or better. Give an agent a "
        + "stronger model, add a Animation Agent agent or cancel the task.", true,
        `${q("Review")} est bloquée : Aucun agent de cette équipe ne peut prendre une tâche Agent d'animation : il lui faut au moins un modèle avancé. `
        + "Donne un modèle plus fort à un agent qui peut la prendre."],
      ["animation_agent", "No agent of this team can take an Animation Agent task: none that may take it has 5000 tokens of its budget left.", true,
        `${q("Review")} est bloquée : Aucun agent de cette équipe ne peut prendre une tâche Agent d'animation : aucun de ceux qui le pourraient `
        + "n'a encore 5000 jetons de budget. Ajoute un Agent d'animation."],
      ["qa", "a dependency was cancelled", true, `${q("Review")} est bloquée : une tâche dont elle dépend a été annulée. Annule-la aussi.`],
      ["qa", "Cannot start: src/a.lua is owned by a1 (task t1). Options: WAIT / REQUEST_CHANGE", true,
        `${q("Review")} est bloquée : src/a.lua est utilisé par un autre agent. Transfère la propriété à cette tâche.`],
      ["qa", null, true, `${q("Review")} est bloquée. Lève ce qui la bloque.`],
    ];
    const said = cases.map(([role, failure, room]) => team.stuckSentences({
      on: [teamTask("r", role as never, { title: "Review", status: "blocked", failure })], waiting: 0, room,
    })[1]);
    expect(said).toEqual(cases.map(([, , , shown]) => shown));
  });

  it("says how many tasks are left and how the team ended, each plural right", async () => {
    const team = await inFrench(() => import("../team/logic"));
    const { teamTask } = await import("../team/testFixtures");
    const lead = (waiting: number) => team.stuckSentences({ on: [], waiting, room: true })[0];
    expect([lead(1), lead(3)]).toEqual([
      "L'équipe est à l'arrêt : la tâche restante attend ce qui a échoué ou est bloqué.",
      "L'équipe est à l'arrêt : les 3 tâches restantes attendent ce qui a échoué ou est bloqué.",
    ]);
    const ended = (changed: boolean, ...statuses: string[]) => team.endSentence(statuses.map((status, i) =>
      teamTask(`t${i}`, "gameplay", { status: status as never, changesetIds: changed ? [`cs-${i}`] : [] })));
    expect([
      ended(true, "done", "cancelled"), ended(true, "done", "done", "cancelled", "cancelled"), ended(true, "cancelled"),
      ended(false, "done", "cancelled"), ended(false, "done"),
    ]).toEqual([
      "Équipe : 1 tâche terminée, 1 annulée. Prépare l'intégration pour relire le Diff final.",
      "Équipe : 2 tâches terminées, 2 annulées. Prépare l'intégration pour relire le Diff final.",
      "Équipe : toutes les tâches ont été annulées, il n'y a donc rien à intégrer.",
      "Équipe : 1 tâche terminée, 1 annulée. Aucune tâche n'a proposé de modification, il n'y a donc rien à intégrer.",
      "Équipe : toutes les tâches sont terminées. Aucune tâche n'a proposé de modification, il n'y a donc rien à intégrer.",
    ]);
    expect(team.modeBadge("team")).toBe("ÉQUIPE");
  });
});

describe("the team's counts and waits on a page loaded in French", () => {
  it("says each count in the form it takes, from one on", async () => {
    const [team, tasks] = await inFrench(() => Promise.all([import("../team/logic"), import("../workspace/teamTasks")]));
    const { teamTask } = await import("../team/testFixtures");
    const by = (text: string, noun?: string) => [1, 2].map((n) => team.counted(text, n, { n }, noun));
    expect([by(" · {n} blocked", "task"), by(" · {n} failed", "task"), by("{n} blocked", "task"), by("{n} failed", "task")]).toEqual([
      [" · 1 bloquée", " · 2 bloquées"], [" · 1 échouée", " · 2 échouées"], ["1 bloquée", "2 bloquées"], ["1 échouée", "2 échouées"],
    ]);
    expect([by("Quality Gate evidence ({n} report(s))"), by(" · proposed {n} change(s) (held for integration)")]).toEqual([
      ["Preuves du contrôle qualité (1 rapport)", "Preuves du contrôle qualité (2 rapports)"],
      [" · 1 modification proposée (gardée pour l'intégration)", " · 2 modifications proposées (gardées pour l'intégration)"],
    ]);
    expect(by("{n} memory suggestion(s) from the team session — review them in the AI Team tab.")[0])
      .toBe("1 suggestion de mémoire de la session d'équipe — relis-la dans l'onglet Équipe IA.");
    const line = (...statuses: string[]) => tasks.teamTaskLine(statuses.map((status, i) => teamTask(`t${i}`, "gameplay", { status: status as never })))!.text;
    expect([line("ready"), line("done"), line("done", "done")]).toEqual(["0/1 tâche terminée", "La tâche est terminée", "Les 2 tâches sont terminées"]);
  });

  it("says a task waiting for the agent chosen for it, and why a ready task waits, by the agents' names", async () => {
    const team = await inFrench(() => import("../team/logic"));
    const { teamTask, teamView } = await import("../team/testFixtures");
    const shop = teamTask("shop", "gameplay", { title: "Shop", status: "blocked", assignedAgentId: "gameplay",
      failure: "The agent chosen for it needs a standard model or better." });
    expect(team.stuckSentences({ on: [shop], waiting: 0, room: true, view: teamView({ graph: { tasks: [shop] } }) })[1]).toBe(
      "«\u00a0Shop\u00a0» est bloquée : Gameplay, choisi pour elle, a besoin d'au moins un modèle standard. "
      + "Relance-la : n'importe quel agent pourra la prendre.");
    expect(["waiting for Bo, who is paused", "no idle 3D Visual Critic agent with enough capability and budget", "waiting for a free worker slot"]
      .map(team.deferredText)).toEqual(["attend Bo, qui est en pause", "aucun agent Critique visuel 3D libre avec assez de capacité et de budget",
      "en attente d'une place libre"]);
    expect(team.feedText("\"Shop\" is blocked: Bo, chosen for it, cannot take it now"))
      .toBe("«\u00a0Shop\u00a0» est bloquée : Bo, choisi pour elle, ne peut pas la prendre maintenant");
  });
});

describe("UI Design on a page loaded in French", () => {
  it("says a proposed design and the spec's own rules in French, a designer's words as they came", async () => {
    const ui = await inFrench(() => import("../ui-design/logic"));
    const designed = (sections: number) => ui.resultLine("designer", {
      spec: { screenName: "Inventory", sections: Array.from({ length: sections }, () => ({})) }, designApproved: false,
    } as never);
    expect([designed(1), designed(3)]).toEqual([
      "Design proposé : Inventory · 1 section — validation requise", "Design proposé : Inventory · 3 sections — validation requise",
    ]);
    expect(["Respect GuiService:GetGuiInset() and device safe areas",
      "Text contrast at least 4.5:1; selected state not shown by color only (outline + label).", "Big buttons for thumbs"].map(ui.specText))
      .toEqual(["Respecte GuiService:GetGuiInset() et les zones sûres de l'appareil",
        "Contraste du texte d'au moins 4,5:1 ; l'état sélectionné ne repose pas sur la seule couleur (contour + libellé).", "Big buttons for thumbs"]);
  });
});

describe("Agent settings on a page loaded in French", () => {
  it("show the instructions a new agent starts with in French, the user's own as they came", async () => {
    const panel = await inFrench(() => import("../workspace/AgentPanel"));
    expect(panel.shownInstructions("You are a senior game developer. Keep changes small and focused, explain the plan briefly, and write clean, commented code."))
      .toMatch(/^Tu es un développeur de jeux/);
    expect(panel.shownInstructions("Only touch the HUD.")).toBe("Only touch the HUD.");
  });
});

describe("the 3D engine's status on a page loaded in French", () => {
  it("says each of the backend's headlines and details in French", async () => {
    const { localizePresence } = await inFrench(() => import("../workspace/presence"));
    const said = (headline: string, detail: string) =>
      localizePresence({ headline, detail } as Parameters<typeof localizePresence>[0]);
    const cases: [string, string, string][] = [
      ["3D Engine • Syncing… • Rendering…", "Building your asset.", "Moteur 3D • Synchronisation… • Rendu…"],
      ["3D Engine • Disconnected", "Set up the 3D engine in Settings → 3D.", "Moteur 3D • Déconnecté"],
      ["3D Engine • Connecting… • Preparing…", "Preparing the 3D engine.", "Moteur 3D • Connexion… • Préparation…"],
      ["3D Engine • Ready", "The 3D engine is ready to build assets.", "Moteur 3D • Prêt"],
      ["3D Engine • Connecting… • Starting…", "Starting the 3D engine.", "Moteur 3D • Connexion… • Démarrage…"],
      ["3D Engine • Connected", "The 3D engine is shutting down.", "Moteur 3D • Connecté"],
      ["3D Engine • Connection issue", "The 3D engine reported a problem.", "Moteur 3D • Problème de connexion"],
    ];
    for (const [headline, detail, french] of cases) {
      const p = said(headline, detail);
      expect(p.headline).toBe(french);
      expect(p.detail).not.toBe(detail);
    }
  });
});

describe("Roblox Studio's presence on a page loaded in French", () => {
  it("says whose place Studio has open with the names as they came, and a refusal", async () => {
    const { localizePresence } = await inFrench(() => import("../workspace/presence"));
    const detail = (text: string) =>
      localizePresence({ headline: "Roblox Studio • Connected", detail: text } as Parameters<typeof localizePresence>[0]).detail;
    expect(detail("Roblox Studio has “Obby, not yet” open, which belongs to your project Lava Run, not to this one."))
      .toBe("Roblox Studio a « Obby, not yet » ouverte, qui appartient à ton projet Lava Run, pas à celui-ci.");
    expect(detail("Roblox Studio refused the connection. To pair, reopen the place in Studio or use the pairing code."))
      .toBe("Roblox Studio a refusé la connexion. Pour l'appairer, rouvre la place dans Studio ou utilise le code d'appairage.");
    expect(detail("The Studio bridge is paired to another Quorvane project.")).toBe("Le pont Studio est appairé à un autre projet Quorvane.");
    expect(detail("Update the Quorvane Studio plugin to 0.7.0 to continue.")).toBe("Mets à jour le plugin Studio de Quorvane en 0.7.0 pour continuer.");
  });
});

describe("the 3D quality gate on a page loaded in French", () => {
  it("writes its checks in French, the numbers as they came", async () => {
    const { gateCheckText } = await inFrench(() => import("../threed/studio"));
    const cases: [Parameters<typeof gateCheckText>[0], string][] = [
      [{ name: "valid_geometry", passed: true, warning: false, detail: "3 object(s), 812 triangle(s)" }, "✓ géométrie valide — 3 objet(s), 812 triangle(s)"],
      [{ name: "material_count", passed: true, warning: true, detail: "9 material(s), ≤ 4 recommended" }, "△ nombre de matériaux — 9 matériau(x), ≤ 4 conseillé(s)"],
      [{ name: "rig_state", passed: false, warning: false, detail: "a rig was requested but is not present" }, "✕ squelette — un squelette était demandé mais il manque"],
      // French says one of 0 and 1.
      [{ name: "valid_geometry", passed: true, warning: false, detail: "1 object(s), 12 triangle(s)" }, "✓ géométrie valide — 1 objet, 12 triangle(s)"],
      [{ name: "animation_state", passed: false, warning: false, detail: "0 of 1 animation(s) present" }, "✕ animations — 0 sur 1 animation présente"],
      [{ name: "export_verification", passed: true, warning: false, detail: "0 export(s) verified" }, "✓ vérification de l'export — 0 export vérifié"],
    ];
    for (const [check, shown] of cases) expect(gateCheckText(check)).toBe(shown);
  });
});

describe("UI Design's critique on a page loaded in French", () => {
  it("writes the deterministic checks' findings in French, the names as they came and the ratios with a decimal comma", async () => {
    const { critiqueMessage, critiqueRecommendation, critiqueSource } = await inFrench(() => import("../ui-design/critique"));
    const messages: [string, string][] = [
      ["BuyButton text on primary has a 2.9:1 contrast ratio", "le texte de BuyButton sur primary a un contraste de 2,9:1"],
      ["text on surface has a 3.4:1 contrast ratio", "le texte sur surface a un contraste de 3,4:1"],
      ["Title uses 11px text (minimum 14px on Mobile)", "Title utilise un texte de 11 px (minimum 14 px sur Mobile)"],
      ["Close is a 40×30px touch target (minimum 44px)", "Close est une zone tactile de 40×30 px (minimum 44 px)"],
      ["Item Grid overlaps Details", "Item Grid chevauche Details"],
      ["Inconsistent spacing scale 8/10/16", "Échelle d'espacement incohérente 8/10/16"],
      ["No responsive rule in the spec", "Aucune règle d'adaptation dans la spécification"],
      ["601ms transitions feel slow", "des transitions de 601 ms paraissent lentes"],
      // The AI's own words are its own.
      ["The header feels crowded", "The header feels crowded"],
    ];
    expect(messages.map(([english]) => critiqueMessage(english))).toEqual(messages.map(([, french]) => french));
    const advice: [string, string][] = [
      ["Aim for at least 4.5:1 between text and the color it is drawn on", "Vise au moins 4,5:1 entre le texte et la couleur sur laquelle il est dessiné"],
      ["Raise the text size to at least 14px or use TextScaled with a UITextSizeConstraint",
        "Monte la taille du texte à 14 px au moins ou utilise TextScaled avec un UITextSizeConstraint"],
      ["Make tap targets at least 44×44px on mobile", "Donne aux zones tactiles au moins 44×44 px sur mobile"],
    ];
    expect(advice.map(([english]) => critiqueRecommendation(english))).toEqual(advice.map(([, french]) => french));
    expect([critiqueSource("deterministic"), critiqueSource("deterministic+ai")]).toEqual(["déterministe", "déterministe + IA"]);
  });
});

describe("a day's backup that was not made, on a page loaded in French", () => {
  it("says why in French, the folder as it came", async () => {
    const { backupSkippedText } = await inFrench(() => import("../shell/BackupSkipped"));
    expect(backupSkippedText("file system error: the disk that holds the data folder /d is full: free some space on it and try again")).toBe(
      "Quorvane n'a pas pu faire la sauvegarde du jour de ses données : le disque qui contient le dossier de données /d est plein : libère de la place dessus et réessaie");
  });
});

describe("a start that could not open its data, on a page loaded in French", () => {
  it("says the start's error in French, the paths and the engine's words as they came", async () => {
    const { startFailureText } = await inFrench(() => import("../shell/StartFailure"));
    const store = "/d/zelvador.db";
    const copy = "/d/backups/zelvador-2025-05-30.db";
    const putBack = ` : pour la remettre en place, ferme Quorvane, copie ce fichier par-dessus ${store}, supprime zelvador.db-wal et zelvador.db-shm à côté s'ils y sont, puis relance Quorvane.`;
    const gone = (found: string) =>
      `database error: the data folder's database ${store} ${found}, while kept backups hold projects. The newest whole backup of it that holds projects is ${copy}: to put it back, close Quorvane, copy that file over ${store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To start with no data instead, move the folder /d/backups elsewhere first.`;
    const goneInFrench = (found: string) =>
      `erreur de base de données : la base de données du dossier de données ${store} ${found}, alors que des sauvegardes gardées contiennent des projets. Sa sauvegarde intacte la plus récente qui contient des projets est ${copy}${putBack} Pour repartir sans données, déplace d'abord le dossier /d/backups ailleurs.`;
    const cases: [string, string][] = [
      [
        `database error: file is not a database. The newest whole backup of it is ${copy}: to put it back, close Quorvane, copy that file over ${store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again.`,
        `erreur de base de données : file is not a database. Sa sauvegarde intacte la plus récente est ${copy}${putBack}`,
      ],
      [gone("is missing"), goneInFrench("a disparu")],
      [gone("has zero bytes"), goneInFrench("fait zéro octet")],
      [
        `database error: the data folder's database ${store} is not the store your backups were made from: it holds 0 projects and 1 memory, and lacks 2 projects, "Castle", "Keep", and 7 memories, "a", "b", "c", "d", "e", … that the newest backup holds; 7 of your backups hold projects or memories it does not, and every backup is kept as it is until you choose. The newest backup of yours is ${copy} (2 projects and 7 memories): to put it back, close Quorvane, copy that file over ${store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To keep ${store} as it is instead, move the folder /d/backups elsewhere first.`,
        `erreur de base de données : la base de données du dossier de données ${store} n'est pas celle dont tes sauvegardes ont été faites : elle contient 0 projet et 1 mémoire, et il lui manque 2 projets, « Castle », « Keep » et 7 mémoires, « a », « b », « c », « d », « e », … que contient la sauvegarde la plus récente ; 7 de tes sauvegardes contiennent des projets ou des mémoires qu'elle n'a pas, et chaque sauvegarde est gardée telle quelle jusqu'à ce que tu choisisses. Ta sauvegarde la plus récente est ${copy} (2 projets et 7 mémoires)${putBack} Pour garder ${store} tel quel, déplace d'abord le dossier /d/backups ailleurs.`,
      ],
      [
        `database error: the data folder's database ${store} is an older state of the store your backups were made from: it holds 2 projects and 4 memories, and lacks 1 memory, "Coins" that the newest backup holds; 1 of your backups holds projects or memories it does not, and every backup is kept as it is until you choose. The newest backup of yours is ${copy} (2 projects and 7 memories): to put it back, close Quorvane, copy that file over ${store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To keep ${store} as it is instead, move the folder /d/backups elsewhere first.`,
        `erreur de base de données : la base de données du dossier de données ${store} est un état plus ancien de celle dont tes sauvegardes ont été faites : elle contient 2 projets et 4 mémoires, et il lui manque 1 mémoire, « Coins » que contient la sauvegarde la plus récente ; 1 de tes sauvegardes contient des projets ou des mémoires qu'elle n'a pas, et chaque sauvegarde est gardée telle quelle jusqu'à ce que tu choisisses. Ta sauvegarde la plus récente est ${copy} (2 projets et 7 mémoires)${putBack} Pour garder ${store} tel quel, déplace d'abord le dossier /d/backups ailleurs.`,
      ],
      [
        `database error: the data folder's database ${store} is not the store your backups were made from: it holds 1 project and 0 memories, and lacks nothing that the newest backup holds; 0 of your backups hold projects or memories it does not, and every backup is kept as it is until you choose. The newest backup of yours is ${copy} (1 project and 0 memories): to put it back, close Quorvane, copy that file over ${store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To keep ${store} as it is instead, move the folder /d/backups elsewhere first.`,
        `erreur de base de données : la base de données du dossier de données ${store} n'est pas celle dont tes sauvegardes ont été faites : elle contient 1 projet et 0 mémoire, et il ne lui manque rien de ce que contient la sauvegarde la plus récente ; 0 de tes sauvegardes contiennent des projets ou des mémoires qu'elle n'a pas, et chaque sauvegarde est gardée telle quelle jusqu'à ce que tu choisisses. Ta sauvegarde la plus récente est ${copy} (1 projet et 0 mémoire)${putBack} Pour garder ${store} tel quel, déplace d'abord le dossier /d/backups ailleurs.`,
      ],
      [
        `database error: ${store} belongs to bob (uid 1001), not to you (alice (uid 1000)): Quorvane does not take another user's database for yours, and has written nothing into it. If it is yours, make it yours alone (sudo chown alice ${store} and chmod 600 ${store}); if not, move it out of the data folder. Then start Quorvane again.`,
        `erreur de base de données : ${store} appartient à bob (uid 1001), pas à toi (alice (uid 1000)) : Quorvane ne prend pas la base de données d'un autre utilisateur pour la tienne, et n'y a rien écrit. Si elle est à toi, rends-la à toi seul (sudo chown alice ${store} et chmod 600 ${store}) ; sinon, sors-la du dossier de données. Puis relance Quorvane.`,
      ],
      [
        `database error: ${store} may be read by other users than you (alice (uid 1000)): it holds your projects and prompts, for you alone, and Quorvane has written nothing into it. Make it yours alone (chmod 600 ${store}), then start Quorvane again.`,
        `erreur de base de données : la base ${store} peut être lue par d'autres utilisateurs que toi (alice (uid 1000)) : elle contient tes projets et tes prompts, pour toi seul, et Quorvane n'y a rien écrit. Rends-la à toi seul (chmod 600 ${store}), puis relance Quorvane.`,
      ],
    ];
    expect(cases.map(([english]) => startFailureText(english))).toEqual(cases.map(([, french]) => french));
  });
});
