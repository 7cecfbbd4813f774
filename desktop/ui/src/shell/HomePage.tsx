import { useEffect, useMemo, useRef, useState } from "react";
import { ErrorBanner, Icon, Logo } from "../components";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { openFolderChosen, openRegistered, openingErrorText, useFolderChoice } from "./folderConflict";
import { translate } from "../i18n";
import { confirmDialog, pickFolder } from "../ipc/plugins";
import { NotificationBell } from "../prefs/NotificationBell";
import { ReportProblemButton } from "../prefs/ReportProblem";
import { StatusCard } from "../components/cards";
import { ENGINE_LABELS, TARGET_LABELS, folderStateLabel, fullSupport, projectFolder, projectInitials, timeAgo } from "../lib/format";
import type { Project } from "../lib/records";
import { announce } from "../lib/announce";
import { isPaletteKey } from "../workspace/hooks/usePaletteKey";
import { ReadyAgentChoices, readyAgents, startingModel, type Offered } from "../providers/ReadyAgents";

export type Provider = Offered;

export interface CreateRequest {
  idea?: string;
  rootPath?: string;
  suggestedName?: string;
}

/**
 * Connected counts when a provider that needs an API key is connected, or
 * when the default provider is the offline demo, which needs nothing and
 * answers every prompt: a user on it can prompt an agent.
 */
export function providerSummary(
  providers: Provider[],
  defaultProviderId?: string,
): { connected: boolean; count: number } {
  const demoDefault = defaultProviderId === "demo" && providers.some((p) => p.id === "demo" && p.connected);
  return {
    connected: demoDefault || providers.some((p) => p.requiresApiKey && p.connected),
    count: providers.filter((p) => p.connected).length,
  };
}

export function filterProjects(list: Project[], filter: string): Project[] {
  const f = filter.trim().toLowerCase();
  if (!f) return list;
  return list.filter((p) => p.name.toLowerCase().includes(f) || projectFolder(p).toLowerCase().includes(f));
}

export function HomePage({
  settingsVersion, providers: given, chooseFolder = false, onCreate, onOpen, onSettings,
}: {
  settingsVersion: number;
  /** The providers the app already holds; without them the page asks itself. */
  providers?: Provider[];
  /** Opens the folder chooser as the page opens, as "Link existing" does. */
  chooseFolder?: boolean;
  onCreate: (r: CreateRequest) => void;
  onOpen: (p: Project) => void;
  onSettings: () => void;
}) {
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [asked, setProviders] = useState<Provider[]>([]);
  // Read again after a choice here, which the app's own list does not know yet.
  const [chosen, setChosen] = useState<Provider[] | null>(null);
  const providers = chosen ?? given ?? asked;
  const [defaultProvider, setDefaultProvider] = useState<string | undefined>();
  const [error, setError] = useState("");
  const [idea, setIdea] = useState("");
  const [filter, setFilter] = useState("");
  const [busy, setBusy] = useState(false);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    let live = true;
    api.listRecentProjects().then(
      (l: Project[]) => live && setProjects(l ?? []),
      (e: unknown) => {
        if (!live) return;
        setProjects([]);
        setError(errorText(e));
      },
    );
    if (!given) api.listProviders().then((l) => live && setProviders(l), () => {});
    api.getSettings().then((s) => live && setDefaultProvider(s?.defaultProviderId), () => {});
    return () => {
      live = false;
    };
  }, [settingsVersion, reload]);

  const shown = useMemo(() => filterProjects(projects ?? [], filter), [projects, filter]);
  const summary = providerSummary(providers, defaultProvider);
  // Counted connected by the offline demo alone: no account or key is in use.
  const demoOnly = summary.connected && !providers.some((p) => p.requiresApiKey && p.connected);
  const ready = summary.connected ? [] : readyAgents(providers);
  // The choice is the default for new agents: kept only now, and said.
  const useForNewAgents = async (p: Provider, name: string) => {
    const settings = await api.getSettings();
    await api.updateSettings({ ...settings, defaultProviderId: p.id, defaultModel: startingModel(p) });
    setDefaultProvider(p.id);
    setChosen(await api.listProviders().catch(() => providers));
    announce(translate("New agents use {name} now.", { name }));
  };
  const start = () => onCreate(idea.trim() ? { idea: idea.trim() } : {});

  const choice = useFolderChoice();
  const open = async (p: Project) => {
    setBusy(true);
    setError("");
    try {
      const opened = await openRegistered(p, choice.ask);
      if (opened) onOpen(opened);
      else setBusy(false);
    } catch (e) {
      setError(openingErrorText(e));
      setBusy(false);
    }
  };
  const link = async () => {
    const folder = await pickFolder(translate("Link an existing project folder"));
    if (!folder) return;
    setBusy(true);
    setError("");
    try {
      const r = await openFolderChosen(folder, choice.ask);
      if (r === "cancelled") setBusy(false);
      else if (r?.status === "opened") onOpen(r.project);
      else onCreate({ rootPath: r?.rootPath ?? folder, suggestedName: r?.suggestedName });
    } catch (e) {
      setError(openingErrorText(e));
      setBusy(false);
    }
  };
  const remove = async (p: Project) => {
    const message = `${translate("Remove")} "${p.name}" ${translate("from Quorvane?")}\n\n${translate(
      "Its local Quorvane history (ChangeSets and snapshots) is deleted. The project files on disk are not touched.",
    )}`;
    const ok = await confirmDialog(message, {
      title: translate("Remove project"), kind: "warning", okLabel: translate("Remove"), cancelLabel: translate("Cancel"),
    });
    if (!ok) return;
    try {
      await api.forgetProject(p.id);
    } catch (e) {
      setError(errorText(e));
    }
    setReload((n) => n + 1);
  };

  // Ctrl+K is the workspace's command search: here it goes to the project
  // filter when there is one, and says where the search is, rather than
  // reaching the browser behind the page.
  const filterField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (!isPaletteKey(e) || document.querySelector("[aria-modal=true]")) return;
      e.preventDefault();
      filterField.current?.focus();
      announce(translate("The command search opens inside a project: open one, then press Ctrl+K."));
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  // The introduction's "Open existing project" asks for the folder at once.
  const chose = useRef(false);
  useEffect(() => {
    if (!chooseFolder || chose.current) return;
    chose.current = true;
    void link();
    // once, as the page opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chooseFolder]);

  const hasProjects = (projects?.length ?? 0) > 0;
  return (
    <div className="page home">
      <header className="topbar">
        <Logo wordmark />
        <div className="row gap-sm">
          <NotificationBell />
          <ReportProblemButton className="btn btn-ghost" showLabel />
          <button type="button" className="btn btn-ghost" onClick={onSettings}>
            <Icon as="settings" />
            <span>{translate("Settings")}</span>
          </button>
        </div>
      </header>
      <main className="page-scroll">
        <div className="home-inner">
          <ErrorBanner message={error} onDismiss={() => setError("")} />
          <StatusCard
            eyebrow={translate("AI providers")}
            icon={summary.connected ? "zap" : "triangle-alert"}
            tone={summary.connected ? "success" : "warning"}
            title={
              summary.connected
                ? translate(summary.count === 1 ? "{n} provider connected" : "{n} providers connected", { n: summary.count })
                : translate("No AI provider connected")
            }
            detail={
              summary.connected
                ? translate(demoOnly
                  ? "The offline demo proposes a fixed sample module, whatever you ask, and sends nothing anywhere. Connect a provider to have an AI work on your game."
                  : "Your own account or API key. Nothing leaves this machine but the task you send.")
                : ready.length > 0
                  ? translate("Ready on this computer: choose one below to let Quorvane's agents work with your own account, or try the offline demo first. Nothing is billed by Quorvane.")
                  : translate("Connect your Claude or ChatGPT account, or an API key, to prompt an agent. Nothing is billed by Quorvane.")
            }
            action={{ label: summary.connected ? translate("Manage") : translate("Connect a provider"), onClick: onSettings }}
          >
            {summary.connected ? null : <ReadyAgentChoices providers={providers} onChosen={useForNewAgents} />}
          </StatusCard>
          {projects === null ? null : !hasProjects ? (
            <section className="hero">
              <Logo size={72} />
              <h1 tabIndex={-1}>{translate("Build your next game.")}</h1>
              <p className="muted hero-sub">
                {translate(
                  "Describe it in a sentence. Quorvane works out the loop, the systems and the first thing worth building — on this computer, with you approving every change.",
                )}
              </p>
              <textarea
                className="input idea-box"
                rows={3}
                value={idea}
                placeholder={translate("Describe your game idea…")}
                onChange={(e) => setIdea(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && idea.trim()) {
                    e.preventDefault();
                    start();
                  }
                }}
              />
              <div className="row gap center">
                <button type="button" className="btn btn-primary btn-lg" onClick={start}>
                  <Icon as="sparkles" />
                  <span>{idea.trim() ? translate("Create game plan") : translate("Create Project")}</span>
                </button>
                <button type="button" className="btn btn-lg" disabled={busy} onClick={link}>
                  {translate("Link an existing Roblox project")}
                </button>
              </div>
            </section>
          ) : (
            <section className="projects">
              <div className="projects-head">
                <div>
                  <h1 tabIndex={-1}>{translate("Projects")}</h1>
                  <div className="muted">
                    {translate(projects.length === 1 ? "{n} project on this machine" : "{n} projects on this machine", {
                      n: projects.length,
                    })}
                  </div>
                </div>
                <div className="row gap-sm">
                  <input
                    className="input idea-line"
                    value={idea}
                    placeholder={translate("Describe a new game idea…")}
                    onChange={(e) => setIdea(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" && idea.trim()) {
                        e.preventDefault();
                        start();
                      }
                    }}
                  />
                  {projects.length > 4 ? (
                    <input
                      ref={filterField}
                      className="input filter"
                      value={filter}
                      placeholder={translate("Filter projects…")}
                      onChange={(e) => setFilter(e.target.value)}
                    />
                  ) : null}
                  <button type="button" className="btn" disabled={busy} onClick={link}>
                    {translate("Link existing")}
                  </button>
                  <button type="button" className="btn btn-primary" onClick={start}>
                    <Icon as={idea.trim() ? "sparkles" : "square-pen"} />
                    <span>{idea.trim() ? translate("Create game plan") : translate("New project")}</span>
                  </button>
                </div>
              </div>
              {shown.length === 0 ? (
                <p className="muted">{translate("No project matches “{filter}”.", { filter })}</p>
              ) : (
                <div className="project-grid">
                  {shown.map((p) => (
                    <ProjectCard
                      key={p.id}
                      project={p}
                      mark={folderStateLabel(p, projects ?? [])}
                      disabled={busy}
                      onOpen={() => open(p)}
                      onRemove={() => remove(p)}
                    />
                  ))}
                </div>
              )}
            </section>
          )}
        </div>
      </main>
      {choice.dialog}
    </div>
  );
}

function ProjectCard({
  project: p, mark, disabled, onOpen, onRemove,
}: { project: Project; mark: string | null; disabled: boolean; onOpen: () => void; onRemove: () => void }) {
  const missing = p.available === false;
  return (
    <div className={`project-card${missing ? " missing" : ""}`}>
      <button type="button" className="project-open" disabled={disabled || missing} onClick={onOpen}>
        {/* A picture of the name: the name itself is read, not its letters twice. */}
        <span className="initials" aria-hidden="true">{projectInitials(p.name)}</span>
        <span className="project-text">
          <span className="project-name clip-name" title={p.name}>{p.name}</span>
          <span className="project-path mono" title={projectFolder(p)}>
            <bdi dir="ltr">{projectFolder(p)}</bdi>
          </span>
          <span className="project-tags">
            <span className="badge badge-engine">
              {ENGINE_LABELS[p.engine] ?? p.engine}
              {fullSupport(p.engine) ? null : ` · ${translate("files only")}`}
            </span>
            <span className="badge">{TARGET_LABELS[p.target] ?? p.target}</span>
            {mark ? <span className="badge badge-warning project-mark">{mark}</span> : null}
            <span className="dim small project-age">{timeAgo(p.lastOpenedAt)}</span>
          </span>
          {p.folderState === "replaced" ? (
            <span className="project-note small">
              {translate(
                "{folder} is no longer the folder of {name}: something else stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it {name}'s again",
                { folder: projectFolder(p), name: p.name },
              )}
            </span>
          ) : null}
        </span>
      </button>
      <button
        type="button"
        className="btn-icon project-remove"
        title={translate("Remove {name} from Quorvane", { name: p.name })}
        aria-label={translate("Remove {name} from Quorvane", { name: p.name })}
        onClick={onRemove}
      >
        ✕
      </button>
    </div>
  );
}
