// Turns a sentence about a game into a Roblox Studio project with a first game
// plan; also creates an empty project, or sets up a linked folder.
import { useEffect, useRef, useState } from "react";
import { ErrorBanner, Icon, Logo, Spinner } from "../components";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { translate } from "../i18n";
import { documentDir, pickFolder } from "../ipc/plugins";
import { folderBase, freeProjectFolder } from "./freeFolder";
import { joinPath } from "../lib/format";
import type { GameIntent, PlanClarification, PlanQuestion, Project } from "../lib/records";

type Stage = "idea" | "questions" | "confirm" | "working";
export const GENRES = [
  ["simulator", "Simulator"], ["tycoon", "Tycoon"], ["rpg", "RPG"], ["adventure", "Adventure"], ["obby", "Obby"],
  ["fighting", "Fighting"], ["survival", "Survival"], ["horror", "Horror"], ["strategy", "Strategy"],
] as const;

export const PROGRESS = [
  "Understanding your idea", "Designing the gameplay loop", "Planning the systems", "Preparing the project",
  "Building your roadmap",
] as const;

/** The text sent for an idea: trimmed, with the chosen genre's English label in parentheses. */
export function ideaText(idea: string, genre: string | null): string {
  const label = GENRES.find(([id]) => id === genre)?.[1];
  return label ? `${idea.trim()} (${label})` : idea.trim();
}

export function NewProjectPage({
  initialIdea, initialRootPath, initialName, onCancel, onCreated,
}: {
  initialIdea?: string;
  initialRootPath?: string;
  initialName?: string;
  onCancel: () => void;
  onCreated: (p: Project, withPlan: boolean) => void;
}) {
  const [stage, setStage] = useState<Stage>("idea");
  const [idea, setIdea] = useState(initialIdea ?? "");
  const [genre, setGenre] = useState<string | null>(null);
  const [target, setTarget] = useState<"mobile" | "pc">("mobile");
  const [mode, setMode] = useState<"guided" | "quick">("guided");
  const [preview, setPreview] = useState<PlanClarification | null>(null);
  const [intent, setIntent] = useState<GameIntent | null>(null);
  const [answers, setAnswers] = useState<Record<string, string>>({});
  const [name, setName] = useState(initialName ?? "");
  const [location, setLocation] = useState("");
  const [advanced, setAdvanced] = useState(false);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState("");
  const ideaBox = useRef<HTMLTextAreaElement>(null);
  // Answers go to the backend one after another, each on the intent the last
  // one returned, so a quick second click cannot undo the first.
  const latestIntent = useRef<GameIntent | null>(null);
  const answering = useRef<Promise<void>>(Promise.resolve());
  // The project a failed build already made: trying again plans into it
  // rather than making a second one beside it.
  const made = useRef<Project | null>(null);

  // The Documents lookup, which a quick click on "Start empty project" waits for.
  const docsLookup = useRef<Promise<string>>(Promise.resolve(""));
  useEffect(() => {
    ideaBox.current?.focus();
    if (initialRootPath) return;
    let live = true;
    docsLookup.current = documentDir().then((d) => (d ? joinPath(d, "Quorvane") : ""));
    docsLookup.current.then((where) => live && setLocation(where));
    return () => {
      live = false;
    };
  }, [initialRootPath]);

  useEffect(() => {
    if (stage !== "working") return;
    const t = setInterval(() => setProgress((p) => Math.min(p + 1, PROGRESS.length - 1)), 220);
    return () => clearInterval(t);
  }, [stage]);

  const displayName = intent?.projectName || name || initialName || "";
  const folderIn = (where: string, n: string) =>
    initialRootPath ?? (where ? joinPath(where, folderBase(n, translate("Untitled game"))) : "");
  const projectFolder = folderIn(location, displayName);

  // Without a Documents folder there is no default place: ask once, rather
  // than create the project somewhere the user never chose.
  const ensureLocation = async (): Promise<string | null> => {
    if (initialRootPath || location) return location;
    // Asked once more when the first lookup found nothing (a call cut by a reconnect).
    const found = (await docsLookup.current) || (await documentDir().then((d) => (d ? joinPath(d, "Quorvane") : "")));
    if (found) {
      setLocation(found);
      return found;
    }
    const chosen = await pickFolder(translate("Location"));
    if (chosen) setLocation(chosen);
    return chosen;
  };

  const createPlan = async () => {
    if (!idea.trim() || busy) return;
    setBusy(true);
    setError("");
    try {
      const p: PlanClarification = await api.previewGameIdea(ideaText(idea, genre), target, mode);
      setPreview(p);
      latestIntent.current = p.intent;
      setIntent(p.intent);
      if (!name) setName(p.intent?.projectName ?? "");
      setStage((p.questions ?? []).length > 0 ? "questions" : "confirm");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const answer = (q: PlanQuestion, optionId: string) => {
    setAnswers((a) => ({ ...a, [q.id]: optionId }));
    answering.current = answering.current.then(async () => {
      try {
        const next: GameIntent = await api.answerPlanQuestion(latestIntent.current, q.id, optionId);
        latestIntent.current = next;
        setIntent(next);
      } catch (e) {
        setError(errorText(e));
      }
    });
    return answering.current;
  };

  const build = async () => {
    await answering.current;
    const intent = latestIntent.current;
    if (!intent) return;
    const where = await ensureLocation();
    if (where === null) return;
    setStage("working");
    setProgress(0);
    setError("");
    try {
      let project = made.current;
      if (!project) {
        const title = name.trim() || intent.projectName;
        const rootPath = initialRootPath ?? (await freeProjectFolder(where, displayName, translate("Untitled game"))).folder;
        project = await api.createProject({ name: title, rootPath, engine: "roblox_studio", target });
        made.current = project;
      }
      await api.generateGamePlan(project.id, intent);
      await api.applyPlanToBlueprint(project.id);
      announce(translate("Game plan made for {name}.", { name: project.name }));
      onCreated(project, true);
    } catch (e) {
      setError(errorText(e));
      setStage("confirm");
    }
  };

  const startEmpty = async () => {
    const where = await ensureLocation();
    if (where === null) return;
    setBusy(true);
    setError("");
    const untitled = translate("Untitled game");
    const typed = name.trim();
    try {
      let title = typed || untitled;
      let rootPath = initialRootPath ?? "";
      if (!initialRootPath) {
        const free = await freeProjectFolder(where, title, untitled);
        rootPath = free.folder;
        // An untitled project takes its folder's number, so that the list tells them apart.
        if (!typed) title += free.suffix;
      }
      const project: Project = await api.createProject({ name: title, rootPath, engine: "roblox_studio", target });
      onCreated(project, false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const questions = preview?.questions ?? [];
  const dots: Stage[] = questions.length > 0 ? ["idea", "questions", "confirm"] : ["idea", "confirm"];
  const at = dots.indexOf(stage === "working" ? "confirm" : stage);

  return (
    <div className="page create">
      <header className="topbar">
        <div className="row gap-sm">
          <Logo size={22} />
          <strong>{translate("New project")}</strong>
        </div>
        <div className="stage-dots" aria-hidden="true">
          {dots.map((d, i) => (
            <span key={d} className={`stage-dot${i <= at ? " done" : ""}`} />
          ))}
        </div>
        <button type="button" className="btn btn-ghost" onClick={onCancel}>
          {translate("Cancel")}
        </button>
      </header>
      <main className="page-scroll">
        <div className="create-inner">
          <ErrorBanner message={error} onDismiss={() => setError("")} />

          {stage === "idea" ? (
            <section className="create-stage">
              <h1>{translate("What do you want to create?")}</h1>
              <p className="muted lead">
                {translate("Describe it the way you would to a friend. Quorvane works out the loop, the systems and the first thing to build.")}
              </p>
              <textarea
                ref={ideaBox}
                className="input idea-box"
                rows={4}
                value={idea}
                placeholder={translate("Describe your game idea…")}
                onChange={(e) => setIdea(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                    e.preventDefault();
                    createPlan();
                  }
                }}
              />
              <div className="field-group" role="group" aria-label={translate("Genre (optional)")}>
                <div className="field-label">{translate("Genre (optional)")}</div>
                <div className="chips">
                  {GENRES.map(([id, label]) => (
                    <button
                      key={id}
                      type="button"
                      className={`chip${genre === id ? " selected" : ""}`}
                      aria-pressed={genre === id}
                      onClick={() => setGenre((g) => (g === id ? null : id))}
                    >
                      {translate(label)}
                    </button>
                  ))}
                </div>
              </div>
              <div className="field-group">
                <div className="field-label">{translate("Engine")}</div>
                <div className="engines">
                  <div className="engine ready">
                    <Icon as="gamepad-2" size={16} />
                    <span>Roblox Studio</span>
                    <span className="badge badge-success">
                      <Icon as="check" size={12} />
                      {translate("Ready")}
                    </span>
                  </div>
                  <div className="engine">
                    <Icon as="box" size={16} />
                    <span>Unity</span>
                    <span className="badge">{translate("Coming later")}</span>
                  </div>
                  <div className="engine">
                    <Icon as="boxes" size={16} />
                    <span>Unreal Engine</span>
                    <span className="badge">{translate("Coming later")}</span>
                  </div>
                </div>
              </div>
              <div className="actions">
                <button type="button" className="btn btn-primary btn-lg" disabled={!idea.trim() || busy} onClick={createPlan}>
                  {busy ? <Spinner /> : <Icon as="sparkles" />}
                  <span>{translate("Create game plan")}</span>
                </button>
                <button type="button" className="btn btn-lg" disabled={busy} onClick={startEmpty}>
                  {translate("Start empty project")}
                </button>
              </div>
              <details className="advanced" open={advanced} onToggle={(e) => setAdvanced((e.target as HTMLDetailsElement).open)}>
                <summary>{translate("Advanced")}</summary>
                <div className="advanced-grid">
                  <div className="field-label">{translate("Plays on")}</div>
                  <div className="segmented">
                    <button type="button" className={target === "mobile" ? "selected" : ""} onClick={() => setTarget("mobile")}>
                      {translate("Mobile and PC")}
                    </button>
                    <button type="button" className={target === "pc" ? "selected" : ""} onClick={() => setTarget("pc")}>
                      {translate("PC only")}
                    </button>
                  </div>
                  <div className="field-label">{translate("How much Quorvane decides")}</div>
                  <div>
                    <div className="segmented">
                      <button type="button" className={mode === "quick" ? "selected" : ""} onClick={() => setMode("quick")}>
                        {translate("Quick")}
                      </button>
                      <button type="button" className={mode === "guided" ? "selected" : ""} onClick={() => setMode("guided")}>
                        {translate("Guided")}
                      </button>
                    </div>
                    <div className="muted small note">
                      {mode === "quick"
                        ? translate("Quorvane decides everything and you edit the plan afterwards.")
                        : translate("Quorvane asks about the few choices that are expensive to change later.")}
                    </div>
                  </div>
                  <label className="field-label" htmlFor="np-name">
                    {translate("Project name")}
                  </label>
                  <input id="np-name" className="input" maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
                  {initialRootPath ? null : (
                    <>
                      <div className="field-label">{translate("Location")}</div>
                      <div className="row gap-sm">
                        <input className="input mono" readOnly value={location} aria-label={translate("Location")} />
                        <button
                          type="button"
                          className="btn"
                          onClick={async () => {
                            const f = await pickFolder(translate("Location"), location || undefined);
                            if (f) setLocation(f);
                          }}
                        >
                          {translate("Browse…")}
                        </button>
                      </div>
                    </>
                  )}
                  <div />
                  <div className="mono small dim">{projectFolder}</div>
                </div>
              </details>
            </section>
          ) : null}

          {stage === "questions" ? (
            <section className="create-stage">
              <h1>
                {questions.length === 1
                  ? translate("One thing worth deciding")
                  : translate("{n} things worth deciding", { n: questions.length })}
              </h1>
              <p className="muted lead">
                {translate("These are the choices that are cheap now and expensive later. Everything else Quorvane decides, and you can change any of it afterwards.")}
              </p>
              {questions.map((q) => (
                <div key={q.id} className="question">
                  <div className="question-text">{q.question}</div>
                  {q.because ? <div className="muted small">{q.because}</div> : null}
                  <div className="chips">
                    {q.options.map((o) => (
                      <button
                        key={o.id}
                        type="button"
                        className={`chip${answers[q.id] === o.id ? " selected" : ""}`}
                        aria-pressed={answers[q.id] === o.id}
                        onClick={() => answer(q, o.id)}
                      >
                        {o.label}
                      </button>
                    ))}
                  </div>
                </div>
              ))}
              <div className="actions">
                <button
                  type="button"
                  className="btn btn-primary btn-lg"
                  disabled={questions.some((q) => !answers[q.id])}
                  onClick={() => setStage("confirm")}
                >
                  {translate("Continue")}
                </button>
                <button type="button" className="btn btn-ghost" onClick={() => setStage("confirm")}>
                  {translate("Skip — decide later")}
                </button>
              </div>
            </section>
          ) : null}

          {stage === "confirm" && intent ? (
            <section className="create-stage">
              <h1>{translate("Here is your game")}</h1>
              <p className="muted lead">{translate("Quorvane read this from what you wrote. Change anything that is wrong.")}</p>
              <div className="card facts">
                <label className="fact">
                  <span className="fact-label">{translate("Project name")}</span>
                  <input className="input" maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
                </label>
                {(
                  [
                    ["Core fantasy", intent.coreFantasy],
                    ["Target", target === "mobile" ? translate("Roblox mobile and PC") : translate("Roblox PC")],
                    ["Style", intent.artDirection],
                    ["Sessions", intent.sessionLength],
                    ["Money", intent.monetization],
                  ] as const
                )
                  .filter(([, v]) => v)
                  .map(([label, v]) => (
                    <div key={label} className="fact">
                      <span className="fact-label">{translateFact(label)}</span>
                      <span>{v}</span>
                    </div>
                  ))}
              </div>
              {intent.unknowns?.length ? (
                <div className="unknowns">
                  <div className="field-label">{translate("Still open — Quorvane will not guess:")}</div>
                  <ul>
                    {intent.unknowns.map((u, i) => (
                      <li key={i}>{u}</li>
                    ))}
                  </ul>
                </div>
              ) : null}
              <div className="actions">
                <button type="button" className="btn btn-primary btn-lg" onClick={build}>
                  {translate("Looks good — build the plan")}
                </button>
                <button type="button" className="btn btn-ghost" onClick={() => setStage("idea")}>
                  {translate("Edit the idea")}
                </button>
              </div>
            </section>
          ) : null}

          {stage === "working" ? (
            <section className="create-stage working">
              <Logo size={64} />
              <h1>{translate("Building your plan")}</h1>
              <ol className="progress-steps">
                {PROGRESS.map((label, i) => (
                  <li key={label} className={i < progress ? "done" : i === progress ? "current" : ""}>
                    {i < progress ? <Icon as="check" size={14} /> : i === progress ? <Spinner /> : <Icon as="circle" size={14} />}
                    <span>{translate(label)}</span>
                  </li>
                ))}
              </ol>
            </section>
          ) : null}
        </div>
      </main>
    </div>
  );
}

// Labels of the confirm card, looked up by their English text.
function translateFact(label: "Core fantasy" | "Target" | "Style" | "Sessions" | "Money"): string {
  return {
    "Core fantasy": translate("Core fantasy"),
    Target: translate("Target"),
    Style: translate("Style"),
    Sessions: translate("Sessions"),
    Money: translate("Money"),
  }[label];
}
