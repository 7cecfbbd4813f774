// The UI design session of a project, kept outside React: one controller per
// project lives as long as the page, so the session, the consoles and a
// running agent survive switching tabs. It wraps the UI design commands;
// every command's reply replaces the session view.
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { reviewCommands } from "../review/commands";
import { writeGuiChangeset } from "../review/logic";
import type { LogLevel } from "../review/types";
import type { AgentEvent, ChangeSet, UiGenerationMode } from "../lib/records";
import {
  appendLine, eventLine, resultLine, ROLE_LABELS, ROLES, screenName, type ConsoleLine, type LineKind, type UiDesignView,
  type UiRole,
} from "./logic";

export type UiLog = (level: "info" | "warn" | "error", message: string) => void;

export interface UiDesignSnapshot {
  session: UiDesignView | null;
  consoles: Record<UiRole, ConsoleLine[]>;
  running: UiRole | null;
  busy: boolean;
  /** The request "Design first" handed over from the agent chat, once. */
  handedRequest: string | null;
}

export interface UiDesignOptions {
  log?: UiLog;
  /** The workspace's change sets are read again. */
  reloadChangesets?: () => void;
  /** The bridge status is read again. */
  refreshBridge?: () => void;
  /** A team's change set was applied: the team records it. */
  teamApplied?: (changesetId: string) => void;
}

const emptyConsoles = (): Record<UiRole, ConsoleLine[]> => ({ designer: [], implementer: [], critic: [] });

export class UiDesignController {
  readonly projectId: string;
  #o: UiDesignOptions = {};
  #s: UiDesignSnapshot = { session: null, consoles: emptyConsoles(), running: null, busy: false, handedRequest: null };
  #listeners = new Set<() => void>();

  constructor(projectId: string) {
    this.projectId = projectId;
  }

  setOptions(o: UiDesignOptions): void {
    this.#o = { ...this.#o, ...o };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };
  snapshot = (): UiDesignSnapshot => this.#s;

  #set(patch: Partial<UiDesignSnapshot>): void {
    this.#s = { ...this.#s, ...patch };
    for (const l of this.#listeners) l();
  }
  #log(level: "info" | "warn" | "error", message: string): void {
    this.#o.log?.(level, message);
  }
  /** A line in the workspace's log, for the view's own actions. */
  log = (level: "info" | "warn" | "error", message: string): void => this.#log(level, message);
  #line(role: UiRole, kind: LineKind, text: string): void {
    const consoles = { ...this.#s.consoles, [role]: appendLine(this.#s.consoles[role], kind, text) };
    this.#set({ consoles });
  }

  /** The agent chat's prompt, to start the tab with. */
  handOver(request: string): void {
    this.#set({ handedRequest: request });
  }
  takeHandedRequest(): string | null {
    const r = this.#s.handedRequest;
    if (r !== null) this.#s = { ...this.#s, handedRequest: null };
    return r;
  }

  async refresh(): Promise<void> {
    try {
      const v = (await api.getUiSession(this.projectId)) as UiDesignView | null;
      this.#set({ session: v ?? null });
    } catch (e) {
      this.#log("warn", translate("UI session unavailable: {error}", { error: errorText(e) }));
    }
  }

  // Every operation but an agent run: busy while it runs, the session taken
  // from a view reply, else read again; a failure is logged and read again.
  async #action(label: string, act: () => Promise<unknown>): Promise<boolean> {
    this.#set({ busy: true });
    try {
      const out = await act();
      if (out && typeof out === "object" && "stage" in out && "history" in out) this.#set({ session: out as UiDesignView });
      else await this.refresh();
      return true;
    } catch (e) {
      this.#log("error", `${translate(label)}: ${errorText(e)}`);
      await this.refresh();
      return false;
    } finally {
      this.#set({ busy: false });
    }
  }

  start(request: string, mode: UiGenerationMode | null): Promise<boolean> {
    return this.#action("UI design", async () => {
      const v = (await api.startUiDesign(this.projectId, request, mode)) as UiDesignView;
      this.#log("info", translate('UI design session started for "{name}" (scope {scope}).', {
        name: screenName(v), scope: v.scope.allowed.join(", "),
      }));
      return v;
    });
  }

  async run(role: UiRole, instruction: string | null = null): Promise<boolean> {
    if (this.#s.running) return false;
    this.#set({ running: role });
    if (instruction) this.#line(role, "user", instruction);
    const label = translate(ROLE_LABELS[role]);
    const roundsBefore = this.#s.session?.refinementRounds ?? 0;
    try {
      const v = (await api.runUiAgent(this.projectId, role, instruction, (m: unknown) => {
        const line = eventLine(role, m as AgentEvent);
        if (line) this.#line(role, line[0], line[1]);
      })) as UiDesignView;
      this.#set({ session: v });
      // What the agent made is said as well as logged: the user may be anywhere on the page.
      const said = resultLine(role, v);
      this.#log("info", said);
      announce(`${said}.`);
      // A critique may have gone on with the session's automatic rounds.
      if (v.refinementRounds > roundsBefore) {
        this.#log("info", translate("Automatic refinement: {n} of {max} round(s) used.", {
          n: v.refinementRounds, max: v.maxRefinementRounds,
        }));
      }
      return true;
    } catch (e) {
      this.#log("error", translate("{role} failed: {error}", { role: label, error: errorText(e) }));
      await this.refresh();
      return false;
    } finally {
      this.#set({ running: null });
    }
  }

  approve = () => this.#action("Approve design", () => api.approveUiDesign(this.projectId));

  async refine(text: string): Promise<boolean> {
    const ok = await this.#action("Refinement", () => api.noteUiRefinement(this.projectId, text));
    return ok ? this.run("designer", text) : false;
  }

  cancel = () =>
    this.#action("Cancel", async () => {
      const v = await api.cancelUiSession(this.projectId);
      this.#o.refreshBridge?.();
      return v;
    });

  clear = () =>
    this.#action("Clear", async () => {
      await api.clearUiSession(this.projectId);
      this.#set({ consoles: emptyConsoles(), session: null });
      this.#o.refreshBridge?.();
      return null;
    });

  attachScreenshot = (path: string, source: string) =>
    this.#action("Attach screenshot", () => api.attachUiScreenshot(this.projectId, path, source));

  previewInStudio = () =>
    this.#action("Studio preview", async () => {
      const container = (await api.previewUiInStudio(this.projectId)) as string;
      this.#log("info", translate(
        "Preview requested in Roblox Studio: StarterGui.{container} (isolated; production UI untouched).", { container },
      ));
      this.#o.refreshBridge?.();
      return null;
    });

  clearPreview = () =>
    this.#action("Clear preview", async () => {
      await api.clearUiPreview(null);
      this.#o.refreshBridge?.();
      return null;
    });

  propose = () =>
    this.#action("Propose ChangeSet", async () => {
      const cs = (await api.proposeUiChangeset(this.projectId)) as ChangeSet;
      this.#log("info", translate("GUI ChangeSet proposed ({n} change(s)). Review it in History or below.", {
        n: cs.uiChanges.length,
      }));
      this.#o.reloadChangesets?.();
      return null;
    });

  rememberStyle = (scope: "project" | "user") =>
    this.#action("Remember UI style", async () => {
      const m = (await api.rememberUiStyle(this.projectId, scope, null)) as { title: string };
      this.#log("info", scope === "project"
        ? translate("Saved to project memory: {title}", { title: m.title })
        : translate("Saved to user memory: {title}", { title: m.title }));
      return null;
    });

  saveAsProjectStyle = () =>
    this.#action("Save as project style", async () => {
      await api.saveSessionStyleAsProject(this.projectId);
      this.#log("info", translate("Project style tokens saved to the Blueprint (Art Direction)."));
      return null;
    });

  saveComponent = (name: string) =>
    this.#action("Save component", async () => {
      await api.saveUiComponentFromSpec(this.projectId, name);
      this.#log("info", translate("Saved reusable UI component: {name}", { name }));
      return null;
    });

  removeComponent = (id: string) => this.#action("Remove component", () => api.removeUiComponent(this.projectId, id));

  /** Applies a proposed UI change set in Studio, then reads the lists again. */
  async applyChangeset(cs: ChangeSet): Promise<void> {
    try {
      await writeGuiChangeset(cs, false, reviewCommands, this.#reviewLog);
    } finally {
      this.#o.reloadChangesets?.();
    }
    await this.refresh();
    if (cs.teamId) this.#o.teamApplied?.(cs.id);
  }

  async undoChangeset(cs: ChangeSet): Promise<void> {
    await writeGuiChangeset(cs, true, reviewCommands, this.#reviewLog);
    this.#o.reloadChangesets?.();
    await this.refresh();
  }

  #reviewLog = (level: LogLevel, message: string): void =>
    this.#log(level === "success" ? "info" : level === "warning" ? "warn" : level, message);
}

const controllers = new Map<string, UiDesignController>();

/** The project's controller, made on first use; it reads the session once. */
export function uiDesignController(projectId: string): UiDesignController {
  let c = controllers.get(projectId);
  if (!c) {
    c = new UiDesignController(projectId);
    controllers.set(projectId, c);
    void c.refresh();
  }
  return c;
}

/** The agent chat's "Design first": the prompt becomes the tab's request. */
export function handDesignRequest(projectId: string, request: string): void {
  uiDesignController(projectId).handOver(request);
}

export { ROLES };
