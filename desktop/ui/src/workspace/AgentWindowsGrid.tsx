import { useId, useRef, useState } from "react";
import { Dialog, Icon, WithCode, plainOfCode } from "../components";
import { translate } from "../i18n";
import { VoiceButton } from "../voice/VoiceButton";
import type { AgentTerminalHandle } from "./AgentTerminal";
import { guideChangeText, type GuideFileChange } from "./guideChanges";
import { AgentTerminal } from "./views";
import { gridShape, type AgentTool, type AgentWindows } from "./windows";

export const IDEAS: [string, string][] = [
  ["Make a shop", "Create a shop for my game: developer products for coins, a game pass, and a simple shop interface. Explain what you made at the end."],
  ["Make a 3D model", "Suggest a 3D model that fits my game, then make it in Blender and show it to me."],
  ["Fix my game's errors", "Read the Output in Roblox Studio, find the errors in my game and fix them. Tell me what was wrong."],
  ["Explain my game", "Look at my game in Roblox Studio and explain in a few lines how it is built and what it does."],
];

/** The terminal's ways out, shown under it and said as it takes the focus (see `isLeaveKey`). */
export const TERMINAL_KEYS_HINT =
  "Ctrl+Shift+L leaves the terminal for the next control, Shift+Tab for the one before; every other key goes to the AI.";

const STUDIO_OFF = "The Studio link is off: an AI opened now cannot act in Roblox Studio. Connect Studio, then open a new window.";

export function AgentWindowsGrid({
  projectId, tools, toolsNote, w, studioLinked = true,
}: { projectId: string; tools: AgentTool[]; toolsNote?: string | null; w: AgentWindows; studioLinked?: boolean }) {
  const terminals = useRef(new Map<string, AgentTerminalHandle>());
  const hintBase = useId();
  if (w.windows.length === 0) {
    const starter = tools.find((t) => t.id === "claude-code" && t.installed) ?? tools.find((t) => t.installed && t.id !== "gemini");
    return (
      <div className="windows-empty">
        <div className="windows-hero">
          <span className="windows-mark mono">&gt;_</span>
          <h2>{translate("Open an AI in a window")}</h2>
          <p className="muted">{translate("Each window runs the AI itself in this project's folder: you talk to it directly, and several can work side by side.")}</p>
        </div>
        {starter ? (
          <div className="windows-ideas">
            <div className="eyebrow">{translate("To get started:")}</div>
            <div className="idea-grid">
              {IDEAS.map(([label, request]) => (
                <button key={label} type="button" className="idea-card" onClick={() => w.open({ toolId: starter.id, firstMessage: translate(request) })}>
                  <Icon as="sparkles" size={14} />
                  <span>{translate(label)}</span>
                </button>
              ))}
            </div>
          </div>
        ) : null}
        <div className="row gap-sm windows-tools">
          {tools.map((t) => (
            <button key={t.id} type="button" className={`btn${t.installed ? "" : " btn-ghost"}`} title={t.installed || !t.installHint ? undefined : plainOfCode(t.installHint)} onClick={() => w.open({ toolId: t.id })}>
              {`+ ${t.name}`}
              {t.installed ? null : <span className="dim small">{translate("not installed")}</span>}
            </button>
          ))}
        </div>
        {tools.filter((t) => t.installed && t.canResume).map((t) => (
          <button key={`r:${t.id}`} type="button" className="link small" onClick={() => w.open({ toolId: t.id, resume: true })}>
            {translate("Resume the last {name} conversation", { name: t.name })}
          </button>
        ))}
        {studioLinked ? null : <p className="dim small">{translate(STUDIO_OFF)}</p>}
        {tools.some((t) => t.installed) ? (
          <button type="button" className="link small" disabled={w.updating} onClick={() => void w.updateTools()}>
            {w.updating ? translate("Updating the AI tools…") : translate("Update the AI tools")}
          </button>
        ) : null}
        {tools.length === 0 && toolsNote ? <p className="dim small">{toolsNote}</p> : null}
      </div>
    );
  }

  const shape = gridShape(w.windows.length);
  return (
    <div
      className={`windows-grid${shape.scrolls ? " scrolls" : ""}`}
      style={{
        gridTemplateColumns: `repeat(${shape.columns}, minmax(0, 1fr))`,
        gridTemplateRows: shape.scrolls ? undefined : `repeat(${shape.rows}, minmax(0, 1fr))`,
      }}
    >
      {w.windows.map((win) => {
        const status =
          win.status === "starting" ? translate("Starting…")
          : win.status === "running" ? (win.activity === "working" ? translate("Working…") : translate("Waiting for you"))
          : win.status === "ended" ? translate("Ended") : translate("Could not start");
        const name = `${win.name} #${win.number}`;
        return (
          <div key={win.key} className="window-card">
            <div className="window-head">
              <span className="mono window-mark">&gt;_</span>
              <span className="window-name">{name}</span>
              <span className={`dim small window-status status-${win.status}`}>{status}</span>
              <span className="spacer" />
              {/* A terminal has no text of its own to dictate into: the transcript is typed. */}
              <VoiceButton compact value="" onChange={(t) => terminals.current.get(win.key)?.dictate(t)} projectId={projectId}
                label={name} disabled={win.status !== "running"} />
              <button type="button" className="btn-icon" aria-label={translate("Close this window")} title={translate("Close this window")} onClick={() => w.close(win.key)}>
                <Icon as="x" />
              </button>
            </div>
            {win.status === "failed" ? (
              <div className="banner banner-error" role="alert"><WithCode text={win.message ?? ""} /></div>
            ) : (
              <div className="window-body">
                <AgentTerminal
                  ref={(h) => {
                    if (h) terminals.current.set(win.key, h);
                    else terminals.current.delete(win.key);
                  }}
                  projectId={projectId}
                  window={win}
                  onStarted={() => w.update(win.key, { status: "running" })}
                  onActivity={(activity) => w.update(win.key, { activity })}
                  onExit={(code) => w.update(win.key, { status: "ended", message: code == null ? undefined : translate("Exit code {code}", { code }) })}
                  onError={(message) => w.update(win.key, { status: "failed", message })}
                  onTaskFinished={() => w.finished(win.key)}
                  keysHintId={`${hintBase}-${win.key}-keys`}
                />
                <div className="dim small window-keys" id={`${hintBase}-${win.key}-keys`}>{translate(TERMINAL_KEYS_HINT)}</div>
                {win.status === "ended" ? (
                  <div className="window-ended small">
                    {win.message ? <span className="dim">{win.message} · </span> : null}
                    {translate("This AI has stopped.")}{" "}
                    <button type="button" className="link" onClick={() => w.open({ toolId: win.toolId })}>{translate("Open a new one")}</button>
                  </div>
                ) : null}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

/** What the window's opening writes in the project's folder, named before it is written. */
function GuideWrites({ id, changes }: { id: string; changes?: GuideFileChange[] | null }) {
  if (!changes?.length) return null;
  return (
    <div className="notice-writes small" id={id}>
      <p>{translate("Before the AI starts, Quorvane writes a guide for it in this project's folder:")}</p>
      <ul className="muted">{changes.map((c) => <li key={c.path}>{guideChangeText(c)}</li>)}</ul>
    </div>
  );
}

const described = (...ids: (string | false | null | undefined)[]) => ids.filter(Boolean).join(" ");

/**
 * The notice before the first AI window. When the project's folder is still
 * to be trusted or not (`asksTrust`), it asks that too, so that one answer
 * opens the window instead of a second dialog right behind it; the folder is
 * trusted only when the user ticks it.
 */
export function AiNoticeDialog({ autonomous, asksTrust = false, changes, onAccept, onCancel }: {
  autonomous: boolean;
  asksTrust?: boolean;
  /** What opening the window writes in the project's folder. */
  changes?: GuideFileChange[] | null;
  onAccept: (autonomous: boolean, trusted?: boolean) => void;
  onCancel: () => void;
}) {
  const [choice, setChoice] = useState(autonomous);
  const [trusted, setTrusted] = useState(false);
  const question = useId();
  const points = useId();
  const trustText = useId();
  const writes = useId();
  const title = translate("Before you start an AI");
  return (
    <Dialog
      className="dialog notice-dialog" label={title}
      aria-describedby={described(points, !!changes?.length && writes, asksTrust && trustText)}
      onEscape={onCancel} onBackdrop={onCancel}
    >
      <div className="dialog-head"><h2>{title}</h2></div>
      <ul className="notice-points" id={points}>
        <li>{translate("The AI works in your project's folder: it reads and changes its files, and acts in Roblox Studio.")}</li>
        <li>{translate("What you write to it and your project's code are sent to the AI's own service, with your own account: Anthropic for Claude Code, OpenAI for Codex, Google for Gemini. These services may be outside the European Union. Quorvane itself receives nothing.")}</li>
        <li>{translate("You can stop an AI at any time by closing its window.")}</li>
      </ul>
      <GuideWrites id={writes} changes={changes} />
      <div className="field-label" id={question}>{translate("How much may the AI do on its own?")}</div>
      <div className="notice-choices" role="radiogroup" aria-labelledby={question}>
        {[false, true].map((auto) => (
          <label key={String(auto)} className={`option-card${choice === auto ? " selected" : ""}`}>
            <input type="radio" name="ai-autonomy" checked={choice === auto} onChange={() => setChoice(auto)} />
            <span className="option-text">
              <span className="option-label">{auto ? translate("Autonomous: it acts without asking") : translate("Careful: it asks first")}</span>
              <span className="muted small">
                {auto
                  ? translate("faster, but the AI can then run any command on this computer and delete or change files. Keep an eye on what it does, and keep your work backed up.")
                  : translate("before each command or file change, the AI asks you to confirm.")}
              </span>
            </span>
          </label>
        ))}
      </div>
      <p className="dim small">{translate("You can change this choice at any time in Settings → AI.")}</p>
      {asksTrust ? (
        <div className="notice-trust">
          <label className="row gap-sm">
            <input type="checkbox" checked={trusted} aria-describedby={trustText} onChange={(e) => setTrusted(e.target.checked)} />
            <span>{translate("Trust this project's folder")}</span>
          </label>
          <p className="muted small" id={trustText}>
            {translate("Claude Code, Codex and Gemini CLI each ask once whether they may work in a folder. Quorvane can answer yes for this project by adding its folder to their own settings.")}{" "}
            {translate("If you say no, the AI asks you itself the first time it starts here.")}
          </p>
        </div>
      ) : null}
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={onCancel}>{translate("Cancel")}</button>
        <button type="button" className="btn btn-primary" onClick={() => onAccept(choice, asksTrust ? trusted : undefined)}>{translate("I understand, continue")}</button>
      </div>
    </Dialog>
  );
}

/** Asked once per project, before its first AI window: may the agents trust its folder? */
export function TrustFolderDialog({ changes, onAnswer }: {
  /** What opening the window writes in the project's folder. */
  changes?: GuideFileChange[] | null;
  onAnswer: (trusted: boolean) => void;
}) {
  const title = translate("Trust this project's folder?");
  const text = useId();
  return (
    <Dialog className="dialog notice-dialog" label={title}
      aria-describedby={described(`${text}-what`, `${text}-else`, !!changes?.length && `${text}-writes`)}
      onEscape={() => onAnswer(false)} onBackdrop={() => onAnswer(false)}>
      <div className="dialog-head"><h2>{title}</h2></div>
      <p className="muted" id={`${text}-what`}>
        {translate("Claude Code, Codex and Gemini CLI each ask once whether they may work in a folder. Quorvane can answer yes for this project by adding its folder to their own settings.")}
      </p>
      <p className="dim small" id={`${text}-else`}>{translate("If you say no, the AI asks you itself the first time it starts here.")}</p>
      <GuideWrites id={`${text}-writes`} changes={changes} />
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={() => onAnswer(false)}>{translate("Not now")}</button>
        <button type="button" className="btn btn-primary" onClick={() => onAnswer(true)}>{translate("Trust this folder")}</button>
      </div>
    </Dialog>
  );
}
