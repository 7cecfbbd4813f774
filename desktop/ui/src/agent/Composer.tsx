// The composer under the chat: provider notice, pins, Studio sharing, the
// task analysis, the prompt box and Send or Stop.
import { useRef, type ClipboardEvent, type KeyboardEvent } from "react";
import { Badge, Icon } from "../components";
import { translate } from "../i18n";
import { currentModelFit } from "../lib/format";
import { VoiceButton } from "../voice/VoiceButton";
import type { ChatController, ChatSnapshot } from "./controller";
import { providerUsable } from "./controller";
import type { ProviderEntry, StudioShareFlags } from "./types";
import type { Log } from "../workspace/activity";
import { api } from "../lib/api";
import { announce } from "../lib/announce";
import { ReadyAgentChoices } from "../providers/ReadyAgents";

export interface ComposerProps {
  c: ChatController;
  s: ChatSnapshot;
  simple: boolean;
  robloxProject: boolean;
  onUnpin?: (path: string) => void;
  onOpenSettings?: () => void;
  /** The providers read again after one became ready here. */
  onProviders?: (list: ProviderEntry[]) => void;
  onConnectStudio?: () => void;
  onDesignFirst?: (prompt: string) => void;
  log?: Log;
}

function ProviderNotice({ c, s, onOpenSettings, onProviders }: {
  c: ChatController; s: ChatSnapshot; onOpenSettings?: () => void; onProviders?: (list: ProviderEntry[]) => void;
}) {
  const agent = s.agent;
  if (!agent || providerUsable(agent, s.providers)) return null;
  // nothing to say until the providers are known
  const own = s.providers.find((p) => p.id === agent.providerId);
  if (!own) return null;
  const usable = s.providers.filter((p) => p.id !== agent.providerId && p.requiresApiKey && p.connected && p.models.length > 0);
  const others = s.providers.filter((p) => p.id !== agent.providerId);
  // What is ready here becomes this agent's provider, and the page says so.
  const useReady = async (p: ProviderEntry, name: string) => {
    const saved = await c.useProvider(p);
    if (!saved) return;
    const list = await api.listProviders().catch(() => null);
    if (list) {
      c.configure({ providers: list });
      onProviders?.(list);
    }
    announce(translate("{agent} uses {name} now.", { agent: saved.name, name }));
  };
  const name = own.displayName;
  return (
    <div className="banner banner-warning composer-notice">
      <span>{translate("{name} is not connected.", { name })}</span>
      <div className="row gap-sm wrap">
        {usable.map((p: ProviderEntry) => (
          <button key={p.id} type="button" className="btn btn-ghost btn-sm" onClick={() => void c.useProvider(p)}>
            {translate("Use {name}", { name: p.displayName })}
          </button>
        ))}
        <ReadyAgentChoices providers={others} onChosen={useReady} />
        {onOpenSettings ? (
          <button type="button" className="btn btn-primary btn-sm" onClick={onOpenSettings}>
            {usable.length ? translate("Settings") : translate("Connect an AI")}
          </button>
        ) : null}
      </div>
    </div>
  );
}

function ShareToggles({ c, s }: { c: ChatController; s: ChatSnapshot }) {
  const b = s.bridge;
  if (!b || b.state !== "connected") return null;
  const selected = b.selection?.items.length ?? 0;
  const sources = b.source ?? [];
  const names = sources.map((x) => x.name).join(", ");
  const toggle = (flag: keyof StudioShareFlags, label: string, disabled: boolean) => (
    <label className={`share-toggle${disabled ? " disabled" : ""}`}>
      <input type="checkbox" checked={s.share[flag]} disabled={disabled} onChange={(e) => c.setShare(flag, e.target.checked)} />
      <span>{label}</span>
    </label>
  );
  const any = s.share.selection || s.share.hierarchy || s.share.source;
  const chars = sources.reduce((n, x) => n + (x.bytes ?? 0), 0);
  const tokens = Math.ceil(chars / 4);
  return (
    <div className="composer-share">
      <span className="muted small">{translate("Roblox Studio context:")}</span>
      {toggle("selection", translate("Current selection ({n})", { n: selected }), selected === 0)}
      {toggle("hierarchy", b.hierarchyNodeCount != null
        ? translate("Hierarchy snapshot ({n} nodes)", { n: b.hierarchyNodeCount })
        : translate("Hierarchy snapshot (inspect first)"), b.hierarchyCapturedAt == null)}
      {sources.length
        ? toggle("source", sources.length === 1
          ? translate("Selected script source ({names})", { names })
          : translate("Selected script sources ({names})", { names }), false)
        : null}
      {any ? (
        <span className="dim small">
          {translate("Sent with the next prompt only")}
          {s.share.source && sources.length ? (
            <>
              {" · "}
              {sources.length === 1
                ? translate("{n} script, {chars} chars, ~{tokens} tokens", { n: 1, chars, tokens })
                : translate("{n} scripts, {chars} chars, ~{tokens} tokens", { n: sources.length, chars, tokens })}
              {tokens > 30000 ? <> — <Badge tone="warning">{translate("LARGE CONTEXT")}</Badge></> : null}
            </>
          ) : null}
        </span>
      ) : null}
    </div>
  );
}

function AnalysisBanner({ c, s }: { c: ChatController; s: ChatSnapshot }) {
  const a = s.analysis;
  const smartOff = s.settings?.smartModel?.mode === "off";
  if (!a && !s.analyzing) return null;
  const memories = a?.memoriesUsed ?? [];
  const memoryPart = a && (memories.length || a.intentUsed.length || a.rulesUsed.length) ? (
    <div className="analysis-memory">
      {memories.map((m) => (
        <span key={m.id} className="chip small">
          <Icon as="notebook-pen" size={12} />
          <span>{m.title}</span>
          <button type="button" className="btn-icon" title={translate("Remove from this request")} aria-label={translate("Remove from this request")}
            onClick={() => c.excludeMemory(m.id)}>
            <Icon as="x" size={12} />
          </button>
        </span>
      ))}
      {a.intentUsed.map((l, i) => <span key={`i${i}`} className="dim small">{l}</span>)}
      {a.rulesUsed.map((l, i) => <span key={`r${i}`} className="dim small">{l}</span>)}
    </div>
  ) : null;
  if (smartOff && !s.modelOverride) return memoryPart ? <div className="analysis">{memoryPart}</div> : null;
  if (!a) {
    return <div className="analysis muted small">{translate("Analyzing task…")}</div>;
  }
  const r = a.recommendation;
  const suggested = r.suggested;
  // The advisor's mark goes beside the model it was made for, wherever the banner names it.
  const fit = currentModelFit(r);
  const isCurrent = (m: { providerId: string; modelId: string } | null | undefined) =>
    !!m && m.providerId === r.current?.providerId && m.modelId === r.current?.modelId;
  const markOf = (m: { providerId: string; modelId: string } | null | undefined) =>
    fit.mark && isCurrent(m) ? <span className="dim" data-testid="model-fit"> {fit.mark}</span> : null;
  return (
    <div className="analysis">
      <div className="analysis-line small">
        <Badge tone="neutral">{translate("Class {n}", { n: a.profile.classNumber })}</Badge>
        <span>{translate(a.profile.classLabel)}</span>
        {s.modelOverride ? (
          <span>
            {translate("This task only:")} <span className="mono">{s.modelOverride.modelId}</span>{markOf(s.modelOverride)}{" "}
            <button type="button" className="link" onClick={() => c.setModelOverride(null)}>{translate("cancel")}</button>
          </span>
        ) : a.selection === "auto" ? (
          <span><Badge tone="accent">{translate("AUTO")}</Badge> {translate("will use")} <span className="mono">{a.effectiveModel.modelId}</span>{markOf(a.effectiveModel)}</span>
        ) : (
          <span className="muted">
            {fit.mark ? <><span className="mono">{fit.name}</span>{markOf(r.current)} · </> : null}
            {r.reason}
          </span>
        )}
        {r.providerChanges ? <Badge tone="warning">{translate("PROVIDER WILL CHANGE")}</Badge> : null}
        {a.budget.large ? <Badge tone="warning">{translate("LARGE CONTEXT")}</Badge> : null}
        {s.analyzing ? <span className="dim">{translate("Analyzing task…")}</span> : null}
      </div>
      {suggested && !s.modelOverride && a.selection !== "auto" ? (
        <div className="row gap-sm">
          <span className="small">{r.suggestedDisplayName ?? suggested.modelId}</span>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => c.setModelOverride(suggested)}>
            {translate("Use for this task")}
          </button>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => void c.setAgentModel(suggested.providerId, suggested.modelId)}>
            {translate("Set as default")}
          </button>
        </div>
      ) : null}
      {memoryPart}
    </div>
  );
}

export function Composer({ c, s, simple, robloxProject, onUnpin, onOpenSettings, onProviders, onConnectStudio, onDesignFirst, log }: ComposerProps) {
  const box = useRef<HTMLTextAreaElement>(null);
  const name = s.agent?.name ?? translate("agent");
  const canSend = c.canSend();

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
    if (e.ctrlKey || e.metaKey || (simple && !e.shiftKey)) {
      e.preventDefault();
      void c.sendComposer();
    }
  };

  const onPaste = async (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const file = [...e.clipboardData.items].find((i) => i.kind === "file" && i.type.startsWith("image/"))?.getAsFile();
    if (!file) return;
    e.preventDefault();
    const el = e.currentTarget;
    const at = el.selectionStart ?? s.prompt.length;
    const text = await c.pasteImage(await file.arrayBuffer());
    if (text === null) return;
    const prompt = c.snapshot().prompt;
    c.setPrompt(prompt.slice(0, at) + text + prompt.slice(at));
  };

  const profile = s.analysis?.profile;
  const uiTask = profile && profile.touchesUi && profile.classNumber >= 2;
  const studioMissing = robloxProject && s.bridge?.state !== "connected";

  return (
    <div className="composer">
      {/* What is said above the prompt gives way first on a short window: it scrolls, the prompt and Send stay. */}
      <div className="composer-extras">
      <ProviderNotice c={c} s={s} onOpenSettings={onOpenSettings} onProviders={onProviders} />
      {s.pinned.length ? (
        <div className="composer-pins">
          <span className="muted small">{translate("Pinned context:")}</span>
          {s.pinned.map((p) => (
            <span key={p} className="chip small mono">
              <Icon as="pin" size={12} />
              <span>{p}</span>
              {onUnpin ? (
                <button type="button" className="btn-icon" aria-label={translate("Unpin {path}", { path: p })} title={translate("Unpin {path}", { path: p })}
                  onClick={() => onUnpin(p)}>
                  <Icon as="x" size={12} />
                </button>
              ) : null}
            </span>
          ))}
        </div>
      ) : null}
      {studioMissing ? (
        <div className="composer-studio small">
          <Icon as="triangle-alert" size={13} className="tone-warning" />
          <span>{translate("Roblox Studio is not fully connected yet, so your changes will not show up in Studio.")}</span>
          {onConnectStudio ? (
            <button type="button" className="link" onClick={onConnectStudio}>{translate("Connect Studio")}</button>
          ) : null}
        </div>
      ) : null}
      {!simple ? <ShareToggles c={c} s={s} /> : null}
      {uiTask ? (
        <div className="banner banner-info small">
          <span>
            {translate("UI task detected ({screen}, {level} UI requirement). Quorvane can design it first, preview it and critique it before any Studio change.", {
              screen: profile.ui.screenType ?? translate("screen"), level: translate(profile.ui.uiRequirement),
            })}
          </span>
          {onDesignFirst ? (
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => onDesignFirst(s.prompt.trim())}>{translate("Design first")}</button>
          ) : null}
        </div>
      ) : null}
      {!simple ? <AnalysisBanner c={c} s={s} /> : null}
      </div>
      <div className="composer-box">
        <textarea
          ref={box}
          className="composer-input"
          rows={3}
          value={s.prompt}
          aria-label={translate("Prompt")}
          placeholder={simple
            ? translate("Describe what you want for {name}… (Enter to send, Shift+Enter for a new line)", { name })
            : translate("Describe a change for {name}… (Ctrl+Enter to send)", { name })}
          onChange={(e) => c.setPrompt(e.target.value)}
          onKeyDown={onKey}
          onPaste={(e) => void onPaste(e)}
        />
        <div className="composer-actions">
          <VoiceButton value={s.prompt} onChange={(t) => c.setPrompt(t)} projectId={c.projectId} disabled={s.running} log={log} />
          {s.running ? (
            <button type="button" className="btn btn-danger" onClick={() => c.stop()}>
              <Icon as="square" />
              <span>{translate("Stop")}</span>
            </button>
          ) : (
            <button type="button" className="btn btn-primary" disabled={!canSend} onClick={() => void c.sendComposer()}>
              <Icon as="send" />
              <span>{translate("Send")}</span>
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
