// The Test Lab tab: the project's features with their validation state, the
// scenarios the planner wrote for each, test sessions run against Studio step
// by step, and the regressions, gaps and release confidence beside them.
// Every fact comes from a test lab command; after a change the page reads
// the lab again.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Badge, EmptyState, ErrorBanner, Icon, Spinner } from "../components";
import { isOne, translate, translateIn } from "../i18n";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import type {
  AssertionOutcome, FeatureCoverage, FeatureHistoryEntry, FeatureSpec, FeatureType, ScenarioStatus, TestLabView as Lab, TestScenario,
  TestSession,
} from "../lib/records";
import type { LogLevel } from "../workspace/activity";
import {
  AUTOMATION_LABELS, FEATURE_KINDS, OUTPUT_CARD_LINES, STATE_BADGES, STEP_SAID, alertCount, assertionText, changedFeatures, changedScripts,
  currentStep, featureLine, type ChangedFeature,
  fixPrompt, isOver, judgedByUser, labText, liveCounts, planRationale, planText, priorityLabel, scenarioStatusLabel,
  scriptLines, sessionCounts,
} from "./logic";
import "./testlab.css";

export interface TestLabViewProps {
  project: { id: string };
  log: (level: LogLevel, message: string) => void;
  /** The number of features failing or needing a recheck, for the tab's alert dot. */
  onAlerts: (n: number) => void;
  /** Switches to the agent chat with the prompt in its input. */
  onOpenAgent: (prompt: string) => void;
}

function StateBadge({ state }: { state: string }) {
  const known = STATE_BADGES[state as keyof typeof STATE_BADGES];
  if (!known) return <Badge tone="neutral">{state}</Badge>;
  const [tone, label] = known;
  return <Badge tone={tone}>{state === "pass" ? translateIn(label, "feature") : translate(label)}</Badge>;
}

function Automation({ level }: { level: string }) {
  const known = AUTOMATION_LABELS[level as keyof typeof AUTOMATION_LABELS];
  return <span className="muted small" title={known ? translate(known[1]) : undefined}>{known ? translate(known[0]) : level}</span>;
}

/**
 * How a scenario is decided, or, once the user's Pass, Fail or Blocked
 * decided its results, that they are the user's: never "Studio assisted"
 * beside a judgement Studio sent nothing for.
 */
function DecidedBy({ scenario }: { scenario: TestScenario }) {
  const judged = scenario.automationLevel === "user_confirmed" ? "none" : judgedByUser(scenario);
  if (judged === "none") return <Automation level={scenario.automationLevel} />;
  return judged === "all" ? (
    <span className="muted small" title={translate("You decided this with Pass, Fail or Blocked. Quorvane did not check it.")}>
      {translate("Your judgement")}
    </span>
  ) : (
    <span className="muted small" title={translate("You decided some steps with Pass, Fail or Blocked; Quorvane checked the others.")}>
      {translate("Partly your judgement")}
    </span>
  );
}

function StatusBadge({ status }: { status: ScenarioStatus }) {
  const tone = status === "pass" ? "success" : status === "fail" ? "warning" : "neutral";
  return <Badge tone={tone}>{status === "not_run" ? translate("Not run") : scenarioStatusLabel(status)}</Badge>;
}

/** "{n} scenario(s)" then the counts that are not zero, joined by middle dots. */
function sessionSummary(session: TestSession): string {
  return countsLine(sessionCounts(session));
}

/** A feature's coverage line, written here from its counts so that it reads in the page's language. */
function coverageText(c: FeatureCoverage): string | null {
  if (!c.line) return null;
  if (c.total === 0) return translate("No scenarios yet");
  return countsLine({ total: c.total, passed: c.passed, failing: c.failed, notRun: c.notRun });
}

function countsLine(c: { total: number; passed: number; failing: number; notRun: number }): string {
  const parts = [translate(c.total === 1 ? "{n} scenario" : "{n} scenarios", { n: c.total })];
  if (c.passed > 0) parts.push(translate("{n} passed", { n: c.passed }));
  if (c.failing > 0) parts.push(translate("{n} failing", { n: c.failing }));
  if (c.notRun > 0) parts.push(translate("{n} not run", { n: c.notRun }));
  return parts.join(" · ");
}

interface AddForm {
  open: boolean;
  /** Which "Add" opened it: the form is drawn right after that button. */
  from: "header" | "empty";
  name: string;
  kind: FeatureType;
  scripts: string;
}
const CLOSED_FORM: AddForm = { open: false, from: "header", name: "", kind: "other", scripts: "" };

/** Where a session stands, said after it starts or a step is decided: its next step, or its end. */
function sessionNext(session: TestSession): string {
  if (session.state === "not_started") return translate("The session could not start — see what is missing above.");
  if (isOver(session)) return translate("Session finished: {counts}.", { counts: sessionSummary(session) });
  const scenario = session.scenarios[session.currentScenario];
  const step = scenario ? currentStep(scenario) : null;
  if (!scenario || !step) return "";
  return translate("Scenario {i} of {n}, step {j} of {m}: {action}", {
    i: session.currentScenario + 1, n: session.scenarios.length, j: step.index + 1, m: scenario.steps.length,
    action: planText(step.step.action),
  });
}

export function TestLabView({ project, log, onAlerts, onOpenAgent }: TestLabViewProps) {
  const projectId = project.id;
  const [lab, setLab] = useState<Lab | null>(null);
  const [scenarios, setScenarios] = useState<TestScenario[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [session, setSession] = useState<TestSession | null>(null);
  const [outcomes, setOutcomes] = useState<AssertionOutcome[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState<AddForm>(CLOSED_FORM);
  // The features Review names from applied changes, offered here to be tested; a failed read offers none.
  const [history, setHistory] = useState<FeatureHistoryEntry[]>([]);
  const [offerKinds, setOfferKinds] = useState<Record<string, FeatureType>>({});
  // While an action runs its buttons are aria-disabled, not disabled, so the focus stays where the user acted.
  const busyNow = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  // What takes the focus once drawn, when an action replaced the control the user pressed.
  const [focusOn, setFocusOn] = useState<string | null>(null);
  useLayoutEffect(() => {
    if (!focusOn) return;
    const el = [...(root.current?.querySelectorAll<HTMLElement>("[data-focus]") ?? [])].find((e) => e.dataset.focus === focusOn);
    if (!el) return;
    el.focus();
    setFocusOn(null);
  });
  const openForm = (from: AddForm["from"]) => {
    setForm((f) => ({ ...f, open: true, from }));
    setFocusOn("feature-name");
  };

  const readLab = useCallback(async () => {
    const view = await api.testLab(projectId);
    setLab(view);
    onAlerts(alertCount(view));
    return view;
  }, [projectId, onAlerts]);
  const readScenarios = useCallback(async () => setScenarios(await api.testScenarios(projectId)), [projectId]);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const view = await readLab();
      await readScenarios();
      setSession(view.session ?? null);
      setSelected((current) => current ?? view.features[0]?.id ?? null);
      setHistory(await api.featureHistory(projectId).then((l) => (Array.isArray(l) ? l : []), () => []));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, [readLab, readScenarios, projectId]);

  useEffect(() => {
    setSelected(null);
    setHistory([]);
    setSession(null);
    setOutcomes([]);
    setError(null);
  }, [projectId]);
  useEffect(() => {
    void load();
  }, [load]);

  /** One action: busy while it runs, its failure in the banner and the log under its name. */
  const run = async (what: string, action: () => Promise<void>) => {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      const message = errorText(e);
      setError(message);
      log("error", `${translate(what)}: ${message}`);
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };
  /** Logs an outcome and says it on the page. */
  const said = (level: LogLevel, message: string) => {
    log(level, message);
    announce(message);
  };

  const feature = lab?.features.find((f) => f.id === selected) ?? null;
  const own = feature ? scenarios.filter((s) => s.featureId === feature.id) : [];
  const connected = !!lab?.studioConnected;
  const live = !isOver(session);

  const startScenarios = async (ids: string[]) => {
    const started = await api.startTestSession(projectId, ids, null);
    showStarted(started.session);
  };
  // A session in place of the scenario list: the focus goes to its heading, and where it stands is said.
  const showStarted = (next: TestSession) => {
    setSession(next);
    setOutcomes([]);
    setFocusOn("session");
    if (next.state === "not_started") said("warn", sessionNext(next));
    else {
      const n = next.scenarios.length;
      announce([translate(n === 1 ? "Session started with {n} scenario." : "Session started with {n} scenarios.", { n }), sessionNext(next)]
        .filter(Boolean).join(" "));
    }
  };

  const addFeature = () =>
    run("Adding the feature", async () => {
      const name = form.name.trim();
      const added = await api.createFeature(projectId, {
        name, featureType: form.kind, affectedScripts: scriptLines(form.scripts),
      });
      setForm(CLOSED_FORM);
      setSelected(added.id);
      await readLab();
      setFocusOn(`feature:${added.id}`);
      said("info", translate("Feature added: {name}. Generate a test plan to get scenarios.", { name: added.name }));
    });
  // A feature Review named, added as it is: its name, the kind chosen beside it, the scripts its changes touched.
  const addChanged = (offer: ChangedFeature) =>
    run("Adding the feature", async () => {
      const scripts = changedScripts(await api.listChangesets(projectId), offer.changesetIds);
      const added = await api.createFeature(projectId, {
        name: offer.name, featureType: offerKinds[offer.name] ?? "other", affectedScripts: scripts,
      });
      setSelected(added.id);
      await readLab();
      setFocusOn(`feature:${added.id}`);
      said("info", translate("Feature added: {name}. Generate a test plan to get scenarios.", { name: added.name }));
    });
  const generatePlan = (featureId: string) =>
    run("Generating a test plan", async () => {
      const plan = await api.generateTestPlan(featureId);
      await readScenarios();
      await readLab();
      // "Generate a test plan" gives way to the plan, whose own "Regenerate plan" stands where it was.
      setFocusOn("regenerate");
      const n = plan.scenarios.length;
      said("info", translate(isOne(n) ? "{rationale} {n} scenario." : "{rationale} {n} scenario(s).", { rationale: planRationale(plan.rationale), n }));
    });
  const runScenarios = (ids: string[]) => run("Starting the session", () => startScenarios(ids));
  const runAffected = () => {
    const changed = feature?.affectedScripts ?? [];
    if (changed.length === 0) {
      setError(translate("This feature does not name any scripts, so there is nothing to trace from."));
      return;
    }
    void run("Selecting affected tests", async () => {
      const preview = await api.regressionPreview(projectId, changed);
      const ids = preview.selection.selected.map((s) => s.scenarioId);
      if (ids.length > 0) {
        log("info", preview.headline);
        await startScenarios(ids);
      } else said("info", preview.headline);
    });
  };
  const decide = (sessionId: string, stepId: string, status: "pass" | "fail" | "blocked") =>
    run("Recording the step", async () => {
      const before = session?.scenarios[session.currentScenario];
      const index = before?.steps.findIndex((st) => st.id === stepId) ?? -1;
      const recorded = await api.recordTestStep(sessionId, stepId, status, null, null);
      setSession(recorded.session);
      if (recorded.session.state === "pass" || recorded.session.state === "fail") {
        await readLab();
        await readScenarios();
        // The step's buttons go with the session; the scenarios it ran come back with "Run all".
        setFocusOn("run-all");
      }
      const step = before && index >= 0 ? translate(STEP_SAID[status], { i: index + 1, n: before.steps.length }) : "";
      announce([step, sessionNext(recorded.session)].filter(Boolean).join(" "));
    });
  const checkFromStudio = (sessionId: string, stepId: string) =>
    run("Checking the evidence", async () => {
      await api.markStepBaseline(sessionId);
      setSession(await api.refreshTestSession(sessionId));
      const [evaluated, judged] = await api.evaluateTestStep(sessionId, stepId);
      setSession(evaluated.session);
      setOutcomes(judged);
      const held = judged.filter((o) => o.result === "pass").length;
      announce(translate("Checked from Studio: {held} of {n} held.", { held, n: judged.length }));
    });
  const readOutput = (sessionId: string) =>
    run("Reading Studio output", async () => setSession(await api.refreshTestSession(sessionId)));
  const cancel = (sessionId: string) =>
    run("Cancelling", async () => {
      setSession((await api.cancelTestSession(sessionId)).session);
      setFocusOn("run-all");
      said("info", translate("Session cancelled. Output capture is off."));
    });
  const resume = (sessionId: string) =>
    run("Resuming", async () => {
      const resumed = (await api.resumeTestSession(sessionId)).session;
      setSession(resumed);
      setFocusOn("session");
      announce(sessionNext(resumed));
    });
  const retest = (scenarioId: string) =>
    run("Re-running the scenario", async () => {
      showStarted((await api.retestScenario(projectId, scenarioId, null)).session);
    });
  const createBug = (scenarioId: string) =>
    run("Creating the bug", async () => {
      if (!session) return;
      const bug = await api.bugFromFailure(session.id, scenarioId);
      said("info", translate("Bug created: {title}", { title: bug.title }));
      onOpenAgent(fixPrompt(await api.failurePackage(session.id, scenarioId)));
    });

  if (loading && !lab) {
    return (
      <div className="testlab-view testlab-loading">
        <Spinner /> <span className="muted">{translate("Loading the test lab…")}</span>
      </div>
    );
  }
  if (!lab) {
    return (
      <div className="testlab-view">
        <ErrorBanner message={error} onDismiss={() => setError(null)} />
        <EmptyState title={translate("The test lab could not be loaded")} />
      </div>
    );
  }

  const studioWord = !lab.studioConnected
    ? translate("· not connected")
    : lab.playState === "play" || lab.playState === "run"
      ? translate("· playing")
      : translate("· ready");
  const coverageLine = (f: FeatureSpec) => {
    // A running session's settled scenarios count at once, not only when it ends.
    const live = liveCounts(f.id, scenarios, session);
    if (live) return countsLine(live);
    const c = lab.coverage.features.find((x) => x.featureId === f.id);
    return c ? coverageText(c) : null;
  };
  const failing = own.filter((s) => s.status === "fail");
  const offers = changedFeatures(history, lab.features);
  const fromChanges = offers.length > 0 ? (
    <section className="testlab-changed" aria-labelledby="testlab-changed-title">
      <h3 id="testlab-changed-title">{translate("From your changes")}</h3>
      <p className="muted small">{translate("Review lists these features from the changes you applied. Add one to test it.")}</p>
      <ul className="testlab-list">
        {offers.map((o) => (
          <li key={o.name} className="row wrap gap-sm testlab-offer">
            <strong>{o.name}</strong>
            <select className="input" value={offerKinds[o.name] ?? "other"} aria-label={translate("Kind of \"{name}\"", { name: o.name })}
              onChange={(e) => setOfferKinds((k) => ({ ...k, [o.name]: e.target.value as FeatureType }))}>
              {FEATURE_KINDS.map(([kind, label]) => <option key={kind} value={kind}>{translate(label)}</option>)}
            </select>
            <button type="button" className="btn" aria-disabled={busy || undefined}
              aria-label={translate("Add \"{name}\" to the Test Lab", { name: o.name })} onClick={() => void addChanged(o)}>
              {translate("Add")}
            </button>
          </li>
        ))}
      </ul>
    </section>
  ) : null;
  const logs = session?.logs ?? [];
  const addForm = form.open ? (
    <section className="testlab-form">
      <div className="row gap-sm">
        <input
          type="text" className="input" value={form.name} data-focus="feature-name" placeholder={translate("Feature name, e.g. Sprint")}
          aria-label={translate("Feature name, e.g. Sprint")}
          onChange={(e) => setForm((f) => ({ ...f, name: e.target.value }))}
        />
        <select
          className="input" value={form.kind} aria-label={translate("Kind")}
          onChange={(e) => setForm((f) => ({ ...f, kind: e.target.value as FeatureType }))}
        >
          {FEATURE_KINDS.map(([kind, label]) => <option key={kind} value={kind}>{translate(label)}</option>)}
        </select>
        <button type="button" className="btn btn-primary" disabled={form.name.trim() === ""} aria-disabled={busy || undefined}
          onClick={() => void addFeature()}>
          {translate("Add")}
        </button>
        <button type="button" className="btn" onClick={() => setForm(CLOSED_FORM)}>{translate("Cancel")}</button>
      </div>
      <textarea
        className="input" rows={3} value={form.scripts}
        placeholder={`${translate("Scripts this feature is made of, one per line")}\nServerScriptService.CombatService`}
        aria-label={translate("Scripts this feature is made of, one per line")}
        onChange={(e) => setForm((f) => ({ ...f, scripts: e.target.value }))}
      />
      <p className="muted small">
        {translate("The scripts are what make this feature need a recheck when they change. The kind decides which scenarios Quorvane writes.")}
      </p>
    </section>
  ) : null;
  const whileBusy = busy || undefined;

  return (
    <div className="testlab-view" ref={root}>
      <header className="testlab-header">
        <div>
          <h2>{translate("Test lab")}</h2>
          <p className="muted">{translate("What works, what broke, and what the evidence was.")}</p>
        </div>
        <span className="testlab-studio">
          <span className={`testlab-dot${lab.studioConnected ? " lit" : ""}`} aria-hidden="true" />
          {"Roblox Studio "}
          {studioWord}
        </span>
        {session && live ? (
          session.state === "interrupted"
            ? <Badge tone="warning">{translate("Interrupted")}</Badge>
            : <Badge tone="active">{translate("Session running")}</Badge>
        ) : null}
        <span className="testlab-spacer" />
        <button type="button" className="btn" aria-expanded={form.open && form.from === "header"}
          onClick={() => (form.open && form.from === "header" ? setForm((f) => ({ ...f, open: false })) : openForm("header"))}>
          {translate("Add a feature")}
        </button>
        <button type="button" className="btn" disabled={!feature} aria-disabled={whileBusy} onClick={runAffected}>
          {translate("Run affected tests")}
        </button>
        <button
          type="button" className="btn-icon" disabled={busy || loading} aria-label={translate("Reload")} title={translate("Reload")}
          onClick={() => void load()}
        >
          {loading ? <Spinner /> : <Icon as="refresh-cw" />}
        </button>
      </header>

      <ErrorBanner message={error} onDismiss={() => setError(null)} />

      {lab.regressions.map((r) => (
        <div key={r.featureId} className="banner banner-error testlab-regression">
          <strong>{translate("Regression: {name} was passing and is now failing", { name: r.featureName })}</strong>
          <span className="small">
            {r.failingScenarios.join(", ")}
            {r.changedResources.length > 0
              ? ` · ${translate("after {list} changed", { list: r.changedResources.join(", ") })}`
              : null}
          </span>
        </div>
      ))}

      {form.from === "header" ? addForm : null}

      <div className="testlab-columns">
        <section className="testlab-features">
          {lab.features.length === 0 && offers.length > 0 ? null : lab.features.length === 0 ? (
            <EmptyState title={translate("No features yet")}>
              <p>{translate("A feature is the unit Quorvane tests: sprint, inventory, a boss phase. Add one to generate a test plan for it.")}</p>
              <button type="button" className="btn btn-primary" aria-expanded={form.open && form.from === "empty"} onClick={() => openForm("empty")}>
                {translate("Add a feature")}
              </button>
              {form.from === "empty" ? addForm : null}
            </EmptyState>
          ) : (
            <ul className="testlab-list">
              {lab.features.map((f) => {
                const line = featureLine(f, coverageLine(f));
                return (
                  <li key={f.id}>
                    <button
                      type="button" className={`testlab-feature${f.id === selected ? " selected" : ""}`}
                      aria-pressed={f.id === selected} onClick={() => setSelected(f.id)} data-focus={`feature:${f.id}`}
                    >
                      <span className="row gap-sm">
                        <strong>{f.name}</strong>
                        <StateBadge state={f.state} />
                        {f.importance === "critical" ? <Badge tone="accent">{translate("Critical")}</Badge> : null}
                      </span>
                      <span className="muted small">{line.own ? line.text : translate(line.text)}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          {fromChanges}
        </section>

        <section className="testlab-centre">
          {session && live ? (
            <SessionPanel
              session={session} outcomes={outcomes} busy={busy} connected={connected}
              onDecide={(stepId, s) => void decide(session.id, stepId, s)}
              onCheck={(stepId) => void checkFromStudio(session.id, stepId)}
              onReadOutput={() => void readOutput(session.id)}
              onCancel={() => void cancel(session.id)}
              onResume={() => void resume(session.id)}
            />
          ) : !feature ? (
            <EmptyState title={translate("Pick a feature")}>{translate("Its scenarios and their results appear here.")}</EmptyState>
          ) : own.length === 0 ? (
            <EmptyState title={translate("{name} has no test plan yet", { name: feature.name })}>
              <p>
                {translate("Quorvane writes a small, prioritised set of scenarios from what kind of feature this is and what it touches — not a suite nobody runs.")}
              </p>
              <button type="button" className="btn btn-primary" aria-disabled={whileBusy} onClick={() => void generatePlan(feature.id)}>
                {busy ? <Spinner /> : null}
                {translate("Generate a test plan")}
              </button>
            </EmptyState>
          ) : (
            <div className="testlab-scenarios">
              <h3>{feature.name}</h3>
              <p className="muted">{feature.expectedBehavior || feature.description}</p>
              <div className="row gap-sm">
                <button type="button" className="btn" aria-disabled={whileBusy} data-focus="regenerate" onClick={() => void generatePlan(feature.id)}>
                  {translate("Regenerate plan")}
                </button>
                <button type="button" className="btn btn-primary" aria-disabled={whileBusy} data-focus="run-all"
                  onClick={() => void runScenarios(own.map((s) => s.id))}>
                  {translate("Run all")}
                </button>
                {failing.length > 0 ? (
                  <button type="button" className="btn" aria-disabled={whileBusy} onClick={() => void runScenarios(failing.map((s) => s.id))}>
                    {translate(failing.length === 1 ? "Retest the {n} failing scenario" : "Retest the {n} failing scenarios", { n: failing.length })}
                  </button>
                ) : null}
              </div>
              <ul className="testlab-list">
                {own.map((s) => (
                  <li key={s.id} className="testlab-scenario">
                    <div className="row gap-sm">
                      <strong>{planText(s.title)}</strong>
                      <Badge tone={s.priority === "critical" ? "warning" : "neutral"}>{priorityLabel(s.priority)}</Badge>
                      <DecidedBy scenario={s} />
                      <StatusBadge status={s.status} />
                    </div>
                    <p className="small">{planText(s.expectedResult)}</p>
                    {s.status === "fail" && session ? (
                      <div className="row gap-sm">
                        <button type="button" className="btn" aria-disabled={whileBusy} onClick={() => void createBug(s.id)}>
                          {translate("Create bug and open the agent")}
                        </button>
                        <button type="button" className="btn" aria-disabled={whileBusy} onClick={() => void retest(s.id)}>
                          {translate("Retest")}
                        </button>
                      </div>
                    ) : null}
                  </li>
                ))}
              </ul>
            </div>
          )}
        </section>

        <aside className="testlab-side">
          {lab.lastValidated ? (
            <section className="testlab-card">
              <h3>{translate("Release confidence")}</h3>
              <p>{labText(lab.lastValidated.summary)}</p>
              <p className="muted small">{labText(lab.coverage.mvpLine)}</p>
            </section>
          ) : null}
          {lab.gaps.length > 0 ? (
            <section className="testlab-card">
              <h3>{translate("Nothing checks this")}</h3>
              <ul className="testlab-gaps">
                {lab.gaps.map((g, i) => (
                  <li key={i} className={`testlab-gap gap-${g.severity}`}>
                    <Icon as={g.severity === "critical" ? "triangle-alert" : "info"} />
                    <span>
                      <span>{labText(g.what)}</span>
                      <span className="muted small">{labText(g.suggestion)}</span>
                    </span>
                  </li>
                ))}
              </ul>
            </section>
          ) : null}
          {logs.length > 0 ? (
            <section className="testlab-card">
              <h3>{translate("Studio output")}</h3>
              <ul className="testlab-log">
                {logs.slice(-OUTPUT_CARD_LINES).map((line, i) => <li key={i}>{line}</li>)}
              </ul>
            </section>
          ) : null}
        </aside>
      </div>
    </div>
  );
}

function SessionPanel({
  session, outcomes, busy, connected, onDecide, onCheck, onReadOutput, onCancel, onResume,
}: {
  session: TestSession;
  outcomes: AssertionOutcome[];
  busy: boolean;
  connected: boolean;
  onDecide: (stepId: string, status: "pass" | "fail" | "blocked") => void;
  onCheck: (stepId: string) => void;
  onReadOutput: () => void;
  onCancel: () => void;
  onResume: () => void;
}) {
  if (session.state === "not_started") {
    return (
      <div className="testlab-session">
        <h3 tabIndex={-1} data-focus="session">{translate("This session cannot start yet")}</h3>
        <ul className="testlab-list">
          {session.prechecks.filter((p) => !p.ok).map((p, i) => (
            <li key={i} className={p.blocking ? "testlab-blocking" : undefined}>
              {p.blocking ? <Icon as="triangle-alert" /> : null} {p.what} — {p.detail}
            </li>
          ))}
        </ul>
        <button type="button" className="btn" aria-disabled={busy || undefined} onClick={onCancel}>{translate("Dismiss")}</button>
      </div>
    );
  }
  if (session.state === "interrupted") {
    return (
      <div className="testlab-session">
        <h3 tabIndex={-1} data-focus="session">{translate("Session interrupted")}</h3>
        <p>{session.interruptionReason ?? translate("Something stopped the session.")}</p>
        <p className="muted small">
          {translate("Nothing was marked failed — the bridge going away says nothing about whether the game works.")}
        </p>
        <div className="row gap-sm">
          <button type="button" className="btn btn-primary" aria-disabled={busy || undefined} onClick={onResume}>{translate("Resume")}</button>
          <button type="button" className="btn" aria-disabled={busy || undefined} onClick={onCancel}>{translate("Cancel the session")}</button>
        </div>
      </div>
    );
  }
  const scenario = session.scenarios[session.currentScenario];
  if (!scenario) return null;
  const current = currentStep(scenario);
  const studioHint = connected ? undefined : translate("Connect Roblox Studio to read its output");
  return (
    <div className="testlab-session">
      <h3 tabIndex={-1} data-focus="session">{planText(scenario.title)}</h3>
      <p className="row gap-sm muted small">
        <span>{translate("Scenario {i} of {n}", { i: session.currentScenario + 1, n: session.scenarios.length })}</span>
        <Automation level={scenario.automationLevel} />
      </p>
      <div className="row gap-sm">
        <button type="button" className="btn" disabled={!connected} aria-disabled={busy || undefined} title={studioHint} onClick={onReadOutput}>
          {translate("Read Studio output")}
        </button>
        <button type="button" className="btn" aria-disabled={busy || undefined} onClick={onCancel}>{translate("Cancel")}</button>
      </div>
      {current ? (
        <div className="testlab-step">
          <p className="muted small">{translate("Step {i} of {n}", { i: current.index + 1, n: scenario.steps.length })}</p>
          <p><strong>{planText(current.step.action)}</strong></p>
          <p className="small">
            <span className="muted">{translate("Expected")}</span> {planText(current.step.expected)}
          </p>
          {current.step.assertions.length > 0 ? (
            <div>
              <p className="muted small">{translate("Quorvane can check")}</p>
              <ul className="testlab-list small">
                {current.step.assertions.map((a, i) => (
                  <li key={i}>{assertionText(a)}</li>
                ))}
              </ul>
            </div>
          ) : null}
          {outcomes.length > 0 ? (
            <ul className="testlab-list small">
              {outcomes.map((o, i) => (
                <li key={i} className={`testlab-outcome outcome-${o.result}`}>
                  <Icon as={o.result === "pass" ? "check" : "x"} /> {o.claim} <span className="muted">{o.note}</span>
                </li>
              ))}
            </ul>
          ) : null}
          <div className="row gap-sm">
            {current.step.assertions.length > 0 ? (
              <button type="button" className="btn" disabled={!connected} aria-disabled={busy || undefined} title={studioHint}
                onClick={() => onCheck(current.step.id)}>
                {translate("Check from Studio")}
              </button>
            ) : null}
            <button type="button" className="btn" aria-disabled={busy || undefined} onClick={() => onDecide(current.step.id, "pass")}>
              {translate("Pass")}
            </button>
            <button type="button" className="btn" aria-disabled={busy || undefined} onClick={() => onDecide(current.step.id, "fail")}>
              {translate("Fail")}
            </button>
            <button type="button" className="btn" aria-disabled={busy || undefined} onClick={() => onDecide(current.step.id, "blocked")}>
              {translate("Blocked")}
            </button>
          </div>
          <p className="muted small">
            {translate("Pass and Fail record your judgement. Quorvane will say so on the result rather than calling it an automated check.")}
          </p>
        </div>
      ) : (
        <div className="testlab-step">
          <p>{scenario.results.some((r) => r.status === "fail") ? translate("This scenario failed.") : translate("Every step is decided.")}</p>
          <p className="muted small">{sessionSummary(session)}</p>
        </div>
      )}
    </div>
  );
}
