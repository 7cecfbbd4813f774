// The application frame: start-up, first run or the normal application, and
// which page is showing.
import { lazy, Suspense, useEffect, useState } from "react";
import { api } from "../lib/api";
import { lazyComponent } from "../lib/lazyView";
import { Announcer, announce } from "../lib/announce";
import { keepFocus } from "../lib/focusView";
import { translate } from "../i18n";
import { confirmEndingWindows } from "../lib/liveWindows";
import { FirstRun, type OnboardingState } from "../onboarding/FirstRun";
import { NewProjectPage } from "../create/NewProjectPage";
import { ErrorBoundary } from "./ErrorBoundary";
import { HomePage, type Provider } from "./HomePage";
import { ProjectSwitcher } from "./ProjectSwitcher";
import { RecoveryBanner, type RecoveryOffer } from "./RecoveryBanner";
import { readReopen, writeReopen } from "./reopen";
import { forgetSettingsPlace, readSettingsPlace } from "../settings/place";
import { SettingsShownMark } from "../settings/shown";
import { StudioDetectedBanner } from "./StudioDetectedBanner";
import { StartFailure } from "./StartFailure";
import { BackupSkippedBanner, useBackupSkipped } from "./BackupSkipped";
import { StoreFoundBanner, useStoreFound } from "./StoreFound";
import { openFolderChosen, openRegistered, openingErrorText, useFolderChoice } from "./folderConflict";
import { commandError } from "../lib/command";
import type { Project } from "../lib/records";

const workspace = lazyComponent(() => import("../workspace/ProjectWorkspace").then((m) => m.default));
const ProjectWorkspace = workspace.Component;
// The workspace's code and its first tab's, fetched before the page shows
// it, so that it is drawn at once rather than after a loading cover.
const workspaceCode = (tab?: string | null): Promise<void> =>
  Promise.all([workspace.preload(), import("../workspace/tabs").then((t) => t.preloadTab(tab))]).then(
    () => {},
    () => {},
  );
const SettingsDialog = lazy(() => import("../settings/SettingsDialog"));

export type Page =
  /** `chooseFolder`: Home opens the folder chooser at once ("Open existing project" of the introduction). */
  | { page: "home"; chooseFolder?: boolean }
  | { page: "create"; idea?: string; rootPath?: string; suggestedName?: string }
  | {
      page: "workspace";
      project: Project;
      openPlan?: boolean;
      restoreWindows?: RecoveryOffer["agentWindows"];
      /** The tab to open on (a reload comes back to the one that was open). */
      tab?: string;
      /** The unsent prompt kept by a session that ended unexpectedly. */
      draft?: string;
    };

const keptDraft = (offer: RecoveryOffer | null, projectId: string) =>
  offer?.drafts?.find((d) => d.projectId === projectId)?.text;

type Phase = "starting" | "first-run" | "ready" | "failed";

/**
 * The page's root: the frame, the one rule that keeps the focus on a view
 * when it falls, and the one live region the page says its outcomes in.
 */
export function AppRoot() {
  useEffect(() => keepFocus(), []);
  return (
    <>
      <Frame />
      <Announcer />
    </>
  );
}

function Frame() {
  const [phase, setPhase] = useState<Phase>("starting");
  const [page, setPage] = useState<Page>({ page: "home" });
  // A page reloaded from the settings (a new language) opens them again where they were.
  const [settingsPlace, setSettingsPlace] = useState(readSettingsPlace);
  const [settingsOpen, setSettingsOpen] = useState(settingsPlace !== null);
  useEffect(forgetSettingsPlace, []);
  const [settingsVersion, setSettingsVersion] = useState(0);
  const [offer, setOffer] = useState<RecoveryOffer | null>(null);
  const [providers, setProviders] = useState<Provider[]>([]);
  const [onboarding, setOnboarding] = useState<OnboardingState | null>(null);
  // The store did not open: every command answers why, and how to put it back.
  const [failure, setFailure] = useState<string | null>(null);
  // Listened for before the session begins, which says a skipped backup again.
  const [backupSkipped, hideBackupSkipped] = useBackupSkipped();
  const [storeFound, hideStoreFound] = useStoreFound();

  useEffect(() => {
    let live = true;
    (async () => {
      let firstRun = false;
      const reopen = readReopen();
      // A reload back to a workspace fetches its code beside the start's commands.
      let code = reopen ? workspaceCode(reopen.tab) : null;
      let opened = false;
      try {
        const s: RecoveryOffer = await api.beginSession();
        const back = s?.afterCrash ? s.projectId : reopen?.projectId;
        if (back && s?.afterCrash) code = workspaceCode(null);
        if (live && s?.afterCrash) setOffer(s);
        if (live && back) {
          try {
            const list: Project[] = await api.listRecentProjects();
            // A project whose folder is gone waits on Home, marked so.
            const p = list.find((x) => x.id === back && x.available !== false);
            if (live && p) {
              opened = true;
              setPage(s?.afterCrash
                ? { page: "workspace", project: p, restoreWindows: s.agentWindows, draft: keptDraft(s, p.id) }
                : { page: "workspace", project: p, tab: reopen?.tab ?? undefined });
            }
          } catch {
            // stays on the home page
          }
        }
      } catch (e) {
        const err = commandError(e);
        if (err.kind === "database") {
          if (live) {
            setFailure(err.message);
            setPhase("failed");
          }
          return;
        }
        // otherwise no recovery offer
      }
      try {
        const o = await api.onboardingState();
        firstRun = o?.completed === false;
        if (live && o) setOnboarding(o);
      } catch {
        // not a first run
      }
      try {
        const l = await api.listProviders();
        if (live) setProviders(l);
      } catch {
        // empty list
      }
      if (opened && code) await code;
      if (live) setPhase(firstRun ? "first-run" : "ready");
    })();
    const unload = () => {
      api.endSession().catch(() => {});
    };
    window.addEventListener("pagehide", unload);
    return () => {
      live = false;
      window.removeEventListener("pagehide", unload);
    };
  }, []);

  // The start asks for the providers once; a closed settings dialog asks again.
  useEffect(() => {
    if (settingsVersion === 0) return;
    let live = true;
    api.listProviders().then((l) => live && setProviders(l), () => {});
    return () => {
      live = false;
    };
  }, [settingsVersion]);

  const openSettings = () => setSettingsOpen(true);
  const settings = settingsOpen ? (
    <>
      <SettingsShownMark />
      <Suspense fallback={null}>
        <SettingsDialog
          project={page.page === "workspace" ? page.project : null}
          reopen={settingsPlace}
          onClose={() => {
            setSettingsOpen(false);
            setSettingsPlace(null);
            setSettingsVersion((v) => v + 1);
          }}
        />
      </Suspense>
    </>
  ) : null;
  // Leaving the open project ends its AI windows: a running one is asked about first.
  const leaveTo = async (next: Page, what: string) => {
    // The workspace never opens on a folder that is not there.
    if (next.page === "workspace" && next.project.available === false) return;
    const staying = next.page === "workspace" && page.page === "workspace" && next.project.id === page.project.id;
    if (page.page === "workspace" && !staying && !(await confirmEndingWindows(what))) return;
    if (next.page === "workspace") await workspaceCode(next.tab);
    setPage(next);
  };
  const openProject = (project: Project) =>
    void leaveTo({ page: "workspace", project, draft: keptDraft(offer, project.id) }, translate("Open {name}", { name: project.name }));
  // The open project's folder changed under it: opened again, which asks
  // what the folder is now as any opening does; the project it then is opens.
  const folderChoice = useFolderChoice();
  const askFolderAgain = async (project: Project) => {
    try {
      const opened = await openRegistered(project, folderChoice.ask);
      if (opened && opened.id !== project.id) openProject(opened);
    } catch (e) {
      announce(openingErrorText(e));
    }
  };
  // A folder opened from inside a view (Review's way to the folder a change
  // was applied in): the project registered there as the switcher opens it,
  // else the folder as "Link existing" does, each asked about as there; a
  // failure rejects, for the view to show.
  const openFolder = async (folder: string): Promise<void> => {
    const listed: Project[] = (await api.listRecentProjects()) ?? [];
    const registered = listed.find((p) => p.rootPath === folder && p.folderState !== "kept_aside" && p.available !== false);
    if (registered) {
      const opened = await openRegistered(registered, folderChoice.ask);
      if (opened) openProject(opened);
      return;
    }
    const r = await openFolderChosen(folder, folderChoice.ask);
    if (r === "cancelled") return;
    if (r?.status === "opened") openProject(r.project);
    else void leaveTo({ page: "create", rootPath: r?.rootPath ?? folder, suggestedName: r?.suggestedName }, translate("New project"));
  };

  // What this tab shows, for a reload.
  useEffect(() => {
    if (phase !== "ready") return;
    if (page.page !== "workspace") return writeReopen(null);
    const kept = readReopen();
    // The workspace reports its tab as it changes; a project opened anew starts without one.
    writeReopen({ projectId: page.project.id, tab: kept?.projectId === page.project.id ? kept.tab : page.tab ?? null });
  }, [phase, page]);

  if (phase === "starting") return <div className="start-cover" aria-label={translate("Starting Quorvane")} />;
  if (phase === "failed") return <StartFailure message={failure ?? ""} />;

  if (phase === "first-run") {
    return (
      <>
        <ErrorBoundary what={translate("the introduction")}>
          <FirstRun
            providers={providers}
            initialState={onboarding}
            onConnectProvider={openSettings}
            onCreateProject={() => setPage({ page: "create" })}
            onOpenProject={() => setPage({ page: "home", chooseFolder: true })}
            onDone={() => setPhase("ready")}
            onLog={() => {}}
          />
        </ErrorBoundary>
        {settings}
      </>
    );
  }

  const current = page.page === "workspace" ? page.project : null;
  return (
    <div className="app">
      {backupSkipped ? <BackupSkippedBanner message={backupSkipped} onHide={hideBackupSkipped} /> : null}
      {storeFound ? <StoreFoundBanner message={storeFound} onHide={hideStoreFound} /> : null}
      {offer ? <RecoveryBanner offer={offer} onOpen={openProject} onHide={() => setOffer(null)} /> : null}
      <ErrorBoundary what={translate("the Studio notice")}>
        <StudioDetectedBanner
          current={current}
          lowered={!!offer}
          hidden={page.page === "create" || settingsOpen}
          onOpen={openProject}
          onCreate={(r) => void leaveTo({ page: "create", ...r }, translate("New project"))}
        />
      </ErrorBoundary>
      <ErrorBoundary key={page.page === "workspace" ? `w:${page.project.id}` : page.page}>
        {page.page === "home" ? (
          <HomePage
            chooseFolder={page.chooseFolder}
            settingsVersion={settingsVersion}
            providers={providers}
            onCreate={(r) => setPage({ page: "create", ...r })}
            onOpen={openProject}
            onSettings={openSettings}
          />
        ) : page.page === "create" ? (
          <NewProjectPage
            initialIdea={page.idea}
            initialRootPath={page.rootPath}
            initialName={page.suggestedName}
            onCancel={() => setPage({ page: "home" })}
            onCreated={(project, withPlan) => setPage({ page: "workspace", project, openPlan: withPlan })}
          />
        ) : (
          <Suspense fallback={<div className="start-cover" />}>
            <ProjectWorkspace
              key={page.project.id}
              project={page.project}
              openPlan={page.openPlan}
              restoreWindows={page.restoreWindows}
              initialTab={page.tab}
              draft={page.draft}
              onTab={(tab) => writeReopen({ projectId: page.project.id, tab })}
              settingsVersion={settingsVersion}
              onHome={() => void leaveTo({ page: "home" }, translate("Go to all projects"))}
              onNewProject={() => void leaveTo({ page: "create" }, translate("New project"))}
              onSwitch={openProject}
              onOpenFolder={openFolder}
              onSettings={openSettings}
              onFolderChanged={() => void askFolderAgain(page.project)}
              ProjectSwitcher={ProjectSwitcher}
            />
          </Suspense>
        )}
      </ErrorBoundary>
      {folderChoice.dialog}
      {settings}
    </div>
  );
}
