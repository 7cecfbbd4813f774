// The Systems tab: the machine-wide library of reusable systems seen from
// the open project. It searches and filters the library, shows each system as
// a card and one in a detail panel with what it owns, needs and checks, what
// would travel into this project and whether a newer version exists, and
// forks or deprecates it. Only the latest load's answer is shown, so a slow
// answer to an earlier keystroke never replaces a newer one.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Badge, EmptyState, ErrorBanner, Icon, Spinner } from "../components";
import { translate, translateIn } from "../i18n";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import type {
  LibraryQuery, ProjectSystemEntry, ReusableSystem, SystemLibraryView as Library, SystemPackage, SystemUpdate,
} from "../lib/records";
import type { LogLevel } from "../workspace/activity";
import { integrationLabel, statusLabel, systemTypeLabel } from "./systemLabels";
import "./library.css";

export interface SystemLibraryViewProps {
  project: { id: string };
  onLog: (level: LogLevel, message: string) => void;
}

export const INITIAL_QUERY: LibraryQuery = {
  text: "", systemType: null, category: null, validatedOnly: false, favoritesOnly: false, target: null,
};

/** The category chip does not count as a filter. */
export function filtersActive(q: LibraryQuery): boolean {
  return q.text !== "" || q.systemType != null || q.validatedOnly || q.favoritesOnly;
}

function StatusBadge({ status }: { status: string }) {
  const s = statusLabel(status);
  return <Badge tone={s.tone}>{s.label}</Badge>;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="library-section">
      <h4>{title}</h4>
      {children}
    </section>
  );
}

interface DetailProps {
  system: ReusableSystem;
  usage: ProjectSystemEntry | undefined;
  update: SystemUpdate | null;
  pkg: SystemPackage | null;
  busy: boolean;
  onClose: () => void;
  onFork: () => void;
  onDeprecate: () => void;
}

function SystemDetail({ system, usage, update, pkg, busy, onClose, onFork, onDeprecate }: DetailProps) {
  const recipe = system.recipe;
  const gaps = pkg ? pkg.assets.filter((a) => a.required && a.candidates.length === 0) : [];
  return (
    <aside className="library-detail" aria-label={translate("{name} detail", { name: system.name })} data-testid="system-detail">
      <header className="library-detail-head">
        <h3>{system.name}</h3>
        <StatusBadge status={system.status} />
        <span className="muted">v{system.version}</span>
        <span className="library-spacer" />
        <button type="button" className="btn-icon" aria-label={translate("Close")} title={translate("Close")} onClick={onClose}>
          <Icon as="x" />
        </button>
      </header>
      {system.description ? <p>{system.description}</p> : null}
      {system.forkedFrom ? <p className="muted">{translate("Forked from another system. It starts unproven on its own.")}</p> : null}
      {update ? (
        <div className="library-status" role="status" data-testid="system-update">
          <p>{translate("v{version} of {name} exists.", { version: update.newerVersion, name: update.newerName })}</p>
          <ul>{update.differences.map((d) => <li key={d}>{d}</li>)}</ul>
          <p className="muted small">
            {translate("Nothing updates on its own. This project stays on v{version} until you choose otherwise.", {
              version: usage ? usage.pinnedVersion : system.version,
            })}
          </p>
        </div>
      ) : null}
      <Section title={translate("What it owns")}>
        <p>{recipe.authority || translate("Not recorded.")}</p>
        {recipe.responsibilities.length ? (
          <ul>{recipe.responsibilities.map((r) => <li key={r}>{r}</li>)}</ul>
        ) : <p className="muted">{translate("Nothing recorded.")}</p>}
      </Section>
      <Section title={translate("What it needs")}>
        {recipe.required.length ? (
          <ul>{recipe.required.map((r) => <li key={r.name}><strong>{r.name}</strong> <span className="muted">{r.purpose}</span></li>)}</ul>
        ) : <p className="muted">{translate("Nothing recorded.")}</p>}
      </Section>
      {recipe.configuration.length ? (
        <Section title={translateSettings()}>
          <ul>
            {recipe.configuration.map((f) => (
              <li key={f.key}><code>{f.key}</code> {f.default} <span className="muted">{f.note}</span></li>
            ))}
          </ul>
        </Section>
      ) : null}
      {system.validation.items.length ? (
        <Section title={translate("How it gets checked here")}>
          <ul>
            {system.validation.items.map((item) => (
              <li key={item.title}>
                {item.title} {item.critical ? <Badge tone="warning">{translate("critical")}</Badge> : null}
                <div className="muted small">{item.expected}</div>
              </li>
            ))}
          </ul>
          <p className="muted small">
            {translate("These run in whichever project takes the system. Results do not travel between projects.")}
          </p>
        </Section>
      ) : null}
      {pkg ? (
        <Section title={translate("What would travel")}>
          {pkg.contracts.length ? <p>{translate("Contracts:")} {pkg.contracts.join(", ")}</p> : null}
          <p>
            {translate(pkg.templates.length === 1 ? "{n} source template" : "{n} source templates", { n: pkg.templates.length })}
            {pkg.withheldTemplates.length ? translate(", {n} withheld", { n: pkg.withheldTemplates.length }) : null}
          </p>
          {pkg.withheldTemplates.length ? (
            <ul className="muted small" data-testid="withheld-templates">
              {pkg.withheldTemplates.map((w) => <li key={w}>{w}</li>)}
            </ul>
          ) : null}
          {pkg.hasGaps ? (
            <div className="library-status" role="status" data-testid="asset-gaps">
              <p>{translate("This project has nothing for:")}</p>
              <ul>{gaps.map((g) => <li key={g.need}>{g.need}</li>)}</ul>
              <p className="muted small">{translate("Assets are referenced, never bundled. You supply these in this project.")}</p>
            </div>
          ) : null}
          <p className="muted small">{pkg.uiNote}</p>
        </Section>
      ) : null}
      {recipe.knownLimitations.length ? (
        <Section title={translate("Known limits")}>
          <ul>{recipe.knownLimitations.map((l) => <li key={l}>{l}</li>)}</ul>
        </Section>
      ) : null}
      <footer className="library-detail-foot">
        <button type="button" className="btn" disabled={busy} onClick={onFork} data-testid="fork-system">
          {translate("Fork a variant")}
        </button>
        {system.status !== "deprecated" ? (
          <button type="button" className="btn" disabled={busy} onClick={onDeprecate} data-testid="deprecate-system">
            {translate("Deprecate")}
          </button>
        ) : null}
      </footer>
    </aside>
  );
}

// "Settings" names the app's settings elsewhere; here it is a system's own.
function translateSettings(): string {
  return translateIn("Settings", "system");
}

export function SystemLibraryView({ project, onLog }: SystemLibraryViewProps) {
  const projectId = project.id;
  const [query, setQuery] = useState<LibraryQuery>(INITIAL_QUERY);
  const [library, setLibrary] = useState<Library | null>(null);
  const [usage, setUsage] = useState<ProjectSystemEntry[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [update, setUpdate] = useState<SystemUpdate | null>(null);
  const [pkg, setPkg] = useState<SystemPackage | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);

  const load = useCallback(async (q: LibraryQuery) => {
    const mine = ++latest.current;
    setLoading(true);
    try {
      const view = await api.systemLibrary(q);
      const used = await api.projectSystems(projectId);
      if (mine !== latest.current) return;
      setLibrary(view);
      setUsage(used);
      setError(null);
    } catch (e) {
      if (mine === latest.current) setError(errorText(e));
    } finally {
      if (mine === latest.current) setLoading(false);
    }
  }, [projectId]);

  useEffect(() => {
    void load(query);
  }, [load, query]);

  const system = library?.systems.find((s) => s.id === selected) ?? null;
  const systemKey = system ? `${system.id}:${system.updatedAt}` : null;
  useEffect(() => {
    setUpdate(null);
    setPkg(null);
    if (!selected || !systemKey) return;
    let current = true;
    api.systemUpdate(selected).then((u) => current && setUpdate(u), () => {});
    api.systemPackage(projectId, selected).then((p) => current && setPkg(p), () => {});
    return () => {
      current = false;
    };
  }, [selected, systemKey, projectId]);

  /** One action: busy while it runs, its failure in the banner and the log under its name. */
  const run = async (what: string, action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      const message = errorText(e);
      setError(message);
      onLog("error", translate("{what}: {message}", { what: translate(what), message }));
    } finally {
      setBusy(false);
    }
  };

  const favourite = (s: ReusableSystem) =>
    run("Change favourite", async () => {
      await api.setSystemFavorite(s.id, !s.favorite);
      await load(query);
    });
  const fork = (s: ReusableSystem) =>
    run("Fork the system", async () => {
      const copy = await api.forkSystem(s.id, translate("{name} (variant)", { name: s.name }));
      onLog("info", translate("Forked {name}. The copy starts as a draft — forking does not carry validation across.", { name: s.name }));
      await load(query);
      setSelected(copy.id);
    });
  const deprecate = (s: ReusableSystem) =>
    run("Deprecate the system", async () => {
      await api.deprecateSystem(s.id, null);
      onLog("info", translate("{name} is deprecated. Projects already using it keep the version they have.", { name: s.name }));
      await load(query);
    });

  const change = (patch: Partial<LibraryQuery>) => setQuery((q) => ({ ...q, ...patch }));
  const usageOf = (id: string) => usage.find((u) => u.system.id === id);
  const active = filtersActive(query);

  return (
    <div className="library-view">
      <ErrorBanner message={error} onDismiss={() => setError(null)} />
      <header className="library-header">
        <div>
          <h2>{translate("System Library")}</h2>
          <p className="muted small" data-testid="library-summary">
            {library
              ? translate(
                  library.total === 1
                    ? "{total} system you have built, {validated} validated. Stored on this machine only."
                    : "{total} systems you have built, {validated} validated. Stored on this machine only.",
                  { total: library.total, validated: library.validated },
                )
              : translate("Stored on this machine only.")}
          </p>
        </div>
        <span className="library-spacer" />
        <button type="button" className="btn-icon" aria-label={translate("Refresh")} title={translate("Refresh")}
          disabled={busy} onClick={() => void load(query)}>
          <Icon as="refresh-cw" />
        </button>
      </header>
      <div className="library-controls">
        <label className="library-search">
          <Icon as="search" />
          <input type="search" placeholder={translate("Search your systems")} value={query.text}
            onChange={(e) => change({ text: e.target.value })} data-testid="library-search" />
          {query.text ? (
            <button type="button" className="btn-icon" aria-label={translate("Clear search")} onClick={() => change({ text: "" })}>
              <Icon as="x" />
            </button>
          ) : null}
        </label>
        <button type="button" className={query.validatedOnly ? "btn chip pressed" : "btn chip"} aria-pressed={query.validatedOnly}
          onClick={() => change({ validatedOnly: !query.validatedOnly })} data-testid="filter-validated">
          {translate("Validated only")}
        </button>
        <button type="button" className={query.favoritesOnly ? "btn chip pressed" : "btn chip"} aria-pressed={query.favoritesOnly}
          onClick={() => change({ favoritesOnly: !query.favoritesOnly })} data-testid="filter-favorites">
          {translate("Favourites")}
        </button>
        {active ? (
          <button type="button" className="btn" onClick={() => setQuery(INITIAL_QUERY)} data-testid="clear-filters">
            {translate("Clear")}
          </button>
        ) : null}
      </div>
      {library && library.categories.length ? (
        <nav className="library-chips" aria-label={translate("Categories")}>
          <button type="button" className={query.category == null ? "chip pressed" : "chip"} aria-pressed={query.category == null}
            onClick={() => change({ category: null })} data-testid="category-all">
            {translate("All")}
          </button>
          {library.categories.map(([name, count]) => (
            <button key={name} type="button" className={query.category === name ? "chip pressed" : "chip"}
              aria-pressed={query.category === name} data-testid={`category-${name}`}
              onClick={() => change({ category: query.category === name ? null : name })}>
              {name} <span className="muted">{count}</span>
            </button>
          ))}
        </nav>
      ) : null}
      <div className={system ? "library-body with-detail" : "library-body"}>
        <div className="library-grid" data-testid="library-grid">
          {loading ? <Spinner /> : null}
          {!loading && library && library.systems.length === 0 ? (
            active ? (
              <EmptyState title={translate("Nothing matches that.")}>{translate("Try a broader search, or clear the filters.")}</EmptyState>
            ) : (
              <EmptyState title={translate("No reusable systems yet.")}>
                {translate("When a feature passes its tests, you can promote it here and reuse it in your next game.")}
              </EmptyState>
            )
          ) : null}
          {!loading && library
            ? library.systems.map((s) => {
                const used = usageOf(s.id);
                return (
                  <article key={s.id} className={s.id === selected ? "library-card selected" : "library-card"} data-testid={`system-card-${s.id}`}>
                    <div className="library-card-head">
                      <button type="button" className="library-card-name" onClick={() => setSelected(s.id)}>{s.name}</button>
                      <button type="button" className={s.favorite ? "btn-icon star filled" : "btn-icon star"} disabled={busy}
                        aria-label={translate(s.favorite ? "Unfavourite {name}" : "Favourite {name}", { name: s.name })}
                        onClick={() => void favourite(s)}>
                        <Icon as="star" />
                      </button>
                    </div>
                    {s.description ? <p className="muted small">{s.description}</p> : null}
                    <div className="library-meta">
                      <StatusBadge status={s.status} />
                      <span className="library-type">{systemTypeLabel(s.systemType).toLocaleUpperCase()}</span>
                      <span className="muted">v{s.version}</span>
                      {s.usageCount > 0 ? (
                        <span className="muted">{translate(s.usageCount === 1 ? "used in {n} project" : "used in {n} projects", { n: s.usageCount })}</span>
                      ) : null}
                    </div>
                    {used ? (
                      <p className="small">
                        {translate("In this project: {state} (v{version})", { state: integrationLabel(used.state), version: used.pinnedVersion })}
                      </p>
                    ) : null}
                  </article>
                );
              })
            : null}
        </div>
        {system ? (
          <SystemDetail system={system} usage={usageOf(system.id)} update={update} pkg={pkg} busy={busy}
            onClose={() => setSelected(null)} onFork={() => void fork(system)} onDeprecate={() => void deprecate(system)} />
        ) : null}
      </div>
    </div>
  );
}
