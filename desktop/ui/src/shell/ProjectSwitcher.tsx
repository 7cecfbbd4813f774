import { useEffect, useId, useRef, useState } from "react";
import { FailureText, Icon } from "../components";
import { api } from "../lib/api";
import { openRegistered, openingErrorText, useFolderChoice, type AskFolderChoice } from "./folderConflict";
import { useRegainFocus } from "../lib/focusView";
import { useInWindow } from "../lib/inWindow";
import { useMenuButton } from "../lib/menuButton";
import { translate } from "../i18n";
import { ENGINE_LABELS, folderStateLabel, fullSupport, projectFolder, timeAgo } from "../lib/format";
import type { Project } from "../lib/records";

/** The workspace header's menu for moving to another project, a menu by the keyboard too. */
export function ProjectSwitcher({
  project, disabled, onSwitch, onNew, onHome,
}: { project: Project; disabled?: boolean; onSwitch: (p: Project) => void; onNew: () => void; onHome: () => void }) {
  const [list, setList] = useState<Project[] | null>(null);
  // Opened by a key, the focus goes to the first project once the list is read.
  const { open, close, show, button, menu, buttonProps, onMenuKey } = useMenuButton(list !== null);
  const [opening, setOpening] = useState<string | null>(null);
  const [error, setError] = useState("");
  const root = useRef<HTMLDivElement>(null);
  useInWindow(menu, open);
  const loaded = useRef(false);
  const title = useId();
  const choice = useFolderChoice();

  // A closed menu gives the focus it had back to its button.
  useRegainFocus(open, () => button.current?.focus());

  useEffect(() => {
    if (!open) return;
    if (!loaded.current) {
      loaded.current = true;
      api.listRecentProjects().then((l: Project[]) => setList(l), () => setList([]));
    }
    const down = (e: MouseEvent) => !root.current?.contains(e.target as Node) && close(false);
    const key = (e: KeyboardEvent) => e.key === "Escape" && close(false);
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [open]);

  const choose = async (p: Project) => {
    if (p.id === project.id) return close(false);
    setOpening(p.id);
    setError("");
    // A question about the folder is asked over the whole window with the
    // menu closed behind it; the focus comes back to the menu's button.
    let asked = false;
    const ask: AskFolderChoice = (conflict) => {
      asked = true;
      close(true);
      return choice.ask(conflict);
    };
    try {
      const opened = await openRegistered(p, ask);
      if (opened) {
        close(false);
        onSwitch(opened);
      }
    } catch (e) {
      setError(openingErrorText(e));
      // The failure is said under the list, as any other opening's.
      if (asked) show();
    } finally {
      setOpening(null);
    }
  };

  const others = (list ?? []).filter((p) => p.id !== project.id);
  const detail = (p: Project) => {
    let s = ENGINE_LABELS[p.engine] ?? p.engine;
    if (!fullSupport(p.engine)) s += ` · ${translate("files only")}`;
    s += ` · ${folderStateLabel(p, list ?? []) ?? timeAgo(p.lastOpenedAt)}`;
    return s;
  };

  return (
    <div className="switcher" ref={root}>
      <button type="button" ref={button} className="switcher-button" title={projectFolder(project)} disabled={disabled} {...buttonProps}>
        <span className="clip-name" title={project.name}>{project.name}</span>
        <Icon as="chevron-down" size={13} />
      </button>
      {open ? (
        <div ref={menu} className="menu switcher-menu" role="menu" aria-labelledby={title} onKeyDown={onMenuKey}>
          <div className="menu-title" id={title}>{translate("Switch project")}</div>
          {list !== null && others.length === 0 ? (
            <div className="menu-note">{translate("No other project on this machine.")}</div>
          ) : (
            others.map((p) => (
              <button
                key={p.id}
                type="button"
                role="menuitem"
                tabIndex={-1}
                className="menu-item column"
                disabled={p.available === false || opening !== null}
                onClick={() => choose(p)}
              >
                <span className="clip-name" title={p.name}>{p.name}</span>
                <span className="dim small">{opening === p.id ? translate("opening…") : detail(p)}</span>
              </button>
            ))
          )}
          <FailureText text={error} />
          <div className="menu-sep" />
          <button type="button" role="menuitem" tabIndex={-1} className="menu-item" onClick={() => { close(false); onNew(); }}>
            {translate("New project…")}
          </button>
          <button type="button" role="menuitem" tabIndex={-1} className="menu-item" onClick={() => { close(false); onHome(); }}>
            {translate("All projects")}
          </button>
        </div>
      ) : null}
      {choice.dialog}
    </div>
  );
}
