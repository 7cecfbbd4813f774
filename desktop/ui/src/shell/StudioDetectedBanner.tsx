// Reacts to a place open in Roblox Studio: offers the plugin, the linked
// project, or linking the place to a project.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { FailureText, Icon, Spinner } from "../components";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { useRegainFocus } from "../lib/focusView";
import { commandError, errorText } from "../lib/command";
import { installWithPluginsFolder } from "../lib/pluginsFolder";
import { translate } from "../i18n";
import { documentDir, pickFolder } from "../ipc/plugins";
import { folderNameFrom, folderStateLabel, joinPath, pollWhileVisible, projectFolder } from "../lib/format";
import type { Project, StudioDetection } from "../lib/records";
import { openFolderChosen, openRegistered, openingErrorText, useFolderChoice, type FolderOpening } from "./folderConflict";

const UNATTACHED_POLLS = 4;

/** Creates the project in the first free folder among NAME, NAME-2 … NAME-6. */
export async function createInFreeFolder(
  create: (rootPath: string) => Promise<Project>,
  base: string,
): Promise<Project> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await create(attempt === 1 ? base : `${base}-${attempt}`);
    } catch (e) {
      if (commandError(e).kind !== "conflict" || attempt === 6) throw e;
    }
  }
}

export function StudioDetectedBanner({
  current, lowered, hidden, onOpen, onCreate,
}: {
  current: Project | null; lowered: boolean; hidden: boolean; onOpen: (p: Project) => void;
  /** A chosen folder that is no project yet goes to the new project page. */
  onCreate?: (r: { rootPath: string; suggestedName?: string }) => void;
}) {
  const [det, setDet] = useState<StudioDetection | null>(null);
  const [unattached, setUnattached] = useState(0);
  const [installed, setInstalled] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState("");
  const choice = useFolderChoice();
  const [dismissed, setDismissed] = useState<Set<string>>(new Set());
  const [mode, setMode] = useState<"none" | "pick" | "create">("none");
  const [picks, setPicks] = useState<Project[] | null>(null);
  const [title, setTitle] = useState("");
  const [busy, setBusy] = useState(false);
  const prev = useRef<StudioDetection | null>(null);
  // The list of projects or the title field a button opened takes the focus
  // it had (the list's first project once it is read); Back gives it to that
  // button again.
  const picksBox = useRef<HTMLDivElement>(null);
  const pickButton = useRef<HTMLButtonElement>(null);
  const createButton = useRef<HTMLButtonElement>(null);
  const openedMode = useRef(mode);
  if (mode !== "none") openedMode.current = mode;
  useEffect(() => {
    if (mode === "pick") picksBox.current?.focus();
  }, [mode]);
  useEffect(() => {
    if (mode === "pick" && document.activeElement === picksBox.current) picksBox.current?.querySelector<HTMLElement>(".pick:not(:disabled)")?.focus();
  }, [mode, picks]);
  useRegainFocus(mode !== "none", () => (openedMode.current === "pick" ? pickButton : createButton).current?.focus());

  useEffect(() => {
    let live = true;
    const poll = () =>
      api.studioDetection().then(
        (d: StudioDetection | null) => {
          if (!live || !d || typeof d !== "object") return;
          const p = prev.current;
          if (p && (p.attached !== d.attached || p.studioRunning !== d.studioRunning || p.placeKey !== d.placeKey)) {
            setInstalled(false);
            setError("");
          }
          prev.current = d;
          setUnattached((n) => (d.studioRunning && !d.attached ? n + 1 : 0));
          setDet(d);
        },
        () => {},
      );
    poll();
    const stop = pollWhileVisible(poll, 3000);
    return () => {
      live = false;
      stop();
    };
  }, []);

  // A place the banner comes up for is said once, as the banner shows it: a
  // place no project is linked to, or one of another project than the open one.
  // Said as the banner is drawn, so that nothing done from the banner is said
  // before it.
  const appeared = !det || hidden || !det.attached ? null
    : det.linkedProject ? (det.linkedProject.id === current?.id ? null : `${det.placeKey ?? ""}:${det.linkedProject.id}`)
    : `${det.placeKey ?? ""}:unlinked`;
  const appearedSaid = appeared === null || dismissed.has(appeared) ? null
    : det?.linkedProject
      ? `${translate("Roblox Studio has “{name}” open. It belongs to your project", { name: det.placeName || translate("an unsaved experience") })} ${det.linkedProject.name}.`
      : translate("Roblox Studio has “{name}” open. No Quorvane project is linked to it yet.", { name: det?.placeName || translate("an unsaved experience") });
  const saidFor = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (appeared === null || appearedSaid === null || saidFor.current === appeared) return;
    saidFor.current = appeared;
    announce(appearedSaid);
  }, [appeared, appearedSaid]);

  // A question about a folder stays asked whatever the banner shows meanwhile.
  if (!det || hidden) return choice.dialog;
  const placeName = det.placeName || translate("an unsaved experience");
  const key = `${det.placeKey ?? ""}:${det.linkedProject?.id ?? "unlinked"}`;
  const noticeKey = det.attached ? key : "plugin";
  if (dismissed.has(noticeKey)) return choice.dialog;

  const close = () => {
    setDismissed((s) => new Set(s).add(noticeKey));
    setMode("none");
    setError("");
  };
  const link = async (p: Project) => {
    setBusy(true);
    setError("");
    try {
      const d: StudioDetection = await api.linkStudioToProject(p.id);
      setDet(d);
      setMode("none");
      announce(translate("“{place}” is linked to {project}.", { place: placeName, project: p.name }));
      if (p.id !== current?.id) onOpen(p);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const openPicks = async () => {
    setMode("pick");
    try {
      const list: Project[] = await api.listRecentProjects();
      setPicks(list.filter((p) => p.engine === "roblox_studio" && p.available !== false));
    } catch (e) {
      setPicks([]);
      setError(errorText(e));
    }
  };
  // With no project known, the user's project may still be on disk: its
  // folder opens as a project and is linked, or is set up first.
  const openFolder = async () => {
    const folder = await pickFolder(translate("Link an existing project folder"));
    if (!folder) return;
    setError("");
    let opened: FolderOpening;
    try {
      opened = await openFolderChosen(folder, choice.ask);
    } catch (e) {
      return setError(openingErrorText(e));
    }
    if (opened === "cancelled") return;
    if (opened?.status === "opened") return link(opened.project);
    setMode("none");
    onCreate?.({ rootPath: opened?.rootPath ?? folder, suggestedName: opened?.suggestedName });
  };
  // The place's project opens as Home's card opens it: its folder and manifest
  // are checked, and a conflict is asked about.
  const openLinked = async (p: Project) => {
    setBusy(true);
    setError("");
    try {
      const opened = await openRegistered(p, choice.ask);
      if (opened) onOpen(opened);
    } catch (e) {
      setError(openingErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  // A project whose folder is gone opens only from the folder the user
  // points at, once its manifest says it is that project.
  const findFolder = async (p: Project) => {
    const folder = await pickFolder(translate("Find {name}'s folder", { name: p.name }));
    if (!folder) return;
    setBusy(true);
    setError("");
    let asked = false;
    try {
      const opened = await openFolderChosen(folder, (conflict) => {
        asked = true;
        return choice.ask(conflict);
      });
      if (opened === "cancelled") return;
      if (opened?.status !== "opened") {
        return setError(translate("{folder} holds no Quorvane project, so it is not {name}'s folder.", { folder, name: p.name }));
      }
      if (opened.project.id !== p.id) {
        return setError(translate("{folder} holds {other}, not {name}.", { folder, other: opened.project.name, name: p.name }));
      }
      if (!asked) announce(translate("{name} is open from {folder}.", { name: p.name, folder: opened.project.rootPath }));
      onOpen(opened.project);
    } catch (e) {
      setError(openingErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  const createForPlace = async () => {
    const name = folderNameFrom(title);
    if (!name) return setError(translate("Use letters or numbers in the title."));
    setBusy(true);
    setError("");
    try {
      const docs = (await documentDir()) ?? "";
      const base = joinPath(joinPath(docs, "Quorvane"), name);
      const project = await createInFreeFolder(
        (rootPath) => api.createProject({ name: title.trim(), rootPath, engine: "roblox_studio", target: "mobile" }),
        base,
      );
      try {
        await api.linkStudioToProject(project.id);
        announce(translate("“{place}” is linked to {project}.", { place: placeName, project: project.name }));
      } catch (e) {
        setError(errorText(e));
      }
      setMode("none");
      onOpen(project);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  let body: ReactNode = null;
  if (!det.attached) {
    if (!det.studioRunning || unattached < UNATTACHED_POLLS) return choice.dialog;
    body = (
      <>
        <div className="studio-text">
          <strong>{translate("Roblox Studio is open, but Quorvane cannot see your experience yet.")}</strong>
          <div className="muted small">
            {installed
              ? translate("Plugin installed. Restart Roblox Studio to load it.")
              : translate("The Quorvane plugin is not connected in Studio.")}
          </div>
        </div>
        {!installed ? (
          <button
            type="button"
            className="btn btn-primary"
            disabled={installing}
            onClick={async () => {
              setInstalling(true);
              setError("");
              try {
                await installWithPluginsFolder((dir) => api.installStudioPlugins(dir));
                setInstalled(true);
                announce(translate("Plugin installed. Restart Roblox Studio to load it."));
              } catch (e) {
                setError(errorText(e));
              } finally {
                setInstalling(false);
              }
            }}
          >
            {installing ? <Spinner /> : null}
            {translate("Install the Studio plugin")}
          </button>
        ) : null}
      </>
    );
  } else if (det.linkedProject) {
    const linked = det.linkedProject;
    if (linked.id === current?.id) return choice.dialog;
    const missing = linked.available === false;
    body = (
      <>
        <div className="studio-text">
          {/* One line of text: the column lays out each child on its own row. */}
          <div>
            {translate("Roblox Studio has “{name}” open. It belongs to your project", { name: placeName })}{" "}
            <strong>{linked.name}</strong>.
          </div>
          {missing ? (
            <div className="muted small">
              {/* Missing only where nothing is at its path; else what Home's card says of it. */}
              {linked.folderState === "missing" ? (
                <>{translate("Its folder is missing:")} </>
              ) : (
                <>{folderStateLabel(linked, [])} · </>
              )}
              <bdi dir="ltr" className="mono">{projectFolder(linked)}</bdi>
            </div>
          ) : null}
        </div>
        {missing ? (
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void findFolder(linked)}>
            {translate("Find {name}'s folder", { name: linked.name })}
          </button>
        ) : (
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void openLinked(linked)}>
            {translate("Open {name}", { name: linked.name })}
          </button>
        )}
      </>
    );
  } else {
    body = (
      <div className="studio-text">
        <div>{translate("Roblox Studio has “{name}” open. No Quorvane project is linked to it yet.", { name: placeName })}</div>
        {/* Keyed, so that a control of one mode is never kept as another's (the list's Back as the row's button). */}
        {mode === "none" ? (
          <div key="none" className="row gap wrap">
            {current?.engine === "roblox_studio" ? (
              <button type="button" className="btn btn-primary" disabled={busy} onClick={() => link(current)}>
                {translate("Link it to {name}", { name: current.name })}
              </button>
            ) : null}
            <button
              type="button"
              className="btn"
              ref={createButton}
              onClick={() => {
                setTitle(det.placeName ?? "");
                setMode("create");
              }}
            >
              {translate("Create a project for it")}
            </button>
            <button type="button" className="btn" ref={pickButton} onClick={openPicks}>
              {translate("Link to an existing project")}
            </button>
          </div>
        ) : mode === "pick" ? (
          <div key="pick" className="studio-picks" ref={picksBox} tabIndex={-1} role="group" aria-label={translate("Link to an existing project")}>
            {picks === null ? (
              <Spinner />
            ) : picks.length === 0 ? (
              <>
                <div className="muted small">{translate("You have no Roblox project yet. Create one for this experience instead.")}</div>
                <button type="button" className="btn pick" disabled={busy} onClick={() => void openFolder()}>
                  {translate("Open its folder")}
                </button>
              </>
            ) : (
              picks.map((p) => (
                <button key={p.id} type="button" className="btn pick" disabled={busy} onClick={() => link(p)}>
                  <span>{p.name}</span>
                  <span className="mono dim small">{projectFolder(p)}</span>
                </button>
              ))
            )}
            <button type="button" className="btn btn-ghost" onClick={() => setMode("none")}>
              {translate("Back")}
            </button>
          </div>
        ) : (
          <form
            key="create"
            className="row gap"
            onSubmit={(e) => {
              e.preventDefault();
              createForPlace();
            }}
          >
            <input
              className="input"
              autoFocus
              aria-label={translate("Project title")}
              placeholder={translate("Project title")}
              value={title}
              onChange={(e) => setTitle(e.target.value)}
            />
            <button type="submit" className="btn btn-primary" disabled={busy || !title.trim()}>
              {translate("Create")}
            </button>
            <button type="button" className="btn btn-ghost" onClick={() => setMode("none")}>
              {translate("Back")}
            </button>
          </form>
        )}
      </div>
    );
  }

  return (
    // A region to go to, not a live one: what it does is said in the page's live region.
    <div className={`studio-banner${lowered ? " lowered" : ""}`} role="region" aria-label={translate("Roblox Studio")}>
      <Icon as="monitor-play" size={18} className="studio-icon" />
      <div className="studio-body">
        <div className="row gap between">{body}</div>
        <FailureText text={error} />
      </div>
      {choice.dialog}
      <button type="button" className="btn-icon" aria-label={translate("Not now")} title={translate("Not now")} onClick={close}>
        <Icon as="x" />
      </button>
    </div>
  );
}
