// The frame a project opens in. Its tabs and panels mount here as they are built.
import { EmptyState, Icon, Logo } from "../components";
import { translate } from "../i18n";
import { NotificationBell } from "../prefs/NotificationBell";
import { ReportProblemButton } from "../prefs/ReportProblem";
import { ProjectSwitcher } from "../shell/ProjectSwitcher";
import { ENGINE_LABELS, TARGET_LABELS, type Project } from "../shell/format";

export default function ProjectWorkspace({
  project, onHome, onNewProject, onSwitch, onSettings,
}: {
  project: Project;
  openPlan?: boolean;
  restoreWindows?: unknown;
  settingsVersion: number;
  onHome: () => void;
  onNewProject: () => void;
  onSwitch: (p: Project) => void;
  onSettings: () => void;
}) {
  return (
    <div className="page workspace">
      <header className="topbar">
        <div className="row gap-sm">
          <button type="button" className="btn btn-ghost" onClick={onHome} title={translate("Home")}>
            <Icon as="house" />
            <span>{translate("Home")}</span>
          </button>
          <Logo size={20} />
          <ProjectSwitcher project={project} onSwitch={onSwitch} onNew={onNewProject} onHome={onHome} />
          <span className="badge badge-engine">{ENGINE_LABELS[project.engine] ?? project.engine}</span>
          <span className="badge">{TARGET_LABELS[project.target] ?? project.target}</span>
        </div>
        <div className="row gap-sm">
          <NotificationBell />
          <ReportProblemButton />
          <button type="button" className="btn-icon" title={translate("Settings")} aria-label={translate("Settings")} onClick={onSettings}>
            <Icon as="settings" size={16} />
          </button>
        </div>
      </header>
      <main className="page-scroll">
        <div className="workspace-inner">
          <h1>{project.name}</h1>
          <p className="mono dim small">{project.rootPath}</p>
          <EmptyState title={translate("This project is ready.")}>
            {translate("Its workspace is not available in this build yet.")}
          </EmptyState>
        </div>
      </main>
    </div>
  );
}
