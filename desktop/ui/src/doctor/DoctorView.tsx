// The Doctor tab: scans and their findings (with the user's judgements and
// the fix brief for an agent), manual playtests with Studio's Output, and
// the release report.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { Badge, EmptyState, ErrorBanner, Icon, Spinner } from "../components";
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { saidFromBackend } from "../lib/backendSaid";
import { errorText } from "../lib/command";
import { timeAgo } from "../lib/format";
import { readKey, writeKey } from "../prefs/storage";
import type { AppSettings, Category, DoctorFinding, DoctorScanResult, Presence, ScanMode } from "../lib/records";
import type { LogLevel } from "../workspace/activity";
import {
  HEALTH_BADGES, SEVERITY_BADGES, STATUS_LABELS, categoryColumn, categoryLabel, confidencePercent, coverageNoteText, fromSyncText,
  holdsAll, listedCount, noteArg, openCounts, scanSaid,
} from "./logic";
import { PlaytestTab } from "./PlaytestTab";
import { ReleaseTab } from "./ReleaseTab";
import "./doctor.css";

export interface DoctorViewProps {
  project: { id: string };
  settings: AppSettings | null;
  studioPresence?: Presence | null;
  onOpenAgent: (prompt: string) => void;
  onErrors: (n: number) => void;
  onLog: (level: LogLevel, message: string) => void;
  /**
   * Asks Studio for the sources of the scripts selected there, when it can;
   * a Full scan waits for it so that the rules that need source see them.
   */
  readStudioSources?: () => Promise<unknown>;
}

// The last scan of each project, kept in the page's storage so that a reload
// shows it again (its findings' statuses are read fresh from the backend).
const LAST_SCAN = "quorvane.doctor.lastScan.";

export function storedScan(projectId: string): DoctorScanResult | null {
  try {
    const held = JSON.parse(readKey(LAST_SCAN + projectId) ?? "null");
    return held && typeof held === "object" && held.health && Array.isArray(held.findings) ? held : null;
  } catch {
    return null;
  }
}

const storeScan = (projectId: string, result: DoctorScanResult) => writeKey(LAST_SCAN + projectId, JSON.stringify(result));

type DoctorTabId = "findings" | "playtest" | "release";

/** How many finding cards the list draws at first, and adds at each "Show more". */
export const CARD_PAGE = 100;

/** The Doctor's navigation icon. */
export function DoctorChevron({ size = 15 }: { size?: number }) {
  return <Icon as="stethoscope" size={size} />;
}

const plural = (n: number, one: string, many: string) => translate(n === 1 ? one : many, { n });

function SeverityBadge({ finding }: { finding: DoctorFinding }) {
  const [tone, label] = SEVERITY_BADGES[finding.severity] ?? ["neutral", finding.severity];
  return <Badge tone={tone}>{translate(label)}</Badge>;
}

export function DoctorView({ project, settings, studioPresence, onOpenAgent, onErrors, onLog, readStudioSources }: DoctorViewProps) {
  const [tab, setTab] = useState<DoctorTabId>("findings");
  const [result, setResult] = useState<DoctorScanResult | null>(() => storedScan(project.id));
  const [category, setCategory] = useState<Category | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [scanning, setScanning] = useState<ScanMode | null>(null);
  const [error, setError] = useState<string | null>(null);
  const autoStarted = useRef(false);
  const defaultMode: ScanMode = settings?.doctor?.defaultMode ?? "quick";
  const scanOnOpen = !!settings?.doctor?.scanOnOpen;
  // The callbacks change with every render of the workspace; the actions read the latest.
  const latest = useRef({ onLog, onErrors, onOpenAgent, readStudioSources });
  latest.current = { onLog, onErrors, onOpenAgent, readStudioSources };

  const loadFindings = useCallback(async () => {
    try {
      const findings = await api.doctorFindings(project.id);
      setResult((held) => (held ? { ...held, findings } : held));
    } catch (e) {
      setError(errorText(e));
    }
  }, [project.id]);
  useEffect(() => {
    void loadFindings();
  }, [loadFindings]);

  const scan = useCallback(
    async (mode: ScanMode, categories: Category[] = []) => {
      setScanning(mode);
      setError(null);
      // Any scan of this opening stands for the one the settings ask for on opening.
      autoStarted.current = true;
      try {
        if (mode === "full") await latest.current.readStudioSources?.();
        const r = await api.doctorScan(project.id, mode, categories);
        setResult(r);
        storeScan(project.id, r);
        setSelectedId(null);
        const done = scanSaid(mode, r);
        latest.current.onLog("info", done);
        announce(done);
      } catch (e) {
        setError(errorText(e));
      } finally {
        setScanning(null);
      }
    },
    [project.id],
  );

  useEffect(() => {
    if (!scanOnOpen || autoStarted.current) return;
    void scan(defaultMode);
  }, [scanOnOpen, defaultMode, scan]);

  const findings = result?.findings ?? [];
  const counts = openCounts(findings, result?.listed);
  useEffect(() => {
    latest.current.onErrors(counts.errors);
  }, [counts.errors]);

  const selected = findings.find((f) => f.id === selectedId) ?? null;
  const studioState = studioPresence
    ? studioPresence.state === "ready" ? translate("Ready") : studioPresence.headline
    : null;

  // While a scan runs the scan buttons are aria-disabled, not disabled, so the
  // focus stays on the one pressed, named as it was, and no second scan starts.
  const busy = scanning !== null;
  const scanButton = (mode: "quick" | "full", label: string, title?: string) => (
    <button
      type="button" className={`btn${defaultMode === mode ? " btn-primary" : ""}`} title={title}
      aria-disabled={busy || undefined} aria-label={translate(label)} onClick={() => !busy && void scan(mode)}
    >
      {scanning === mode ? <Spinner /> : translate(label)}
    </button>
  );

  return (
    <div className="doctor-view">
      <header className="doctor-header row gap-sm">
        <DoctorChevron size={18} />
        <h2>{translate("Doctor")}</h2>
        {result ? (
          <>
            <HealthBadge state={result.health.state} />
            <span className="muted">
              {plural(counts.errors, "{n} error", "{n} errors")}{" · "}
              {plural(counts.warnings, "{n} warning", "{n} warnings")}{" · "}
              {translate("{n} info", { n: counts.infos })}
            </span>
            <span className="muted small" title={result.health.scannedAt}>
              {translate("Last scan {when}", { when: timeAgo(result.health.scannedAt) })}
            </span>
          </>
        ) : null}
        <span className="doctor-spacer" />
        {scanButton("quick", "Quick scan")}
        {scanButton("full", "Full scan", translate("Also runs the rules that need script source Quorvane has already been allowed to read"))}
        {category ? (
          <button type="button" className="btn" aria-disabled={busy || undefined} onClick={() => !busy && void scan("targeted", [category])}>
            {translate("Scan {category}", { category: translate(categoryLabel(category)) })}
          </button>
        ) : null}
      </header>

      <div className="doctor-tabs row gap-sm" role="tablist">
        {(["findings", "playtest", "release"] as const).map((t) => (
          <button
            key={t} type="button" role="tab" aria-selected={tab === t}
            className={`chip${tab === t ? " selected" : ""}`} onClick={() => setTab(t)}
          >
            {t === "findings" ? translate("Findings") : t === "playtest" ? translate("Playtest") : translate("Release")}
          </button>
        ))}
        <span className="doctor-spacer" />
        {studioState !== null ? <span className="muted small">{translate("Roblox Studio: {state}", { state: studioState })}</span> : null}
      </div>

      {tab === "findings" ? (
        <>
          <ErrorBanner message={error} onDismiss={() => setError(null)} />
          {!result ? (
            <EmptyState title={translate("Nothing has been examined yet")}>
              <p>{translate("A Quick scan uses what Quorvane already knows and takes no time. A Full scan also applies the rules that need script source.")}</p>
              <button type="button" className="btn btn-primary" aria-disabled={busy || undefined} onClick={() => !busy && void scan("quick")}>
                {translate("Run a Quick scan")}
              </button>
            </EmptyState>
          ) : (
            <FindingsBody
              result={result} category={category} onCategory={setCategory} selected={selected}
              onSelect={setSelectedId}
              actions={{
                projectId: project.id,
                setError,
                reload: loadFindings,
                log: (level, message) => latest.current.onLog(level, message),
                openAgent: (prompt) => latest.current.onOpenAgent(prompt),
              }}
            />
          )}
        </>
      ) : tab === "playtest" ? (
        <PlaytestTab
          projectId={project.id} captureSetting={!!settings?.doctor?.captureRuntimeLogs}
          log={(level, message) => latest.current.onLog(level, message)}
          openAgent={(prompt) => latest.current.onOpenAgent(prompt)}
        />
      ) : (
        <ReleaseTab projectId={project.id} log={(level, message) => latest.current.onLog(level, message)} />
      )}
    </div>
  );
}

function HealthBadge({ state }: { state: string }) {
  const known = HEALTH_BADGES[state as keyof typeof HEALTH_BADGES];
  return known ? <Badge tone={known[0]}>{translate(known[1])}</Badge> : <Badge tone="neutral">{state}</Badge>;
}

interface FindingActions {
  projectId: string;
  setError: (e: string | null) => void;
  reload: () => Promise<void>;
  log: (level: LogLevel, message: string) => void;
  openAgent: (prompt: string) => void;
}

function FindingsBody({
  result, category, onCategory, selected, onSelect, actions,
}: {
  result: DoctorScanResult;
  category: Category | null;
  onCategory: (c: Category | null) => void;
  selected: DoctorFinding | null;
  onSelect: (id: string | null) => void;
  actions: FindingActions;
}) {
  const { findings, health } = result;
  const synced = fromSyncText(health);
  const listed = category ? findings.filter((f) => f.category === category) : findings;
  // A scan answers with the first page of its findings: the rest, and the
  // findings of a category, are listed when the user asks for them.
  const partial = !holdsAll(findings, result.listed);
  // A project may hold thousands of findings: the list is drawn a page at a time.
  // The count belongs to the list it was shown for: a new category or scan
  // starts again at one page, within the same render (an effect could undo
  // a "Show more" pressed before it ran); pages asked for before the whole
  // list came are drawn once it has.
  const [paging, setPaging] = useState({ category, findings, pages: 1 });
  const asked = useRef<{ category: Category | null; pages: number } | null>(null);
  const pages = paging.category === category && paging.findings === findings ? paging.pages
    : asked.current?.category === category && !partial ? asked.current.pages : 1;
  useEffect(() => {
    if (partial || !asked.current || paging.findings === findings) return;
    const wanted = asked.current;
    asked.current = null;
    // A "Show more" pressed on the whole list before this ran stands.
    if (wanted.category === category)
      setPaging((p) => (p.category === category && p.findings === findings ? p : { category, findings, pages: wanted.pages }));
  }, [partial, findings, category, paging.findings]);
  const shown = listed.slice(0, pages * CARD_PAGE);
  const more = Math.min(CARD_PAGE, listedCount(findings, category, result.listed) - shown.length);
  const listAll = () => void actions.reload();
  const choose = (c: Category | null) => {
    onCategory(c);
    if (partial) listAll();
  };
  const showMore = () => {
    if (partial) {
      asked.current = { category, pages: pages + 1 };
      listAll();
    } else {
      setPaging({ category, findings, pages: pages + 1 });
    }
  };
  // The detail is drawn after every card: opening a finding takes the focus
  // into it, and closing it gives the focus back to the card that opened it.
  const detailId = useId();
  const cards = useRef(new Map<string, HTMLButtonElement>());
  const heading = useRef<HTMLHeadingElement>(null);
  const opening = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (selected && opening.current === selected.id) heading.current?.focus();
    opening.current = null;
  }, [selected?.id]);
  const toggle = (id: string) => {
    opening.current = selected?.id === id ? null : id;
    onSelect(opening.current);
  };
  const close = () => {
    const card = selected ? cards.current.get(selected.id) : undefined;
    onSelect(null);
    card?.focus();
  };
  return (
    <div className="doctor-findings">
      <nav className="doctor-categories" aria-label={translate("Categories")}>
        <ul>
          {categoryColumn(findings, result.listed).map((c) => (
            <li key={c.category ?? "all"}>
              <button
                type="button" className={`doctor-category${category === c.category ? " selected" : ""}`}
                aria-pressed={category === c.category}
                onClick={() => choose(c.category)}
              >
                <span>{translate(c.label)}</span>
                <span className="muted">{c.count}</span>
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <section className="doctor-list">
        {synced ? <p className="muted small">{synced}</p> : null}
        {/* No live region of its own: the scan's sentence in the page's one region says what it holds. */}
        {health.coverageGaps.length > 0 ? (
          <div className="banner banner-calm">
            <p><strong>{translate("Not examined")}</strong></p>
            <ul>{health.coverageGaps.map((g) => <li key={g}>{coverageNoteText(g)}</li>)}</ul>
          </div>
        ) : null}
        {/* A category of a list not yet held whole shows its cards once they are listed. */}
        {shown.length === 0 && more <= 0 ? (
          health.state === "incomplete_analysis" ? (
            <EmptyState title={translate("Not enough was examined to judge")}>
              {/* Source reaches Doctor only from scripts read in Studio: a place open and linked is not enough. */}
              {health.mode === "quick"
                ? translate("This is not the same as a clean result. Run a Full scan to include the rules that need script source.")
                : health.scriptsAnalyzed === 0
                  ? translate("This is not the same as a clean result. No script was read from Roblox Studio: select the scripts in Studio, click {read} in {settings}, then scan again.", {
                    read: translate("Read source"), settings: translate("Agent settings"),
                  })
                  : translate("This is not the same as a clean result.")}
            </EmptyState>
          ) : (
            <EmptyState title={translate("Nothing outstanding in what was examined")}>
              {translate("Every rule that could run found nothing to report.")}
            </EmptyState>
          )
        ) : (
          <ul className="doctor-cards">
            {shown.map((f) => (
              <li key={f.id}>
                <button
                  type="button"
                  ref={(el) => {
                    if (el) cards.current.set(f.id, el);
                    else cards.current.delete(f.id);
                  }}
                  className={`doctor-card${f.status !== "open" ? " closed" : ""}${selected?.id === f.id ? " selected" : ""}`}
                  aria-expanded={selected?.id === f.id}
                  aria-controls={selected?.id === f.id ? detailId : undefined}
                  onClick={() => toggle(f.id)}
                >
                  <span className="row gap-sm">
                    <SeverityBadge finding={f} />
                    <code className="small">{f.ruleId}</code>
                    {f.status !== "open" ? <Badge tone="neutral">{translate(STATUS_LABELS[f.status] ?? f.status)}</Badge> : null}
                  </span>
                  <strong>{saidFromBackend(f.title)}</strong>
                  <span className="muted small">{saidFromBackend(f.summary)}</span>
                  <span className="muted small">
                    {translate(f.affectedResources.length === 1 ? "{n} resource" : "{n} resources", { n: f.affectedResources.length })}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {more > 0 ? (
          <button type="button" className="btn" onClick={showMore}>
            {translate("Show {n} more", { n: more })}
          </button>
        ) : null}
      </section>
      {selected ? (
        <FindingDetail key={selected.id} id={detailId} heading={heading} finding={selected} onClose={close} actions={actions} />
      ) : null}
    </div>
  );
}

function FindingDetail({ id, heading, finding, onClose, actions }: {
  id: string;
  heading: RefObject<HTMLHeadingElement | null>;
  finding: DoctorFinding;
  onClose: () => void;
  actions: FindingActions;
}) {
  const [note, setNote] = useState("");
  const pct = confidencePercent(finding.confidence);

  const judge = async (call: () => Promise<unknown>, logText: string) => {
    actions.setError(null);
    try {
      await call();
      actions.log("info", logText);
      announce(logText);
      await actions.reload();
    } catch (e) {
      actions.setError(errorText(e));
    }
  };
  const fix = async () => {
    try {
      const brief = await api.doctorFixBrief(finding.id);
      actions.openAgent(brief.prompt);
      actions.log("info", translate("Prepared a targeted fix task for {rule}. Review the ChangeSet before applying.", { rule: finding.ruleId }));
    } catch (e) {
      actions.log("error", errorText(e));
    }
  };

  return (
    <aside className="doctor-detail" id={id} aria-label={saidFromBackend(finding.title)}>
      <div className="row gap-sm">
        <h3 ref={heading} tabIndex={-1}>{saidFromBackend(finding.title)}</h3>
        <span className="doctor-spacer" />
        <button type="button" className="btn-icon" aria-label={translate("Close")} title={translate("Close")} onClick={onClose}>
          <Icon as="x" />
        </button>
      </div>
      <p className="row gap-sm small">
        <SeverityBadge finding={finding} />
        <span>
          {finding.ruleId} v{finding.ruleVersion}{" "}
          {finding.deterministic ? translate("Local rule, no AI used") : translate("AI-assisted")}
          {pct !== null ? <>{" · "}{translate("confidence {pct}%", { pct })}</> : null}
        </span>
      </p>
      <p>{saidFromBackend(finding.summary)}</p>
      <h4>{translate("Why this matters")}</h4>
      <p>{saidFromBackend(finding.whyItMatters)}</p>
      <h4>{translate("Evidence")}</h4>
      <ul className="doctor-evidence">
        {finding.evidence.map((e, i) => (
          <li key={i}>
            <code>{e.resource}</code>
            {e.line != null ? <span className="muted"> {translate("line {n}", { n: e.line })}</span> : null}
            <div>{saidFromBackend(e.detail)}</div>
          </li>
        ))}
      </ul>
      <h4>{translate("Suggested action")}</h4>
      <p>{saidFromBackend(finding.suggestedAction)}</p>
      {finding.note ? <p className="muted">{translate("Your note: {note}", { note: finding.note })}</p> : null}
      <div className="doctor-actions">
        <button type="button" className="btn btn-primary" onClick={() => void fix()}>{translate("Fix with an agent")}</button>
        {finding.status === "open" ? (
          <>
            <input
              type="text" className="input" value={note} placeholder={translate("Why is this fine? (optional)")}
              aria-label={translate("Why is this fine? (optional)")} onChange={(e) => setNote(e.target.value)}
            />
            <button
              type="button" className="btn"
              onClick={() => void judge(() => api.doctorIgnoreFinding(finding.id, noteArg(note)), translate("Finding ignored. It stays in history."))}
            >
              {translate("Not an issue")}
            </button>
          </>
        ) : (
          <button type="button" className="btn" onClick={() => void judge(() => api.doctorReopenFinding(finding.id), translate("Finding reopened."))}>
            {translate("Reopen")}
          </button>
        )}
        <button
          type="button" className="btn" title={translate("Switch this rule off for the whole project")}
          onClick={() =>
            void judge(
              () => api.doctorSuppressRule(actions.projectId, finding.ruleId, noteArg(note)),
              translate("{rule} switched off for this project.", { rule: finding.ruleId }),
            )
          }
        >
          {translate("Suppress rule")}
        </button>
      </div>
    </aside>
  );
}
