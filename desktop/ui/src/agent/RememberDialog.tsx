// The "Remember" dialog: the form through which the user saves one concise
// memory by hand, from a finished turn of the agent chat (or a view that
// supplies its own initial values).
import { useId, useState } from "react";
import { createPortal } from "react-dom";
import { Dialog, ErrorBanner } from "../components";
import { api } from "../lib";
import { errorText } from "../lib/command";
import { translate } from "../i18n";
import type { MemoryCategory, MemoryEntry, MemoryInput, MemoryScope } from "../lib/records";
import type { ChatTurn } from "./types";

/** The categories in the dialog's order, each with the label it shows. */
export const MEMORY_CATEGORIES: [MemoryCategory, string][] = [
  ["decision", "Decision"],
  ["preference", "Preference"],
  ["successful_pattern", "Successful pattern"],
  ["failed_pattern", "Failed pattern"],
  ["lesson_learned", "Lesson learned"],
  ["architecture_pattern", "Architecture pattern"],
  ["ui_pattern", "UI pattern"],
  ["gameplay_pattern", "Gameplay pattern"],
  ["asset_style", "Asset style"],
  ["optimization_lesson", "Optimization lesson"],
  ["known_issue", "Known issue"],
  ["reusable_component", "Reusable component"],
  ["project_rule", "Project rule"],
  ["ui_style_pattern", "UI style"],
  ["ui_component_pattern", "UI component"],
  ["ui_layout_pattern", "UI layout"],
  ["modeling_pattern", "Modeling pattern"],
  ["rigging_pattern", "Rigging pattern"],
  ["animation_pattern", "Animation pattern"],
];

// Words a title never starts with, and words it stops before.
const LEADING = new Set(["add", "create", "implement", "build", "make", "a", "an", "the", "new", "please", "some", "my", "our"]);
const STOPS = new Set(["with", "that", "which", "using", "for", "and", "then", "so", "to", "in", "on"]);
const TITLE_WORDS = 4;
const SUMMARY_CHARS = 600;

/** A short title from a prompt: up to four words after the leading filler, capitalised; "Feature" when none. */
export function titleFromPrompt(prompt: string): string {
  const words = prompt.split(/[^\p{L}\p{N}-]+/u).filter(Boolean);
  let i = 0;
  while (i < words.length && LEADING.has(words[i].toLowerCase())) i++;
  const taken: string[] = [];
  for (; i < words.length && taken.length < TITLE_WORDS; i++) {
    if (STOPS.has(words[i].toLowerCase())) break;
    const [first, ...rest] = Array.from(words[i]);
    taken.push(first.toUpperCase() + rest.join(""));
  }
  return taken.length ? taken.join(" ") : "Feature";
}

/** The plan's first line with text once its list number is gone, at most 600 characters. */
export function summaryFromPlan(plan: string | null | undefined): string {
  for (const line of (plan ?? "").split("\n")) {
    const text = line.trimStart().replace(/^\d+[.)] */, "").trim();
    if (text) return Array.from(text).slice(0, SUMMARY_CHARS).join("");
  }
  return "";
}

export interface RememberInitial {
  title: string;
  summary: string;
  category: MemoryCategory;
  scope: MemoryScope;
  tags: string[];
  sourceReference: string | null;
}

/** What the dialog starts with for a finished turn of the chat. */
export function rememberFromTurn(turn: ChatTurn): RememberInitial {
  return {
    title: titleFromPrompt(turn.prompt),
    summary: summaryFromPlan(turn.task?.plan),
    category: "decision",
    scope: "project",
    tags: [],
    sourceReference: turn.changeset?.id ?? turn.task?.id ?? null,
  };
}

export interface RememberDialogProps {
  projectId: string;
  /** The current settings; none while they load. */
  settings: { memory?: { crossProjectMemory?: boolean } } | null | undefined;
  initial: RememberInitial;
  onSaved: (memory: MemoryEntry) => void;
  onClose: () => void;
}

export function RememberDialog(p: RememberDialogProps) {
  const [title, setTitle] = useState(p.initial.title);
  const [summary, setSummary] = useState(p.initial.summary);
  const [category, setCategory] = useState<MemoryCategory>(p.initial.category);
  const [scope, setScope] = useState<MemoryScope>(p.initial.scope);
  const [tags, setTags] = useState(p.initial.tags.join(", "));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const crossProject = p.settings?.memory?.crossProjectMemory === true;
  const heading = translate("Remember");

  const cancel = () => {
    if (!busy) p.onClose();
  };
  // A press beside the dialog throws nothing away: once something was typed
  // or chosen, only Cancel (or Escape) leaves it unsaved.
  const untouched = title === p.initial.title && summary === p.initial.summary && category === p.initial.category
    && scope === p.initial.scope && tags === p.initial.tags.join(", ");
  const backdrop = () => {
    if (untouched) cancel();
  };
  const save = async () => {
    setBusy(true);
    const input: MemoryInput = {
      scope,
      projectId: p.projectId,
      category,
      title: title.trim(),
      summary: summary.trim(),
      details: null,
      tags: tags.split(",").map((t) => t.trim()).filter(Boolean),
      sourceType: "user",
      sourceReference: p.initial.sourceReference,
      userPinned: false,
      eligibleForAiContext: true,
      reusable: null,
    };
    try {
      const saved = await api.saveMemory(input);
      setBusy(false);
      p.onSaved(saved);
    } catch (e) {
      setBusy(false);
      setError(errorText(e));
    }
  };

  const note = useId();
  const acrossLabel = `${translate("Remember across my projects")} ${translate("— reusable as knowledge in your other projects (never copied as code).")}`;
  return createPortal(
    <Dialog className="dialog remember-dialog" label={heading} aria-describedby={note} onEscape={cancel} onBackdrop={backdrop}>
      <h2>{heading}</h2>
      <p className="muted small" id={note}>{translate("A concise summary is stored, not the raw text. Memory never contains credentials.")}</p>
      <label className="field">
        <span className="field-label">{translate("Title")}</span>
        <input className="input" maxLength={120} autoFocus value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">{translate("Summary")}</span>
        <textarea className="input" rows={4} maxLength={SUMMARY_CHARS} value={summary} onChange={(e) => setSummary(e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">{translate("Category")}</span>
        <select className="input" value={category} onChange={(e) => setCategory(e.target.value as MemoryCategory)}>
          {MEMORY_CATEGORIES.map(([value, label]) => (
            <option key={value} value={value}>{translate(label)}</option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field-label">{translate("Tags (comma separated)")}</span>
        <input className="input" value={tags} placeholder={translate("mobile, npc")} onChange={(e) => setTags(e.target.value)} />
      </label>
      <fieldset className="field remember-scope">
        <legend className="field-label">{translate("Scope")}</legend>
        <label className="row gap-sm">
          <input type="radio" name="remember-scope" checked={scope === "project"} onChange={() => setScope("project")} />
          <span>{translate("Remember for this project")}</span>
        </label>
        <label className="row gap-sm">
          <input
            type="radio" name="remember-scope" checked={scope === "user"} disabled={!crossProject}
            onChange={() => setScope("user")}
          />
          <span>
            {crossProject
              ? acrossLabel
              : `${acrossLabel} ${translate("Enable Cross-Project Memory in Settings → AI → Advanced options first.")}`}
          </span>
        </label>
      </fieldset>
      <ErrorBanner message={error} onDismiss={() => setError(null)} />
      <div className="dialog-actions">
        <button type="button" className="btn" disabled={busy} onClick={cancel}>{translate("Cancel")}</button>
        <button
          type="button" className="btn btn-primary" disabled={busy || !title.trim() || !summary.trim()}
          onClick={() => void save()}
        >
          {scope === "user" ? translate("Save across projects") : translate("Save to project memory")}
        </button>
      </div>
    </Dialog>,
    document.body,
  );
}
