// One memory suggestion under a chat turn: what Quorvane proposes to remember
// (or to write into the blueprint), editable before it is saved.
import { useState } from "react";
import { Badge, Icon } from "../components";
import { translate } from "../i18n";
import { curatorSummaryText, curatorTitleText, blueprintEntryText, sectionName } from "../blueprint/texts";
import { MEMORY_CATEGORIES } from "./RememberDialog";
import type { MemorySuggestion } from "./types";

const KIND_LABELS: Record<string, string> = {
  explicit_remember: "Remember request",
  successful_pattern: "Successful pattern",
  optimization_lesson: "Optimization lesson",
  blueprint_update: "Blueprint update",
};
const TITLE_CHARS = 120;
const TEXT_CHARS = 600;

export interface SuggestionCardProps {
  suggestion: MemorySuggestion;
  /** Saves the suggestion as edited; true when it was saved. */
  onSave: (edited: MemorySuggestion) => Promise<boolean>;
  onIgnore: () => void;
  onMute: () => void;
}

/** The suggestion with the edited title and text put back where they came from. */
export function editedSuggestion(s: MemorySuggestion, title: string, text: string): MemorySuggestion {
  return s.blueprint ? { ...s, title, blueprint: { ...s.blueprint, text } } : { ...s, title, summary: text };
}

/** The title and text as the card shows them: Quorvane's own words in the page's language. */
export function shownSuggestion(s: MemorySuggestion): { title: string; text: string } {
  return {
    title: curatorTitleText(s.title),
    text: s.blueprint ? blueprintEntryText(s.blueprint.text) : curatorSummaryText(s.summary),
  };
}

/**
 * What is saved: a title or text the user left as shown is saved as it was
 * stored, so that the record keeps its English; what the user wrote is theirs.
 */
export function savedSuggestion(s: MemorySuggestion, title: string, text: string): MemorySuggestion {
  const shown = shownSuggestion(s);
  const storedText = s.blueprint ? s.blueprint.text : s.summary;
  return editedSuggestion(s, title === shown.title ? s.title : title, text === shown.text ? storedText : text);
}

export function SuggestionCard({ suggestion: s, onSave, onIgnore, onMute }: SuggestionCardProps) {
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [title, setTitle] = useState(() => shownSuggestion(s).title);
  const [text, setText] = useState(() => shownSuggestion(s).text);
  const badge = s.blueprint
    ? `${sectionName(s.blueprint.section)} → ${s.blueprint.key}`
    : translate(MEMORY_CATEGORIES.find(([c]) => c === s.category)?.[1] ?? s.category);
  const save = async () => {
    setSaving(true);
    const done = await onSave(savedSuggestion(s, title, text));
    if (!done) setSaving(false);
  };
  return (
    <section className="turn-suggestion-card" aria-label={shownSuggestion(s).title}>
      <header className="row gap-sm">
        <Icon as="lightbulb" size={13} />
        <strong className="small">{s.blueprint ? translate("UPDATE THE BLUEPRINT?") : translate("SAVE TO PROJECT MEMORY?")}</strong>
        <Badge>{badge}</Badge>
        <span className="muted small">{translate(KIND_LABELS[s.kind] ?? s.kind)}</span>
      </header>
      {editing ? (
        <>
          <input className="input" aria-label={translate("Title")} maxLength={TITLE_CHARS} value={title} onChange={(e) => setTitle(e.target.value)} />
          <textarea className="input" aria-label={translate("Text")} rows={3} maxLength={TEXT_CHARS} value={text} onChange={(e) => setText(e.target.value)} />
        </>
      ) : (
        <>
          <div><strong>{title}</strong></div>
          <div className="small">{text}</div>
        </>
      )}
      <div className="muted small">{translate(s.reason)}</div>
      <div className="row gap-sm">
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => setEditing(!editing)}>
          {editing ? translate("Preview") : translate("Edit")}
        </button>
        <button type="button" className="btn btn-primary btn-sm" disabled={saving || !title.trim() || !text.trim()} onClick={() => void save()}>
          {translate("Save")}
        </button>
        <button type="button" className="btn btn-ghost btn-sm" onClick={onIgnore}>{translate("Ignore")}</button>
        <button type="button" className="link small" title={translate("Stop suggesting: {kind}", { kind: translate(KIND_LABELS[s.kind] ?? s.kind) })} onClick={onMute}>
          {translate("Don't suggest this type again")}
        </button>
      </div>
    </section>
  );
}
