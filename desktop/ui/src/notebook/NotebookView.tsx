// The Notebook tab: the project's notes, and the memories an agent may use,
// with their editors, the Remember flow, the export and the clears.
import { useCallback, useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { MEMORY_CATEGORIES, RememberDialog, type RememberInitial } from "../agent/RememberDialog";
import { Badge, Dialog, EmptyState, ErrorBanner } from "../components";
import { confirmDialog, saveFileDialog } from "../ipc/plugins";
import { api } from "../lib";
import { errorText } from "../lib/command";
import { dateTime } from "../lib/format";
import { curatorSummaryText } from "../blueprint/texts";
import { translate } from "../i18n";
import type { AppSettings, MemoryCategory, MemoryEntry, MemoryInput, Note, NoteInput } from "../lib/records";
import type { Log } from "../workspace/activity";
import {
  NOTEBOOK_SECTIONS, exportFileName, sectionLabel, splitTags, visibleMemories, visibleNotes, type SectionFilter,
} from "./logic";
import "./notebook.css";

export interface NotebookViewProps {
  project: { id: string; name: string };
  settings: AppSettings | null;
  log: Log;
}

const categoryLabel = (c: MemoryCategory) => translate(MEMORY_CATEGORIES.find(([v]) => v === c)?.[1] ?? c);
const noLinks = () => ({ memoryId: null, studioPath: null, changesetId: null, taskId: null });
const inputOf = (n: Note): NoteInput => ({
  projectId: n.projectId, section: n.section, title: n.title, body: n.body, tags: n.tags, pinned: n.pinned, links: n.links,
});

export function NotebookView({ project, settings, log }: NotebookViewProps) {
  const [tab, setTab] = useState<"notes" | "memory">("notes");
  const [notes, setNotes] = useState<Note[]>([]);
  const [memories, setMemories] = useState<MemoryEntry[]>([]);
  const [filter, setFilter] = useState<SectionFilter>("all");
  const [category, setCategory] = useState<"all" | MemoryCategory>("all");
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [form, setForm] = useState<NoteInput | null>(null);
  const [tagText, setTagText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [remember, setRemember] = useState<RememberInitial | null>(null);
  const [editing, setEditing] = useState<MemoryEntry | null>(null);
  const [showArchived, setShowArchived] = useState(false);

  const load = useCallback(async () => {
    try {
      const [n, m] = await Promise.all([api.listNotes(project.id), api.listMemories(project.id)]);
      setNotes(n);
      setMemories(m);
    } catch (e) {
      setError(errorText(e));
    }
  }, [project.id]);
  useEffect(() => {
    void load();
  }, [load]);

  const run = async (action: () => Promise<unknown>) => {
    try {
      await action();
      await load();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const openForm = (f: NoteInput, id: string | null) => {
    setSelected(id);
    setForm(f);
    setTagText(f.tags.join(", "));
  };
  const newNote = () =>
    openForm({
      projectId: project.id, section: filter === "all" || filter === "pinned" ? "ideas" : filter,
      title: "", body: "", tags: [], pinned: false, links: noLinks(),
    }, null);
  const saveNote = async () => {
    if (!form) return;
    setError(null);
    try {
      const saved = selected ? await api.updateNote(selected, form) : await api.saveNote(form);
      setForm(null);
      setSelected(saved.id);
      await load();
      log("info", translate("Note saved: {title}", { title: saved.title }));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const deleteNote = async (n: Note) => {
    const ok = await confirmDialog(`${translate("Delete the note ")}"${n.title}"?`, {
      title: translate("Delete note"), okLabel: translate("Delete"), cancelLabel: translate("Cancel"),
    });
    if (!ok) return;
    await run(async () => {
      await api.deleteNote(n.id);
      if (selected === n.id) {
        setSelected(null);
        setForm(null);
      }
    });
  };
  const rememberNote = (n: Note) =>
    setRemember({
      title: n.title, summary: Array.from(n.body).slice(0, 600).join(""), category: "decision", scope: "project",
      tags: n.tags, sourceReference: n.id,
    });
  const remembered = async (m: MemoryEntry) => {
    const from = remember?.sourceReference;
    setRemember(null);
    const note = notes.find((n) => n.id === from);
    if (note && selected === note.id) {
      try {
        await api.updateNote(note.id, { ...inputOf(note), links: { ...note.links, memoryId: m.id } });
      } catch {
        // The memory is saved either way; the link is a convenience.
      }
    }
    log("info", m.scope === "user"
      ? translate("Saved to user memory: {title}", { title: m.title })
      : translate("Saved to project memory: {title}", { title: m.title }));
    await load();
  };
  const exportJson = async () => {
    const destination = await saveFileDialog({
      title: translate("Export project memory"), defaultPath: exportFileName(project.name),
      filters: [{ name: "JSON", extensions: ["json"] }],
    });
    if (!destination) return;
    await run(async () => {
      const bytes = await api.exportMemory(project.id, destination);
      log("info", translate("Memory exported ({bytes} bytes) to {destination}", { bytes, destination }));
    });
  };
  const clearProject = async () => {
    const ok = await confirmDialog(translate("Delete every project memory of this project? Notes and the Blueprint are kept."), {
      title: translate("Clear project memory"), okLabel: translate("Clear"), cancelLabel: translate("Cancel"),
    });
    if (ok) await run(async () => log("info", translate("Project memory cleared ({n} entries).", { n: await api.clearProjectMemory(project.id) })));
  };
  const clearUser = async () => {
    const ok = await confirmDialog(translate("Delete every memory shared across your projects?"), {
      title: translate("Clear user memory"), okLabel: translate("Clear"), cancelLabel: translate("Cancel"),
    });
    if (ok) await run(async () => log("info", translate("User memory cleared ({n} entries).", { n: await api.clearUserMemory() })));
  };
  const deleteMemory = async (m: MemoryEntry) => {
    const ok = await confirmDialog(`${translate("Delete the memory ")}"${m.title}"${translate("? It will never be sent to an agent again.")}`, {
      title: translate("Delete memory"), okLabel: translate("Delete"), cancelLabel: translate("Cancel"),
    });
    if (ok) await run(() => api.deleteMemory(m.id));
  };

  const shownNotes = visibleNotes(notes, filter, search, showArchived);
  const shownMemories = visibleMemories(memories, category, search, showArchived);
  const openNote = notes.find((n) => n.id === selected) ?? null;
  const crossProject = settings?.memory?.crossProjectMemory === true;
  const filterName = filter === "all" ? translate("All notes") : filter === "pinned" ? translate("Pinned") : translate(sectionLabel(filter));

  const memoryItem = (m: MemoryEntry) => (
    <li key={m.id} className={`notebook-item${m.archived ? " archived" : ""}`}>
      <div className="row gap-sm">
        {m.userPinned ? <span title={translate("Pinned")}>📌</span> : null}
        <strong>{m.title}</strong>
        <Badge>{categoryLabel(m.category)}</Badge>
        {m.scope === "user" ? <Badge tone="info">{translate("across projects")}</Badge> : null}
        {!m.eligibleForAiContext ? <Badge tone="warning">{translate("not shared with agent")}</Badge> : null}
        {m.archived ? <Badge>{translate("archived")}</Badge> : null}
      </div>
      <p>{curatorSummaryText(m.summary)}</p>
      <p className="muted small">
        {m.tags.map((t) => `#${t}`).join(" ")}
        {" · "}{translate(m.autoGenerated ? "suggested" : "saved by you")}
        {" · "}{translate("used {n}×", { n: m.useCount })}
        {m.lastUsedAt ? ` · ${translate("last {date}", { date: dateTime(m.lastUsedAt) })}` : ""}
      </p>
      <div className="row gap-sm">
        <button type="button" className="btn-link" onClick={() => setEditing({ ...m })}>{translate("Edit")}</button>
        <button type="button" className="btn-link" onClick={() => void run(() => api.setMemoryFlags(m.id, { pinned: !m.userPinned }))}>
          {translate(m.userPinned ? "Unpin" : "Pin")}
        </button>
        <button type="button" className="btn-link" onClick={() => void run(() => api.setMemoryFlags(m.id, { eligible: !m.eligibleForAiContext }))}>
          {translate(m.eligibleForAiContext ? "Hide from agent" : "Share with agent")}
        </button>
        <button type="button" className="btn-link" onClick={() => void run(() => api.setMemoryFlags(m.id, { archived: !m.archived }))}>
          {translate(m.archived ? "Unarchive" : "Archive")}
        </button>
        <button type="button" className="btn-link text-error" onClick={() => void deleteMemory(m)}>{translate("Delete")}</button>
      </div>
    </li>
  );

  return (
    <div className="view notebook-view">
      <aside className="notebook-side">
        <input
          className="input" type="search" placeholder={translate("Search notes and memory…")} value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="row gap-sm" role="tablist">
          <button type="button" role="tab" aria-selected={tab === "notes"} className={`chip${tab === "notes" ? " selected" : ""}`} onClick={() => setTab("notes")}>
            {translate("Notes ({n})", { n: notes.filter((n) => !n.archived).length })}
          </button>
          <button type="button" role="tab" aria-selected={tab === "memory"} className={`chip${tab === "memory" ? " selected" : ""}`} onClick={() => setTab("memory")}>
            {translate("Memory ({n})", { n: memories.filter((m) => !m.archived).length })}
          </button>
        </div>
        {tab === "notes" ? (
          <ul className="notebook-filters">
            {([["all", "All Notes"], ["pinned", "Pinned"], ...NOTEBOOK_SECTIONS] as [SectionFilter, string][]).map(([v, label]) => (
              <li key={v}>
                <button type="button" className={`btn-link${filter === v ? " selected" : ""}`} aria-pressed={filter === v} onClick={() => setFilter(v)}>
                  {translate(label)}
                </button>
              </li>
            ))}
          </ul>
        ) : null}
        <label className="row gap-sm">
          <input type="checkbox" checked={showArchived} onChange={(e) => setShowArchived(e.target.checked)} />
          <span>{translate("Show archived")}</span>
        </label>
      </aside>

      <main className="notebook-main">
        <ErrorBanner message={error} onDismiss={() => setError(null)} />
        {tab === "notes" ? (
          <div className="notebook-notes">
            <section className="notebook-list">
              <div className="row gap-sm">
                <h3>{filterName}</h3>
                <button type="button" className="btn" onClick={newNote}>{translate("New note")}</button>
              </div>
              {shownNotes.length === 0 ? (
                <EmptyState title={translate("No notes yet.")}>
                  {translate("Write ideas, decisions and lessons here. Notes stay notes unless you convert one into memory.")}
                </EmptyState>
              ) : (
                <ul>
                  {shownNotes.map((n) => (
                    <li key={n.id}>
                      <button
                        type="button" className={`notebook-item${selected === n.id ? " selected" : ""}${n.archived ? " archived" : ""}`}
                        onClick={() => openForm(inputOf(n), n.id)}
                      >
                        <span className="row gap-sm">
                          {n.pinned ? <span title={translate("Pinned")}>📌</span> : null}
                          <strong>{n.title}</strong>
                          {n.links.memoryId ? <Badge tone="success">{translate("in memory")}</Badge> : null}
                        </span>
                        <span className="muted small">
                          {translate(sectionLabel(n.section))}{" · "}{dateTime(n.updatedAt)}
                          {n.tags.length ? ` · ${n.tags.map((t) => `#${t}`).join(" ")}` : ""}
                        </span>
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </section>
            <section className="notebook-editor">
              {form ? (
                <div className="card">
                  <label className="field">
                    <span className="field-label">{translate("Title")}</span>
                    <input className="input" maxLength={120} autoFocus value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} />
                  </label>
                  <label className="field">
                    <span className="field-label">{translate("Section")}</span>
                    <select className="input" value={form.section} onChange={(e) => setForm({ ...form, section: e.target.value as NoteInput["section"] })}>
                      {NOTEBOOK_SECTIONS.map(([v, label]) => <option key={v} value={v}>{translate(label)}</option>)}
                    </select>
                  </label>
                  <label className="field">
                    <span className="field-label">{translate("Note")}</span>
                    <textarea className="input" rows={12} maxLength={20000} value={form.body} onChange={(e) => setForm({ ...form, body: e.target.value })} />
                  </label>
                  <label className="field">
                    <span className="field-label">{translate("Tags (comma separated)")}</span>
                    <input
                      className="input" value={tagText}
                      onChange={(e) => {
                        setTagText(e.target.value);
                        setForm({ ...form, tags: splitTags(e.target.value) });
                      }}
                    />
                  </label>
                  <label className="field">
                    <span className="field-label">{translate("Studio script path (optional link)")}</span>
                    <input
                      className="input" placeholder="ReplicatedStorage.Modules.Combat" value={form.links.studioPath ?? ""}
                      onChange={(e) => setForm({ ...form, links: { ...form.links, studioPath: e.target.value || null } })}
                    />
                  </label>
                  <div className="dialog-actions">
                    {openNote ? (
                      <>
                        <button type="button" className="btn" onClick={() => void run(() => api.setNoteFlags(openNote.id, { pinned: !openNote.pinned }))}>
                          {translate(openNote.pinned ? "Unpin" : "Pin")}
                        </button>
                        <button type="button" className="btn" onClick={() => void run(() => api.setNoteFlags(openNote.id, { archived: !openNote.archived }))}>
                          {translate(openNote.archived ? "Unarchive" : "Archive")}
                        </button>
                        <button type="button" className="btn" title={translate("Convert this note into a memory the agent can use")} onClick={() => rememberNote(openNote)}>
                          {translate("Remember")}
                        </button>
                        <button type="button" className="btn btn-danger" onClick={() => void deleteNote(openNote)}>{translate("Delete")}</button>
                      </>
                    ) : null}
                    <button type="button" className="btn" onClick={() => setForm(null)}>{translate("Close")}</button>
                    <button type="button" className="btn btn-primary" disabled={!form.title.trim()} onClick={() => void saveNote()}>
                      {translate("Save note")}
                    </button>
                  </div>
                </div>
              ) : (
                <EmptyState title={translate("Notebook")}>
                  {translate("Select a note or create one. Notes are private to this computer.")}
                </EmptyState>
              )}
            </section>
          </div>
        ) : (
          <div className="notebook-memory">
            <div className="row gap-sm wrap notebook-memory-tools">
              <h3>{translate("Project memory")}</h3>
              <select className="input" aria-label={translate("Category")} value={category} onChange={(e) => setCategory(e.target.value as "all" | MemoryCategory)}>
                <option value="all">{translate("All categories")}</option>
                {MEMORY_CATEGORIES.map(([v, label]) => <option key={v} value={v}>{translate(label)}</option>)}
              </select>
              <button
                type="button" className="btn btn-primary"
                onClick={() => setRemember({ title: "", summary: "", category: "decision", scope: "project", tags: [], sourceReference: null })}
              >
                {translate("Remember…")}
              </button>
              <button type="button" className="btn" onClick={() => void exportJson()}>{translate("Export JSON")}</button>
              <button type="button" className="btn" onClick={() => void clearProject()}>{translate("Clear project memory")}</button>
            </div>
            {settings && settings.memory?.projectMemory === false ? (
              <div className="banner banner-warning" role="status">
                {translate("Project Memory is off (Settings → AI → Advanced options). Nothing is retrieved for tasks.")}
              </div>
            ) : null}
            {shownMemories.project.length === 0 ? (
              <EmptyState title={translate("Project Memory is enabled.")}>
                {translate("Important decisions, lessons and patterns can be saved here — from a task, a ChangeSet or a note. Only the few memories relevant to a task are sent to the provider.")}
              </EmptyState>
            ) : (
              <ul className="notebook-memories">{shownMemories.project.map(memoryItem)}</ul>
            )}
            <div className="row gap-sm wrap notebook-memory-tools">
              <h3>{translate("Across my projects")}</h3>
              {crossProject ? <Badge tone="success">{translate("ON")}</Badge> : <Badge>{translate("OFF")}</Badge>}
              {shownMemories.user.length ? (
                <button type="button" className="btn" onClick={() => void clearUser()}>{translate("Clear user memory")}</button>
              ) : null}
            </div>
            {shownMemories.user.length === 0 ? (
              <p className="muted">
                {crossProject
                  ? translate("No cross-project memory yet. Use “Remember across my projects” to reuse knowledge in other projects.")
                  : translate("Cross-Project Memory is off: nothing from other projects is used here, and nothing from this project is shared with them.")}
              </p>
            ) : (
              <ul className="notebook-memories">{shownMemories.user.map(memoryItem)}</ul>
            )}
            <p className="muted small">
              {translate("Project: {name}. Memory is stored locally only; nothing is uploaded to Quorvane.", { name: project.name })}
            </p>
          </div>
        )}
      </main>

      {remember ? (
        <RememberDialog projectId={project.id} settings={settings} initial={remember} onSaved={(m) => void remembered(m)} onClose={() => setRemember(null)} />
      ) : null}
      {editing ? (
        <MemoryEditor memory={editing} onClose={() => setEditing(null)} onSaved={() => { setEditing(null); void load(); }} onError={setError} />
      ) : null}
    </div>
  );
}

function MemoryEditor({ memory, onClose, onSaved, onError }: {
  memory: MemoryEntry; onClose: () => void; onSaved: () => void; onError: (e: string) => void;
}) {
  const [m, setM] = useState(memory);
  const [tags, setTags] = useState(memory.tags.join(", "));
  const save = async () => {
    const input: MemoryInput = {
      scope: m.scope, projectId: m.projectId, category: m.category, title: m.title, summary: m.summary, details: m.details,
      tags: m.tags, sourceType: m.sourceType, sourceReference: m.sourceReference, userPinned: m.userPinned,
      eligibleForAiContext: m.eligibleForAiContext, reusable: m.reusable,
    };
    try {
      await api.updateMemory(m.id, input);
      onSaved();
    } catch (e) {
      onError(errorText(e));
      onClose();
    }
  };
  const heading = translate("Edit memory");
  return createPortal(
    <Dialog label={heading} onEscape={onClose} onBackdrop={onClose}>
      <h2>{heading}</h2>
      <label className="field">
        <span className="field-label">{translate("Title")}</span>
        <input className="input" maxLength={120} value={m.title} onChange={(e) => setM({ ...m, title: e.target.value })} />
      </label>
      <label className="field">
        <span className="field-label">{translate("Summary")}</span>
        <textarea className="input" rows={4} maxLength={600} value={m.summary} onChange={(e) => setM({ ...m, summary: e.target.value })} />
      </label>
      <label className="field">
        <span className="field-label">{translate("Details (optional, bounded)")}</span>
        <textarea className="input" rows={4} maxLength={4000} value={m.details ?? ""} onChange={(e) => setM({ ...m, details: e.target.value || null })} />
      </label>
      <label className="field">
        <span className="field-label">{translate("Category")}</span>
        <select className="input" value={m.category} onChange={(e) => setM({ ...m, category: e.target.value as MemoryCategory })}>
          {MEMORY_CATEGORIES.map(([v, label]) => <option key={v} value={v}>{translate(label)}</option>)}
        </select>
      </label>
      <label className="field">
        <span className="field-label">{translate("Tags")}</span>
        <input className="input" value={tags} onChange={(e) => { setTags(e.target.value); setM({ ...m, tags: splitTags(e.target.value) }); }} />
      </label>
      <label className="row gap-sm">
        <input type="checkbox" checked={m.eligibleForAiContext} onChange={(e) => setM({ ...m, eligibleForAiContext: e.target.checked })} />
        <span>{translate("Share with the agent when relevant")}</span>
      </label>
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={onClose}>{translate("Cancel")}</button>
        <button type="button" className="btn btn-primary" disabled={!m.title.trim() || !m.summary.trim()} onClick={() => void save()}>
          {translate("Save")}
        </button>
      </div>
    </Dialog>,
    document.body,
  );
}
