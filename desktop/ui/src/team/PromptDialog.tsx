// The team prompt: a request for the Lead to plan, or a message to all or
// some agents (one message each, sent together).
import { useId, useState } from "react";
import { Dialog } from "../components";
import { translate } from "../i18n";
import { withoutControls } from "../lib/controls";
import { VoiceButton } from "../voice/VoiceButton";
import type { TeamStateView } from "../lib/records";
import type { TeamController } from "./controller";
import type { Act } from "./forms";
import { roleText } from "./logic";

type Target = "plan" | "all" | "chosen";

export function PromptDialog({ controller, view, planning, act, onClose }: {
  controller: TeamController; view: TeamStateView; planning: boolean; act: Act; onClose: () => void;
}) {
  const canPlan = view.graph.tasks.length === 0 && (view.team.status === "setup" || view.team.status === "running");
  const [target, setTarget] = useState<Target>(canPlan ? "plan" : "all");
  const [chosen, setChosen] = useState<string[]>([]);
  const [text, setText] = useState("");
  // One group: a single Tab stop, the arrows move the choice.
  const group = useId();
  const note = useId();
  const hasLead = view.agents.some((a) => a.role === "lead");
  const blocked = planning || text.trim() === "" || (target === "plan" && !hasLead) || (target === "chosen" && chosen.length === 0);

  const send = () => {
    if (blocked) return;
    const t = text.trim();
    setText("");
    onClose();
    if (target === "plan") act(() => controller.plan(t));
    else {
      const to = target === "all" ? view.agents.map((a) => a.id) : chosen;
      for (const id of to) act(() => controller.send(id, t));
    }
  };
  const placeholder = target === "plan"
    ? translate("Describe the feature. The Lead decomposes it into tasks with dependencies and contracts…")
    : target === "all" ? translate("Message every agent on the team…") : translate("Message the selected agents…");
  const footer = target === "plan"
    ? translate("Nothing is written until you approve the final diff.")
    : translate("Goes to the agents' consoles; it does not create tasks.");

  return (
    <Dialog className="dialog team-prompt" label={translate("Team prompt")} aria-describedby={note} onEscape={onClose}>
      <h2>{translate("Team prompt")}</h2>
      <div role="radiogroup" aria-label={translate("Who receives this")}>
        <span>{translate("Who receives this")}</span>
        {canPlan ? (
          <label><input type="radio" name={group} checked={target === "plan"} onChange={() => setTarget("plan")} /> {translate("Plan with the Lead")}</label>
        ) : null}
        <label><input type="radio" name={group} checked={target === "all"} onChange={() => setTarget("all")} /> {translate("All agents")}</label>
        <label><input type="radio" name={group} checked={target === "chosen"} onChange={() => setTarget("chosen")} /> {translate("Choose agents")}</label>
      </div>
      {target === "chosen" ? (
        <div className="team-pills">
          {view.agents.map((a) => {
            const on = chosen.includes(a.id);
            return (
              <button key={a.id} type="button" className={on ? "btn btn-small btn-primary" : "btn btn-small"} aria-pressed={on}
                onClick={() => setChosen(on ? chosen.filter((x) => x !== a.id) : [...chosen, a.id])}>
                {a.name} · {roleText(a.role)}
              </button>
            );
          })}
        </div>
      ) : null}
      {target === "plan" && !hasLead ? <p className="form-error">{translate("Add a Lead agent before asking the team to plan.")}</p> : null}
      <textarea className="input" autoFocus value={text} placeholder={placeholder} aria-label={placeholder} onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            send();
          }
        }} />
      {/* The agents read the message: dictated words lose what would show nothing, as in a terminal. */}
      <VoiceButton value={text} onChange={setText} projectId={controller.projectId} clean={withoutControls} />
      <p className="muted small" id={note}>{footer} · {translate("Ctrl+Enter to send")}</p>
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={onClose}>{translate("Cancel")}</button>
        <button type="button" className="btn btn-primary" disabled={blocked} onClick={send}>{translate("Send")}</button>
      </div>
    </Dialog>
  );
}
