// The Blueprint tab: the project's design document, one tab per section of
// entries and one for the intent and rules lines.
import { useEffect, useState } from "react";
import { Badge, EmptyState, ErrorBanner } from "../components";
import { api } from "../lib";
import { errorText } from "../lib/command";
import { dateTime } from "../lib/format";
import { blueprintEntryText } from "./texts";
import { translate } from "../i18n";
import type { Blueprint, BlueprintEntry, BlueprintSection } from "../lib/records";
import type { Log } from "../workspace/activity";
import { SECTIONS, boxLines, openSuggestions } from "./sections";
import "./blueprint.css";

export interface BlueprintViewProps {
  project: { id: string; name: string };
  log: Log;
}

type TabKey = BlueprintSection | "intent";

interface Editor {
  key: string;
  text: string;
  isNew: boolean;
}

export function BlueprintView({ project, log }: BlueprintViewProps) {
  const [blueprint, setBlueprint] = useState<Blueprint | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<TabKey>("overview");
  const [editor, setEditor] = useState<Editor | null>(null);
  const [intent, setIntent] = useState("");
  const [rules, setRules] = useState("");

  useEffect(() => {
    let live = true;
    api.getBlueprint(project.id).then(
      (b: Blueprint) => {
        if (!live) return;
        setBlueprint(b);
        setIntent(b.intent.join("\n"));
        setRules(b.rules.join("\n"));
      },
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [project.id]);

  const entries = (s: BlueprintSection): BlueprintEntry[] => blueprint?.sections?.[s] ?? [];
  const filled = SECTIONS.filter((s) => entries(s.id).length > 0).length;

  const choose = (t: TabKey) => {
    setTab(t);
    setEditor(null);
  };
  const saveLines = async (which: "intent" | "rules") => {
    try {
      const items = boxLines(which === "intent" ? intent : rules);
      const b = which === "intent"
        ? await api.setBlueprintIntent(project.id, items)
        : await api.setBlueprintRules(project.id, items);
      setBlueprint(b);
      log("info", which === "intent" ? translate("Project Intent saved.") : translate("Project Rules saved."));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const saveEntry = async (section: BlueprintSection, label: string) => {
    if (!editor) return;
    const name = editor.key.trim();
    try {
      const b = await api.updateBlueprintEntry(project.id, section, name, editor.text);
      setBlueprint(b);
      setEditor(null);
      log("info", translate("Blueprint updated: {section} → {entry}", { section: translate(label), entry: name }));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const remove = async (section: BlueprintSection, key: string) => {
    try {
      setBlueprint(await api.updateBlueprintEntry(project.id, section, key, ""));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const current = SECTIONS.find((s) => s.id === tab);
  return (
    <div className="view blueprint-view">
      <ErrorBanner message={error} onDismiss={() => setError(null)} />
      <header className="blueprint-header">
        <div className="row gap-sm">
          <h2>{translate("Project Blueprint")}</h2>
          <Badge>{translate("{n}/8 sections", { n: filled })}</Badge>
          {blueprint ? <span className="muted small">{translate("Updated {date}", { date: dateTime(blueprint.updatedAt) })}</span> : null}
        </div>
        <p className="muted small">
          {translate("Start building and Quorvane will help structure your project: validated features can be recorded here one entry at a time. Empty sections are fine.")}
        </p>
      </header>
      <div className="blueprint-tabs" role="tablist">
        {SECTIONS.map((s) => {
          const n = entries(s.id).length;
          return (
            <button
              key={s.id} type="button" role="tab" aria-selected={tab === s.id}
              className={`chip${tab === s.id ? " selected" : ""}`} onClick={() => choose(s.id)}
            >
              {translate(s.label)}{n ? ` (${n})` : ""}
            </button>
          );
        })}
        <button
          type="button" role="tab" aria-selected={tab === "intent"}
          className={`chip${tab === "intent" ? " selected" : ""}`} onClick={() => choose("intent")}
        >
          {translate("Intent & Rules")}
        </button>
      </div>

      {tab === "intent" ? (
        <div className="blueprint-cards">
          <section className="card">
            <h3>{translate("Project Intent")}</h3>
            <p className="muted small">
              {translate("High-level principles agents respect, one per line (e.g. Mobile-first, Simple controls, Avoid expensive per-frame NPC logic). Only relevant lines are sent with a task.")}
            </p>
            <textarea
              className="input" rows={8} aria-label={translate("Project Intent")} value={intent}
              placeholder={["Mobile-first", "Fast gameplay", "Simple controls"].map((l) => translate(l)).join("\n")}
              onChange={(e) => setIntent(e.target.value)}
            />
            <button type="button" className="btn btn-primary" onClick={() => void saveLines("intent")}>{translate("Save intent")}</button>
          </section>
          <section className="card">
            <h3>{translate("Project Rules")}</h3>
            <p className="muted small">
              {translate("Project-local constraints, one per line. Prefix with \"always:\" to include a rule in every code task; other rules join a prompt only when relevant. Rules never extend the agent's permissions.")}
            </p>
            <textarea
              className="input" rows={8} aria-label={translate("Project Rules")} value={rules}
              placeholder={[
                "Do not modify purchased assets.", "Use server authority for gameplay-critical state.", "always: Prefer typed Luau.",
              ].map((l) => translate(l)).join("\n")}
              onChange={(e) => setRules(e.target.value)}
            />
            <button type="button" className="btn btn-primary" onClick={() => void saveLines("rules")}>{translate("Save rules")}</button>
          </section>
        </div>
      ) : current ? (
        <div className="blueprint-section">
          {entries(current.id).length === 0 && !editor ? (
            <EmptyState title={translate("{section} is empty.", { section: translate(current.label) })}>
              {current.suggested.length
                ? translate("Suggested entries: {list}.", { list: current.suggested.map((s) => translate(s)).join(", ") })
                : translate("Add meaningful unresolved issues here.")}
            </EmptyState>
          ) : (
            <ul className="blueprint-entries">
              {entries(current.id).map((e) => (
                <li key={e.key} className="blueprint-entry">
                  <div className="row gap-sm">
                    {/* The names a project starts with, and the roadmap's own, are Quorvane's words. */}
                    <strong>{e.source === "auto" && (!e.sourceReference || e.key === "Completed") ? translate(e.key) : e.key}</strong>
                    {/* The entries a project starts with are "auto" too, yet no task wrote them. */}
                    {e.source === "auto" && e.sourceReference ? (
                      <Badge tone="info">{translate("from a validated task")}</Badge>
                    ) : null}
                    <span className="muted small">{dateTime(e.updatedAt)}</span>
                    <button type="button" className="btn-link" onClick={() => setEditor({ key: e.key, text: e.text, isNew: false })}>
                      {translate("Edit")}
                    </button>
                    <button type="button" className="btn-link" onClick={() => void remove(current.id, e.key)}>
                      {translate("Remove")}
                    </button>
                  </div>
                  <p className="blueprint-entry-text">{e.source === "auto" ? blueprintEntryText(e.text) : e.text}</p>
                </li>
              ))}
            </ul>
          )}
          {editor ? (
            <div className="blueprint-editor card">
              <label className="field">
                <span className="field-label">{translate("Entry")}</span>
                <input
                  className="input" maxLength={80} placeholder={translate("Inventory")} value={editor.key}
                  readOnly={!editor.isNew} onChange={(e) => setEditor({ ...editor, key: e.target.value })}
                />
              </label>
              <label className="field">
                <span className="field-label">{translate("Text")}</span>
                <textarea
                  className="input" rows={5} maxLength={2000} value={editor.text}
                  onChange={(e) => setEditor({ ...editor, text: e.target.value })}
                />
              </label>
              <div className="dialog-actions">
                <button type="button" className="btn" onClick={() => setEditor(null)}>{translate("Cancel")}</button>
                <button
                  type="button" className="btn btn-primary" disabled={!editor.key.trim() || !editor.text.trim()}
                  onClick={() => void saveEntry(current.id, current.label)}
                >
                  {translate("Save")}
                </button>
              </div>
            </div>
          ) : (
            <div className="chips">
              <button type="button" className="btn" onClick={() => setEditor({ key: "", text: "", isNew: true })}>
                {translate("Add entry")}
              </button>
              {openSuggestions(current, entries(current.id).map((e) => e.key)).map((name) => (
                <button key={name} type="button" className="chip" onClick={() => setEditor({ key: translate(name), text: "", isNew: true })}>
                  {`+ ${translate(name)}`}
                </button>
              ))}
            </div>
          )}
        </div>
      ) : null}
    </div>
  );
}
