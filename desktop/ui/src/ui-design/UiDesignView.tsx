// The UI Design tab: describe a screen, watch the three UI agents work on the
// project's design session, read and edit the design, see an approximate
// preview, preview in Studio, read the critique and the gate, keep the style
// and the components, and turn the implementation into a change set applied
// from its card. Agents start only on the user's actions, one at a time.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { Badge, Spinner } from "../components";
import { translate } from "../i18n";
import { ipcInvoke } from "../ipc";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { currentModelFit, DEMO_RESULT_NOTE } from "../lib/format";
import type { AppSettings, ChangeSet, UiGenerationMode, UISpec } from "../lib/records";
import { ChangeSetCard } from "../review/ChangeSetCard";
import type { Log } from "../workspace/activity";
import { critiqueMessage, critiqueRecommendation, critiqueSource } from "./critique";
import { uiDesignController, type UiDesignController } from "./controller";
import { VoiceButton } from "../voice/VoiceButton";
import {
  assetBankInput, checkMark, componentPath, diffShown, drawnBox, fileName, gates, gateTone, historyLine, identityUnset,
  MODE_DESCRIPTIONS, MODE_NAMES, previewScale, ratingLabel, ratingTone, ROLE_SHORT, ROLES, sectionPath, sectionsWithComponents,
  paletteColour, specComponents, specText,
  STAGE_LABELS, stageTone, verdictLabel, type UiBridge, type UiDesignView, type UiRole,
} from "./logic";
import "./ui-design.css";

export interface UiDesignViewProps {
  project: { id: string; name: string };
  settings: AppSettings | null;
  bridge: UiBridge | null;
  log: Log;
  /** The project's agent, which makes the designs, is the offline demo. */
  demo?: boolean;
  teamApplied?: (changesetId: string) => void;
}

type Tab = "critique" | "properties" | "style" | "components";
const TABS: [Tab, string][] = [["critique", "Critique"], ["properties", "Properties"], ["style", "Style"], ["components", "Components"]];

export default function UiDesignView(props: UiDesignViewProps) {
  const c = uiDesignController(props.project.id);
  const [bridge, setBridge] = useState<UiBridge | null>(props.bridge);
  const [changesets, setChangesets] = useState<ChangeSet[]>([]);
  useEffect(() => setBridge(props.bridge), [props.bridge]);
  const reloadChangesets = () =>
    void api.listChangesets(props.project.id).then((l: ChangeSet[]) => setChangesets(l ?? []), () => {});
  const refreshBridge = () => void api.getRobloxBridgeStatus().then((b: UiBridge) => setBridge(b), () => {});
  c.setOptions({ log: props.log, reloadChangesets, refreshBridge, teamApplied: props.teamApplied });
  useEffect(() => {
    reloadChangesets();
    // What other commands did to the session while another tab was shown.
    if (!c.snapshot().running) void c.refresh();
    // once per showing
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.project.id]);
  const state = useSyncExternalStore(c.subscribe, c.snapshot);
  const inspect = useGuiInspection(c, props.log, setBridge);
  const session = state.session;
  return (
    <div className="ui-design">
      {session ? (
        <SessionScreen {...props} c={c} session={session} bridge={bridge} changesets={changesets} inspect={inspect} />
      ) : (
        <EmptyScreen {...props} c={c} bridge={bridge} inspect={inspect} />
      )}
    </div>
  );
}

// ---- GUI inspection ----

interface Inspection {
  run: () => void;
  label: string;
}

function useGuiInspection(c: UiDesignController, log: Log, setBridge: (b: UiBridge) => void) {
  const [count, setCount] = useState<number | null>(null);
  const run = async () => {
    try {
      const before = ((await api.getRobloxBridgeStatus()) as UiBridge).guiCapturedAt ?? null;
      await api.requestStudioGui();
      log("info", translate("Requested the Roblox GUI structure from Studio (names, classes, sizes, colors; no images)."));
      for (let i = 0; i < 40; i++) {
        await new Promise((r) => setTimeout(r, 500));
        const b = (await api.getRobloxBridgeStatus()) as UiBridge;
        setBridge(b);
        if (b.guiPending) continue;
        if ((b.guiCapturedAt ?? null) !== before) {
          setCount(b.guiNodeCount ?? 0);
          log("info", translate("GUI structure received ({n} nodes).", { n: b.guiNodeCount ?? 0 }));
          await c.refresh();
        } else {
          log("warn", translate("Roblox Studio could not send the GUI structure (plugin error or limits)."));
        }
        return;
      }
      log("warn", translate("Timed out waiting for the Roblox Studio GUI structure."));
    } catch (e) {
      log("error", errorText(e));
    }
  };
  return {
    run: () => void run(),
    label: count === null ? translate("Inspect Studio GUI") : translate("Inspect GUI again ({n} nodes)", { n: count }),
  } satisfies Inspection;
}

function InspectButton({ inspect, bridge, busy }: { inspect: Inspection; bridge: UiBridge | null; busy: boolean }) {
  const connected = bridge?.state === "connected";
  return (
    <button type="button" className="btn btn-sm" disabled={!connected || busy} onClick={inspect.run}
      title={translate("Reads the StarterGui structure (classes and safe properties only; no images, no scripts)")}>
      {bridge?.guiPending ? <Spinner /> : null}
      <span>{inspect.label}</span>
    </button>
  );
}

// ---- no session ----

function EmptyScreen({ c, settings, bridge, inspect, log }: UiDesignViewProps & { c: UiDesignController; bridge: UiBridge | null; inspect: Inspection }) {
  const state = useSyncExternalStore(c.subscribe, c.snapshot);
  const [request, setRequest] = useState(() => c.takeHandedRequest() ?? "");
  const [mode, setMode] = useState<UiGenerationMode | "">("");
  const defaultMode = settings?.ui?.generationMode ?? "guided";
  const shown = (mode || defaultMode) as UiGenerationMode;
  const idle = !state.busy && !state.running;
  const designFirst = async () => {
    if (await c.start(request.trim(), mode || null)) void c.run("designer");
  };
  const off = translate(" — disabled in Settings");
  return (
    <>
      <section className="card ui-intro">
        <h2>{translate("UI / UX Design Intelligence")}</h2>
        <p className="muted">
          {translate("Design first. Implement second. Preview. Critique. Refine. Then apply. Quorvane designs a structured UISpec against your project's visual identity and UI memory, builds the Roblox GUI as a reviewable ChangeSet, and previews it in an isolated container — production UI is never modified before you approve.")}
        </p>
        <textarea className="ui-request" rows={4} value={request} aria-label={translate("UI request")}
          placeholder={translate("Describe the screen, e.g. Create a polished mobile inventory with categories, item grid, item details and Equip button. Use the same visual style as my existing HUD.")}
          onChange={(e) => setRequest(e.target.value)} />
        <div className="row gap-sm">
          <select value={mode} aria-label={translate("Mode")} onChange={(e) => setMode(e.target.value as UiGenerationMode | "")}>
            <option value="">{translate("Default ({mode})", { mode: translate(MODE_NAMES[defaultMode]) })}</option>
            {(["quick", "guided", "polished"] as UiGenerationMode[]).map((m) => (
              <option key={m} value={m}>{translate(MODE_NAMES[m])}</option>
            ))}
          </select>
          <InspectButton inspect={inspect} bridge={bridge} busy={state.busy} />
          <VoiceButton value={request} onChange={setRequest} projectId={c.projectId} disabled={!idle} log={log} />
          <button type="button" className="btn btn-primary" disabled={!request.trim() || !idle} onClick={() => void designFirst()}>
            {translate("Design first")}
          </button>
        </div>
        <div className="muted small">{translate(MODE_DESCRIPTIONS[shown])}</div>
        {bridge?.state !== "connected" ? (
          <div className="muted small">{translate("Connect Roblox Studio to reuse your existing GUI style and to apply changes.")}</div>
        ) : null}
      </section>
      <section className="card">
        <h3>{translate("What Quorvane will use")}</h3>
        <ul className="small">
          <li>{translate("Project visual identity and style tokens (Blueprint → Art Direction)")}{settings?.ui?.useProjectStyle === false ? off : ""}</li>
          <li>{translate("UI style memory (how you like interfaces)")}{settings?.ui?.useUiMemory === false ? off : ""}</li>
          <li>{translate("Existing Roblox GUI structure when inspected (names, classes, sizes, colors)")}</li>
          <li>{translate("Reusable UI components saved from previous designs")}</li>
          <li>{translate("Screenshots only when you attach one and allow it in Settings → AI → Advanced options")}</li>
        </ul>
      </section>
    </>
  );
}

// ---- with a session ----

interface SessionProps extends UiDesignViewProps {
  c: UiDesignController;
  session: UiDesignView;
  bridge: UiBridge | null;
  changesets: ChangeSet[];
  inspect: Inspection;
}

/** The vision model's advice, the model it was made for marked when it is more or weaker than needed. */
function VisionAdvice({ advice }: { advice: NonNullable<UiDesignView["vision"]> }) {
  const fit = currentModelFit(advice);
  return (
    <div className="banner small">
      {translate("Smart Model (vision):")}{" "}
      {fit.mark ? <><span className="mono">{fit.name}</span> <span className="dim">{fit.mark}</span> · </> : null}
      {advice.reason}
    </div>
  );
}

function SessionScreen(p: SessionProps) {
  const { c, session: s, settings } = p;
  const state = useSyncExternalStore(c.subscribe, c.snapshot);
  const [refinement, setRefinement] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>("critique");
  const [openConsole, setOpenConsole] = useState<UiRole>("designer");
  const g = gates(s, {
    skipDesignApproval: settings?.ui?.skipDesignApproval === true,
    visualCritic: settings?.ui?.visualCritic !== false,
    busy: state.busy, running: !!state.running, refinement,
  });
  const refine = async () => {
    if (!g.refine) return;
    if (await c.refine(refinement.trim())) setRefinement("");
  };
  const runRole = (role: UiRole) => {
    setOpenConsole(role);
    void c.run(role);
  };
  const dnm = s.scope.doNotModify;
  const changeset = s.changesetId ? p.changesets.find((cs) => cs.id === s.changesetId) ?? null : null;
  return (
    <>
      <section className="card ui-head">
        <div className="row gap-sm wrap">
          <h2>{s.spec?.screenName ?? translate("UI design")}</h2>
          <Badge tone={stageTone(s.stage)}>{translate(STAGE_LABELS[s.stage])}</Badge>
          <span className="muted small">{translate(MODE_NAMES[s.mode])}</span>
          <span className="muted small">{translate("class {n}", { n: s.taskClass })}</span>
          {s.memoryUsed.length > 0 ? <Badge tone="info">{translate("USING MEMORY · {n}", { n: s.memoryUsed.length })}</Badge> : null}
          {s.hasProjectStyle ? <Badge tone="info">{translate("Project style")}</Badge> : null}
          {s.refinementRounds > 0 ? <span className="small">{translate("refinement {done}/{max}", { done: s.refinementRounds, max: s.maxRefinementRounds })}</span> : null}
          <span className="spacer" />
          <InspectButton inspect={p.inspect} bridge={p.bridge} busy={state.busy} />
          {s.stage !== "cancelled" && s.stage !== "applied" ? (
            <button type="button" className="btn btn-sm" disabled={state.busy} onClick={() => void c.cancel()}>{translate("Cancel")}</button>
          ) : null}
          <button type="button" className="btn btn-sm" disabled={state.busy} onClick={() => void c.clear()}>{translate("New design")}</button>
        </div>
        <div className="small">{s.request}</div>
        {p.demo && s.spec ? <div className="muted small">{translate(DEMO_RESULT_NOTE)}</div> : null}
        <div className="muted small mono">
          {translate("scope")} {s.scope.allowed.join(", ")}
          {dnm.length > 0 ? ` · ${translate("do not modify")} ${dnm.slice(0, 4).join(", ")}${dnm.length > 4 ? "…" : ""}` : ""}
        </div>
      </section>
      {s.vision ? <VisionAdvice advice={s.vision} /> : null}
      {s.changeProblems.length > 0 ? (
        <div className="banner banner-warning small">
          {translate("{n} proposal(s) were dropped by Quorvane:", { n: s.changeProblems.length })}{" "}
          {s.changeProblems.slice(0, 3).join(" · ")}{s.changeProblems.length > 3 ? " …" : ""}
        </div>
      ) : null}
      <div className="ui-columns">
        <SpecColumn {...p} designing={state.running === "designer"} onSelect={setSelected} selected={selected} />
        <PreviewColumn {...p} busy={state.busy} selected={selected} onSelect={setSelected} changeset={changeset} />
        <RightColumn {...p} tab={tab} onTab={setTab} selected={selected} />
      </div>
      <section className="card ui-bottom">
        <div className="row gap-sm wrap">
          {g.approve ? (
            <button type="button" className="btn btn-primary" disabled={state.busy || !!state.running} onClick={() => void c.approve()}>{translate("Approve design")}</button>
          ) : s.spec && s.designApproved ? <span className="tone-success small">{translate("Design approved ✓")}</span> : null}
          <button type="button" className="btn" disabled={!g.implement} onClick={() => runRole("implementer")}
            title={g.implement || !s.spec ? translate("Builds the approved design as GUI changes (inside the scope)") : translate("Approve the design first")}>
            {state.running === "implementer" ? <Spinner /> : null}
            {s.changes.length > 0 ? translate("Regenerate implementation") : translate("Generate implementation")}
          </button>
          <button type="button" className="btn" disabled={!g.critique} onClick={() => runRole("critic")}
            title={translate("Visual Critic: structured AI review on top of the deterministic checks (once, on demand)")}>
            {state.running === "critic" ? <Spinner /> : null}
            {translate("Critique")}
          </button>
          <button type="button" className="btn" disabled={!g.propose} onClick={() => void c.propose()}
            title={translate("Creates a reviewable GUI ChangeSet; nothing is written to Studio until you approve it")}>
            {translate("Propose ChangeSet")}
          </button>
          <span className="spacer" />
          {ROLES.map((r) => (
            <button key={r} type="button" className={`btn btn-ghost btn-sm${openConsole === r ? " active" : ""}`} aria-pressed={openConsole === r}
              onClick={() => setOpenConsole(r)}>
              {translate("{role} console", { role: translate(ROLE_SHORT[r]) })} ({state.consoles[r].length})
            </button>
          ))}
        </div>
        <div className="row gap-sm">
          <textarea className="ui-refine" rows={2} value={refinement} aria-label={translate("Refinement")}
            disabled={s.stage === "cancelled"}
            placeholder={translate("Refine the design, e.g. Make it cleaner and less blue (Ctrl+Enter). Your original request is kept.")}
            onChange={(e) => setRefinement(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void refine();
              }
            }} />
          <button type="button" className="btn" disabled={!g.refine} onClick={() => void refine()}>{translate("Refine")}</button>
        </div>
        {/* A log to read at will, not read out: the agents' replies stream into it. */}
        <div className="ui-console mono small" role="log" aria-live="off" aria-label={translate("{role} console", { role: translate(ROLE_SHORT[openConsole]) })}>
          {state.consoles[openConsole].length === 0 ? <span className="muted">{translate("Nothing yet.")}</span> : null}
          {state.consoles[openConsole].map((l) => (
            <div key={l.id} className={`ui-line ui-line-${l.kind}`}>
              {l.kind === "user" ? <strong>{translate("You:")} </strong> : null}
              {l.text}
            </div>
          ))}
        </div>
        <details>
          <summary>{translate("History ({n})", { n: s.history.length })}</summary>
          <ul className="small">
            {s.history.slice(-12).map((e, i) => <li key={i}>{historyLine(e)}</li>)}
          </ul>
        </details>
      </section>
    </>
  );
}

function SpecColumn({ c, session: s, designing, selected, onSelect }: SessionProps & {
  designing: boolean; selected: string | null; onSelect: (p: string) => void;
}) {
  const [editing, setEditing] = useState<string | null>(null);
  const spec = s.spec;
  const boxes = s.preview?.boxes ?? [];
  const save = async () => {
    try {
      const parsed = JSON.parse(editing ?? "") as UISpec;
      await api.setUiSpec(s.projectId, parsed);
      await c.refresh();
      setEditing(null);
      c.log("info", translate("Design updated (your edit replaces the proposed spec; approval is required again)."));
    } catch (e) {
      c.log("error", translate("Invalid spec: {error}", { error: e instanceof SyntaxError ? e.message : errorText(e) }));
    }
  };
  return (
    <section className="card ui-spec">
      <div className="row gap-sm">
        <h3>{translate("Design spec")}</h3>
        <span className="spacer" />
        {spec && editing === null ? <button type="button" className="btn btn-ghost btn-sm" onClick={() => setEditing(JSON.stringify(spec, null, 2))}>{translate("Edit")}</button> : null}
      </div>
      {editing !== null ? (
        <>
          <textarea className="mono small ui-spec-edit" rows={18} value={editing} aria-label={translate("Design spec")} onChange={(e) => setEditing(e.target.value)} />
          <div className="row gap-sm">
            <button type="button" className="btn btn-primary btn-sm" onClick={() => void save()}>{translate("Save spec")}</button>
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => setEditing(null)}>{translate("Discard")}</button>
          </div>
        </>
      ) : !spec ? (
        <div className="muted">{designing ? translate("Designing…") : translate("No design yet.")}</div>
      ) : (
        <div className="small ui-spec-body">
          <div>{spec.purpose}</div>
          <div className="muted">{spec.visualStyle}</div>
          <div>{spec.layoutType} · {spec.targetPlatform}</div>
          <div>{spec.spacingScale.join("/")} · {translate("radius {radius} · touch ≥ {size}px", { radius: spec.cornerRadius, size: spec.touchTargetSize })}</div>
          {spec.navigation.length > 0 ? <div>{spec.navigation.join(" → ")}</div> : null}
          {spec.primaryActions.length > 0 ? <div>{spec.primaryActions.join(", ")}</div> : null}
          <div className="ui-swatches">
            {Object.entries(spec.colorPalette).map(([name, colour]) => (
              <span key={name} className="ui-swatch" title={`${name} ${colour}`} style={{ background: colour }} />
            ))}
          </div>
          <h4>{translate("Layers")}</h4>
          <ul className="ui-layers">
            {spec.sections.map((sec) => {
              const path = sectionPath(boxes, sec.name);
              return (
                <li key={sec.name}>
                  <button type="button" className={`ui-layer${selected === path ? " selected" : ""}`} onClick={() => onSelect(path)}>
                    <strong>{sec.name}</strong> <span className="muted">[{sec.anchor} {sec.sizePercent}%] {sec.role}</span>
                  </button>
                  <ul>
                    {sec.components.map((comp, i) => {
                      const cpath = componentPath(boxes, sec.name, comp.name);
                      return (
                        <li key={`${comp.name}:${i}`}>
                          <button type="button" className={`ui-layer${selected === cpath ? " selected" : ""}`} onClick={() => onSelect(cpath)}>
                            {comp.name} <span className="muted">({comp.className}){comp.text ? ` "${comp.text}"` : ""}</span>
                          </button>
                        </li>
                      );
                    })}
                  </ul>
                </li>
              );
            })}
          </ul>
          {spec.responsiveRules.map((r, i) => <div key={`r${i}`}>{specText(r)}</div>)}
          {spec.safeAreaRules.map((r, i) => <div key={`s${i}`}>{specText(r)}</div>)}
          <div>{specText(spec.accessibilityNotes)}</div>
          <div>{spec.animations.animationStyle} · {spec.animations.transitionDurationMs} ms</div>
        </div>
      )}
    </section>
  );
}

async function chooseScreenshot(title: string): Promise<string | null> {
  try {
    const chosen = await ipcInvoke("plugin:dialog|open", {
      options: { multiple: false, directory: false, title, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg"] }] },
    });
    return typeof chosen === "string" && chosen ? chosen : null;
  } catch {
    const typed = window.prompt(title, "");
    return typed && typed.trim() ? typed.trim() : null;
  }
}

function PreviewColumn({ c, session: s, bridge, busy, settings, selected, onSelect, changeset }: SessionProps & {
  busy: boolean; selected: string | null; onSelect: (p: string) => void; changeset: ChangeSet | null;
}) {
  const preview = s.preview;
  // The frame is drawn to the column's width, so that it never spills over the critique beside it.
  const column = useRef<HTMLElement>(null);
  const [room, setRoom] = useState(0);
  useLayoutEffect(() => {
    const el = column.current;
    if (!el) return;
    const measure = () => {
      const pad = getComputedStyle(el);
      setRoom(el.clientWidth - (parseFloat(pad.paddingLeft) || 0) - (parseFloat(pad.paddingRight) || 0));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  const scale = preview ? previewScale(preview.viewport[0], room) : 1;
  const filled = sectionsWithComponents(preview?.boxes ?? []);
  // The design's own text and background, as its critique judges them.
  const palette = s.spec?.colorPalette ?? {};
  const live = bridge?.uiPreviewContainer ?? null;
  const connected = bridge?.state === "connected";
  const { shown, more } = diffShown(s.uiDiff);
  const attach = async () => {
    const path = await chooseScreenshot(translate("Attach screenshot"));
    if (path) await c.attachScreenshot(path, "user");
  };
  return (
    <section className="card ui-preview" ref={column}>
      <div className="row gap-sm wrap">
        <h3>{translate("Preview")}</h3>
        {preview ? <span className="muted small">{preview.viewport[0]}×{preview.viewport[1]} · {preview.platform} · {translate("approximation (not a Roblox render)")}</span> : null}
        <span className="spacer" />
        <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void attach()}
          title={translate("Attach a local screenshot (metadata only; sent to a vision model only if allowed in Settings)")}>{translate("Attach screenshot")}</button>
        <button type="button" className="btn btn-sm" disabled={!connected || s.changes.length === 0 || busy} onClick={() => void c.previewInStudio()}
          title={translate("Builds the proposal inside StarterGui.QuorvanePreview_* (isolated); production UI is not touched")}>{translate("Preview in Studio")}</button>
        {live || s.previewContainer ? (
          <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => void c.clearPreview()}>{translate("Remove Studio preview")}</button>
        ) : null}
      </div>
      {preview ? (
        <div className="ui-frame" data-testid="ui-preview-frame"
          style={{ width: preview.viewport[0] * scale, height: preview.viewport[1] * scale, background: paletteColour(palette.background), color: paletteColour(palette.text) }}>
          {preview.boxes.map((b, i) => {
            const d = drawnBox(b, scale, filled.has(b.path));
            return (
              <button key={`${b.path}:${i}`} type="button" className={`ui-box${selected === b.path ? " selected" : ""}`} title={b.path}
                data-testid="ui-preview-box"
                style={{ left: d.left, top: d.top, width: d.width, height: d.height, fontSize: d.fontSize, background: paletteColour(b.fill) ?? "transparent", zIndex: b.depth }}
                onClick={() => onSelect(b.path)}>
                {d.label}
              </button>
            );
          })}
        </div>
      ) : null}
      {live ? <div className="small tone-success">{translate("Studio preview live:")} StarterGui.{live}</div> : null}
      {s.screenshots.length > 0 ? (
        <div className="small">
          {translate("Screenshots:")}{" "}
          {s.screenshots.map((sh) => `${fileName(sh.path)} ${translate("{n} KB", { n: Math.round(sh.bytes / 1024) })} (${sh.source})`).join(", ")}
          {settings?.ui?.allowScreenshotToProvider ? "" : translate(" — kept local (Settings → AI → Advanced options to allow sending to a vision model)")}
        </div>
      ) : null}
      <div className="row gap-sm">
        <h4>{translate("GUI changes")}{s.changes.length > 0 ? ` · ${s.changes.length}` : ""}</h4>
        {s.gate ? <Badge tone={gateTone(s.gate.verdict)}>{verdictLabel(s.gate.verdict)}</Badge> : null}
      </div>
      <div className="mono small ui-diff">
        {shown.map((l, i) => <div key={i} className={l.startsWith("+") ? "diff-add" : "tone-warning"}>{l}</div>)}
        {more > 0 ? <div className="muted">{translate("… {n} more", { n: more })}</div> : null}
      </div>
      {changeset ? (
        <ChangeSetCard
          changeset={changeset}
          canUndo={false}
          onApply={() => c.applyChangeset(changeset)}
          onReject={async () => {
            await api.rejectChangeset(changeset.id);
            await c.refresh();
          }}
          onUndo={() => c.undoChangeset(changeset)}
          onApplyGui={() => c.applyChangeset(changeset)}
          onUndoGui={() => c.undoChangeset(changeset)}
        />
      ) : null}
    </section>
  );
}

function RightColumn({ c, session: s, tab, onTab, selected, project, log }: SessionProps & {
  tab: Tab; onTab: (t: Tab) => void; selected: string | null;
}) {
  const state = useSyncExternalStore(c.subscribe, c.snapshot);
  return (
    <section className="card ui-right">
      <div className="row gap-sm wrap" role="tablist">
        {TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={`btn btn-ghost btn-sm${tab === id ? " active" : ""}`} onClick={() => onTab(id)}>
            {translate(label)}
          </button>
        ))}
      </div>
      {tab === "properties" ? <PropertiesTab session={s} selected={selected} />
        : tab === "critique" ? <CritiqueTab session={s} />
        : tab === "style" ? <StyleTab c={c} session={s} busy={state.busy} />
        : <ComponentsTab c={c} session={s} busy={state.busy} projectId={project.id} log={log} />}
    </section>
  );
}

function PropertiesTab({ session: s, selected }: { session: UiDesignView; selected: string | null }) {
  const box = selected ? s.preview?.boxes.find((b) => b.path === selected) ?? null : null;
  if (!box) return <div className="muted small">{translate("Select a layer or a preview box.")}</div>;
  return (
    <dl className="small ui-props">
      <dt>{translate("Name")}</dt><dd>{box.name}</dd>
      <dt>{translate("Class")}</dt><dd>{box.className}</dd>
      <dt>{translate("Path")}</dt><dd className="mono">{box.path}</dd>
      <dt>{translate("Box")}</dt><dd>{Math.round(box.x)}, {Math.round(box.y)} · {Math.round(box.w)}×{Math.round(box.h)} px</dd>
      {box.text ? <><dt>{translate("Text")}</dt><dd>{box.text}{box.textSize ? ` (${box.textSize}px)` : ""}</dd></> : null}
      {box.fill ? <><dt>{translate("Fill")}</dt><dd>{box.fill}</dd></> : null}
      <dt>{translate("Control")}</dt>
      <dd>{box.isControl ? translate("yes (touch target {n}px)", { n: Math.round(Math.min(box.w, box.h)) }) : translate("no")}</dd>
    </dl>
  );
}

function CritiqueTab({ session: s }: { session: UiDesignView }) {
  const k = s.critique;
  const grades: [string, string][] = k ? [
    ["hierarchy", k.hierarchyScore], ["spacing", k.spacingScore], ["contrast", k.contrastScore],
    ["readability", k.readabilityScore], ["consistency", k.consistencyScore], ["responsive", k.responsiveScore],
    ["mobile", k.mobileScore],
  ] : [];
  return (
    <div className="small ui-critique">
      {!k ? (
        <div className="muted">{translate("No critique yet. Deterministic checks run with the implementation; the Visual Critic adds an AI review.")}</div>
      ) : (
        <>
          <div className="row gap-sm">
            <Badge tone={ratingTone(k.overallStatus)}>{ratingLabel(k.overallStatus)}</Badge>
            <span className="muted">{critiqueSource(k.source)}{k.usedScreenshot ? translate(" · screenshot") : translate(" · no screenshot")}</span>
          </div>
          <div className="row gap-sm wrap">
            {grades.map(([name, value]) => (
              <span key={name} title={translate("Heuristic grade, not an objective score")}><Badge tone={ratingTone(value)}>{translate(name)} {ratingLabel(value)}</Badge></span>
            ))}
          </div>
          <ul className="ui-issues">
            {k.issues.map((i, n) => (
              <li key={n}>
                [{translate(i.category)}] {critiqueMessage(i.message)}{i.path ? ` (${i.path})` : ""}
                {i.recommendation ? <div className="muted">→ {critiqueRecommendation(i.recommendation)}</div> : null}
              </li>
            ))}
          </ul>
          {k.recommendations.length > 0 ? <ul>{k.recommendations.map((r, n) => <li key={n}>{critiqueRecommendation(r)}</li>)}</ul> : null}
        </>
      )}
      {s.gate ? (
        <>
          <h4>{translate("UI Quality Gate")}</h4>
          <ul className="ui-gate">
            {s.gate.checks.map((ch) => <li key={ch.name}>{checkMark(ch)} {ch.name.replaceAll("_", " ")} — {ch.detail}</li>)}
          </ul>
        </>
      ) : null}
      {s.refinements.length > 0 ? (
        <ol className="ui-refinements">{s.refinements.map((r, i) => <li key={i}>{r}</li>)}</ol>
      ) : null}
    </div>
  );
}

function StyleTab({ c, session: s, busy }: { c: UiDesignController; session: UiDesignView; busy: boolean }) {
  const id = s.identity;
  const t = s.tokens;
  const none = !s.spec || busy;
  return (
    <div className="small ui-style">
      <h4>{translate("Project visual identity")}</h4>
      {identityUnset(id) ? (
        <div className="muted">{translate("Not set. Save this design as the project style or edit Blueprint → Art Direction.")}</div>
      ) : (
        <div>{[id.primaryColors.join(" "), id.panelStyle, id.buttonStyle, id.targetMood].filter(Boolean).join(" · ")}</div>
      )}
      <h4>{s.hasProjectStyle ? translate("Style tokens (project)") : translate("Style tokens (defaults)")}</h4>
      <div className="ui-swatches">
        {Object.entries(t.colors).map(([name, colour]) => <span key={name} className="ui-swatch" title={`${name} ${colour}`} style={{ background: colour }} />)}
      </div>
      <div>{translate("spacing {spacing} · radius {radius} · font {font}", {
        spacing: Object.values(t.spacing).join("/"), radius: t.radius.md ?? "", font: t.font,
      })}</div>
      <div className="row gap-sm wrap">
        <button type="button" className="btn btn-sm" disabled={none} onClick={() => void c.rememberStyle("project")}>{translate("Remember UI style")}</button>
        <button type="button" className="btn btn-sm" disabled={none} onClick={() => void c.rememberStyle("user")}>{translate("Remember for me")}</button>
        <button type="button" className="btn btn-sm" disabled={none} onClick={() => void c.saveAsProjectStyle()}>{translate("Save as project style")}</button>
      </div>
      {s.memoryUsed.length > 0 ? <ul>{s.memoryUsed.map((m) => <li key={m}>{m}</li>)}</ul> : null}
    </div>
  );
}

function ComponentsTab({ c, session: s, busy, projectId, log }: {
  c: UiDesignController; session: UiDesignView; busy: boolean; projectId: string; log: Log;
}) {
  const [chosen, setChosen] = useState("");
  const options = specComponents(s.spec);
  const toBank = async (comp: UiDesignView["components"][number]) => {
    try {
      await api.assetBankCreate(assetBankInput(comp, projectId, s.tokens ?? null));
      log("info", translate("Saved {name} to the Asset Bank. Save it to My Assets from the library to reuse it in other projects.", { name: comp.name }));
    } catch (e) {
      log("error", translate("Could not save to the Asset Bank: {error}", { error: errorText(e) }));
    }
  };
  return (
    <div className="small ui-components">
      {s.recommendations.length > 0 ? (
        <>
          <h4>{translate("Recommended from your registry")}</h4>
          <ul>{s.recommendations.map((r, i) => <li key={i}><strong>{r.componentName}</strong> {translate("for")} {r.forSpecComponent} — {r.reason}</li>)}</ul>
        </>
      ) : null}
      <div className="row gap-sm wrap">
        <select value={chosen} aria-label={translate("Spec component")} onChange={(e) => setChosen(e.target.value)}>
          <option value="">{translate("Choose…")}</option>
          {options.map((o, i) => <option key={`${o.name}:${i}`} value={o.name}>{o.name} ({o.className})</option>)}
        </select>
        <button type="button" className="btn btn-sm" disabled={!chosen || busy} onClick={() => void c.saveComponent(chosen)}>{translate("Save as reusable UI component")}</button>
      </div>
      <h4>{translate("Registry")} · {s.components.length}</h4>
      {s.components.length === 0 ? <div className="muted">{translate("No reusable components yet.")}</div> : (
        <ul className="ui-registry">
          {s.components.map((comp) => (
            <li key={comp.id} className="row gap-sm wrap">
              <strong>{comp.name}</strong>
              <span className="muted">{comp.componentType} · {comp.visualStyle || translate("no style")} · {translate("used {n}×", { n: comp.usageCount })}</span>
              <span className="spacer" />
              <button type="button" className="btn btn-ghost btn-sm" onClick={() => void toBank(comp)}>{translate("Save to Asset Bank")}</button>
              <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => void c.removeComponent(comp.id)}>{translate("Remove")}</button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
