// The Foundation tab: what the game plan's systems would take from the
// library (reuse, adapt, build fresh or leave for later), one decision at a
// time open to change, what reuse has saved here, and the proposed shape of
// the place. The backend keeps no decision: a refresh shows the
// recommendation again.
import { useCallback, useEffect, useState } from "react";
import { Badge, EmptyState, ErrorBanner, Icon, Spinner } from "../components";
import { translate, uiLocale } from "../i18n";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import type { AdaptationPlan, BootstrapPlan, Disposition, FoundationItem, ReuseMetrics } from "../lib/records";
import type { LogLevel } from "../workspace/activity";
import { compatibilityLabel, dispositionLabel, layerLabel, riskLabel } from "./systemLabels";
import "./library.css";

export interface BootstrapViewProps {
  project: { id: string };
  onStartBuilding: () => void;
  onLog: (level: LogLevel, message: string) => void;
}

function DispositionBadge({ disposition }: { disposition: Disposition }) {
  const d = dispositionLabel(disposition);
  return <Badge tone={d.tone} title={d.explanation}>{d.label}</Badge>;
}

function SystemLine({ item }: { item: FoundationItem }) {
  if (!item.systemName) return null;
  return <p className="small">{item.systemName}{item.systemVersion != null ? ` v${item.systemVersion}` : ""}</p>;
}

interface DrawerProps {
  item: FoundationItem;
  adaptation: AdaptationPlan | null;
  busy: boolean;
  onClose: () => void;
  onChoose: (d: Disposition) => void;
}

function Drawer({ item, adaptation, busy, onClose, onChoose }: DrawerProps) {
  const fit = item.compatibility;
  return (
    <aside className="foundation-drawer" aria-label={translate("{name} detail", { name: item.label })} data-testid="foundation-drawer">
      <header className="library-detail-head">
        <h3>{item.label}</h3>
        <DispositionBadge disposition={item.disposition} />
        <span className="library-spacer" />
        <button type="button" className="btn-icon" aria-label={translate("Close")} title={translate("Close")} onClick={onClose}>
          <Icon as="x" />
        </button>
      </header>
      <p>{item.reason}</p>
      {item.systemName ? (
        <section className="library-section">
          <h4>{translate("From your library")}</h4>
          <SystemLine item={item} />
          <p className="muted small">
            {translate("It was validated where it came from. This project runs its own checks before that means anything here.")}
          </p>
        </section>
      ) : null}
      {fit ? (
        <section className="library-section">
          <h4>{translate("Compatibility")}</h4>
          <p>
            <Badge tone={compatibilityLabel(fit.result).tone}>{compatibilityLabel(fit.result).label}</Badge> {fit.summary}
          </p>
          {fit.issues.length ? (
            <ul>
              {fit.issues.map((i) => (
                <li key={`${i.area}:${i.detail}`} className={`foundation-issue issue-${i.kind}`}>
                  <strong>{i.area}</strong> {i.detail} {i.resolution ? <span className="muted">{i.resolution}</span> : null}
                </li>
              ))}
            </ul>
          ) : null}
        </section>
      ) : null}
      {adaptation && adaptation.changes.length ? (
        <section className="library-section" data-testid="foundation-changes">
          <h4>{translate("What would change")}</h4>
          <p>
            <Badge tone={riskLabel(adaptation.risk).tone}>{translate("{level} risk", { level: riskLabel(adaptation.risk).label })}</Badge>{" "}
            {adaptation.summary}
          </p>
          <ul>
            {adaptation.changes.map((c, n) => (
              <li key={n}>
                <strong>{layerLabel(c.layer)}</strong> {c.target} {c.value != null ? <code>{c.value}</code> : null}{" "}
                <span className="muted">{c.reason}</span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {item.rejected.length ? (
        <section className="library-section">
          <h4>{translate("Not used")}</h4>
          <ul className="muted small">{item.rejected.map((r) => <li key={r}>{r}</li>)}</ul>
        </section>
      ) : null}
      <footer className="library-detail-foot">
        <button type="button" className="btn" disabled={busy} onClick={() => onChoose("create_new")} data-testid="drawer-build-fresh">
          {translate("Build this fresh")}
        </button>
        <button type="button" className="btn" disabled={busy} onClick={() => onChoose("defer")} data-testid="drawer-later">
          {translate("Leave for later")}
        </button>
      </footer>
    </aside>
  );
}

export function BootstrapView({ project, onStartBuilding, onLog }: BootstrapViewProps) {
  const projectId = project.id;
  const [reply, setReply] = useState<BootstrapPlan | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [openKind, setOpenKind] = useState<string | null>(null);
  const [adaptation, setAdaptation] = useState<AdaptationPlan | null>(null);
  const [accepted, setAccepted] = useState(false);
  const [metrics, setMetrics] = useState<ReuseMetrics | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setReply(await api.bootstrapPlan(projectId));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, [projectId]);

  useEffect(() => {
    setReply(null);
    setOpenKind(null);
    setAccepted(false);
    void load();
    let current = true;
    setMetrics(null);
    api.reuseMetrics(projectId).then((m) => current && setMetrics(m.systemsReused > 0 ? m : null), () => {});
    return () => {
      current = false;
    };
  }, [projectId, load]);

  const item = reply?.plan.items.find((i) => i.kind === openKind) ?? null;
  const wantsPlan = item && item.systemId && item.disposition !== "reuse" ? item.systemId : null;
  useEffect(() => {
    setAdaptation(null);
    if (!wantsPlan) return;
    let current = true;
    api.adaptationPlan(projectId, wantsPlan, []).then((p) => current && setAdaptation(p), () => {});
    return () => {
      current = false;
    };
  }, [projectId, openKind, wantsPlan]);

  const choose = async (target: FoundationItem, disposition: Disposition) => {
    setBusy(true);
    setError(null);
    try {
      setReply(await api.overrideBootstrap(projectId, target.kind, disposition));
      onLog("info", translate("Foundation: {kind} set to {state}.", {
        kind: target.kind, state: dispositionLabel(disposition).label.toLocaleLowerCase(uiLocale),
      }));
    } catch (e) {
      const message = errorText(e);
      setError(message);
      onLog("error", translate("{what}: {message}", { what: translate("Change the foundation"), message }));
    } finally {
      setBusy(false);
    }
  };

  const accept = () => {
    setAccepted(true);
    onLog("info", translate("Foundation accepted. The work is in the plan; nothing has been written yet."));
    onStartBuilding();
  };

  if (loading) {
    return <div className="foundation-centre"><Spinner /></div>;
  }
  if (!reply) {
    const noPlan = (error ?? "").toLowerCase().includes("game plan");
    return (
      <div className="foundation-centre" data-testid="foundation-empty">
        {noPlan ? (
          <EmptyState title={translate("No game plan yet")}>
            {translate("A foundation is built from the plan. Describe the game first and this fills itself in.")}
          </EmptyState>
        ) : (
          <EmptyState title={translate("The foundation could not be loaded")}>{error}</EmptyState>
        )}
      </div>
    );
  }

  const plan = reply.plan;
  const counters: [string, number, string, string][] = [
    ["reused", plan.reused, "success", translate("ready to reuse")],
    ["adapted", plan.adapted, "warning", translate("need adapting")],
    ["created", plan.created, "accent", translate("to build")],
    ["deferred", plan.deferred, "neutral", translate("for later")],
  ];
  const starter = reply.starter;

  return (
    <div className={item ? "foundation-view with-drawer" : "foundation-view"}>
      <div className="foundation-main">
        <ErrorBanner message={error} onDismiss={() => setError(null)} />
        <header className="foundation-header">
          <h2>{translate("Let's build your foundation")}</h2>
          <p data-testid="foundation-headline">{plan.headline}</p>
          <div className="foundation-counters">
            {counters.map(([key, n, tone, label]) => (
              <div key={key} className={`foundation-counter tone-${tone}`} data-testid={`counter-${key}`}>
                <strong>{n}</strong>
                <span className="muted small">{label}</span>
              </div>
            ))}
          </div>
          <div className="foundation-actions">
            <button type="button" className="btn btn-primary" disabled={busy} onClick={accept} data-testid="use-recommended">
              {translate("Use recommended setup")}
            </button>
            <button type="button" className="btn" onClick={() => setListOpen((o) => !o)} data-testid="toggle-systems">
              {translate(listOpen ? "Hide systems" : "Review systems")}
            </button>
            <button type="button" className="btn-icon" aria-label={translate("Refresh")} title={translate("Refresh")}
              disabled={busy} onClick={() => void load()}>
              <Icon as="refresh-cw" />
            </button>
          </div>
          <p className="muted small">
            {plan.reused + plan.adapted > 0
              ? translate("Nothing is written yet. Reused systems still get their own checks in this project — passing somewhere else does not count here.")
              : translate("Nothing is written yet. This settles what gets built first.")}
          </p>
          {accepted ? (
            <p className="foundation-accepted" role="status"><Icon as="check" /> {translate("Foundation accepted.")}</p>
          ) : null}
        </header>
        {plan.items.length ? (
          <nav className="foundation-map" aria-label={translate("System map")} data-testid="system-map">
            {plan.items.map((i) => {
              const d = dispositionLabel(i.disposition);
              return (
                <button key={i.kind} type="button" title={d.explanation} data-testid={`map-tile-${i.kind}`}
                  className={`foundation-tile tile-${i.disposition}${i.kind === openKind ? " open" : ""}`}
                  onClick={() => setOpenKind(i.kind)}>
                  <span>{i.label}</span>
                  <span className="small">{d.label}</span>
                </button>
              );
            })}
          </nav>
        ) : null}
        {listOpen ? (
          <ul className="foundation-rows">
            {plan.items.map((i) => (
              <li key={i.kind} className="foundation-row" data-testid={`foundation-row-${i.kind}`}>
                <div className="foundation-row-head">
                  <button type="button" className="library-card-name" onClick={() => setOpenKind(i.kind)}>{i.label}</button>
                  <DispositionBadge disposition={i.disposition} />
                  {i.overridden ? <span className="foundation-tag">{translate("your choice")}</span> : null}
                </div>
                <p className="small">{i.reason}</p>
                <SystemLine item={i} />
                <div className="foundation-row-actions">
                  {i.disposition !== "create_new" ? (
                    <button type="button" className="btn" disabled={busy} onClick={() => void choose(i, "create_new")}
                      data-testid={`build-fresh-${i.kind}`}>
                      {translate("Build fresh")}
                    </button>
                  ) : null}
                  {i.disposition !== "defer" ? (
                    <button type="button" className="btn" disabled={busy} onClick={() => void choose(i, "defer")}
                      data-testid={`later-${i.kind}`}>
                      {translate("Later")}
                    </button>
                  ) : null}
                </div>
              </li>
            ))}
          </ul>
        ) : null}
        {metrics ? (
          <section className="library-section" data-testid="reuse-metrics">
            <h4>{translate("What reuse has saved here")}</h4>
            <p>
              {translate(
                metrics.systemsReused === 1
                  ? "{n} system taken from your library · {chars} characters of recipe not written again"
                  : "{n} systems taken from your library · {chars} characters of recipe not written again",
                { n: metrics.systemsReused, chars: metrics.recipeCharsReused.toLocaleString(uiLocale) },
              )}
            </p>
            <p className="muted small">{metrics.note}</p>
          </section>
        ) : null}
        {starter ? (
          <section className="library-section" data-testid="project-shape">
            <h4>{translate("Project shape")}</h4>
            <p>{starter.name}</p>
            <p className="muted small">{starter.description}</p>
            {reply.alreadyOrganised ? (
              <p>{translate("This place is already organised. Nothing to move.")}</p>
            ) : reply.missingStructure.length ? (
              <>
                <p>{translate("Folders that would be created:")}</p>
                <ul data-testid="missing-structure">{reply.missingStructure.map((p) => <li key={p}><code>{p}</code></li>)}</ul>
              </>
            ) : null}
            <p className="muted small">{reply.structure.note}</p>
          </section>
        ) : null}
      </div>
      {item ? (
        <Drawer item={item} adaptation={adaptation} busy={busy} onClose={() => setOpenKind(null)}
          onChoose={(d) => void choose(item, d)} />
      ) : null}
    </div>
  );
}
