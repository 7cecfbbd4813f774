// The Review tab of a project: every change set with its diff, and the
// decisions on them — apply, reject, undo, rollback, clearing the history.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Badge, EmptyState, Icon } from "../components";
import { isOne, translate } from "../i18n";
import { confirmDialog } from "../ipc/plugins";
import { api } from "../lib/api";
import { changesetSummary, dateTime } from "../lib/format";
import { ChangeSetCard } from "./ChangeSetCard";
import { reviewCommands } from "./commands";
import {
  activeSnapshotCount, appliedElsewhere, initialExpanded, mergeChangeSet, reviewActions, sectionText, statusLabel,
  statusTone, undoableHere,
} from "./logic";
import type { Project } from "../lib/records";
import type { ChangeSet, FeatureHistoryEntry, ReviewLog, Snapshot } from "./types";
import "./review.css";

export interface ReviewViewProps {
  project: { id: string; rootPath?: string };
  /** The change set to show expanded (from the chat, say); else the first proposal. */
  changesetId?: string | null;
  onLog?: ReviewLog;
  /** The project's files changed on disk (apply, undo, rollback). */
  onFilesChanged?: () => void;
  /** Every new change-set list, for the tab's alert mark (see `pendingProposal`). */
  onChangeSets?: (list: ChangeSet[]) => void;
  /** The history was cleared: the chat's runs are gone. */
  onHistoryCleared?: () => void;
  /** An agent team's change set was applied. */
  onTeamApplied?: (changesetId: string) => void;
  /** Memory suggestions after an apply, for the chat. */
  onMemorySuggestions?: (changeset: ChangeSet, suggestions: unknown[]) => void;
  /** Opens the project at another folder: the way to the folder a change was applied in. */
  onOpenFolder?: (folder: string) => Promise<void>;
}

export function ReviewView(props: ReviewViewProps) {
  const { project, changesetId } = props;
  const [changesets, setChangesets] = useState<ChangeSet[]>([]);
  const [snapshots, setSnapshots] = useState<Snapshot[]>([]);
  const [expanded, setExpanded] = useState<string | null>(null);
  // None until the first answer: drawn above the list, it would push a card brought into view before it.
  const [features, setFeatures] = useState<FeatureHistoryEntry[] | null>(null);
  const shown = useRef(false);
  // The change set asked for opens with the first list that holds it, which
  // need not be the first list to arrive; the user's own choice of row ends
  // the ask. Its decision is then brought into the window.
  const asked = useRef<string | null>(changesetId ?? null);
  const [reveal, setReveal] = useState<string | null>(null);
  // Callbacks change with every render of the parent; the actions read the latest.
  const latest = useRef(props);
  latest.current = props;

  const actions = useMemo(
    () =>
      reviewActions({
        projectId: project.id,
        commands: reviewCommands,
        confirm: confirmDialog,
        log: (level, message) => latest.current.onLog?.(level, message),
        setLists: (list, snaps) => {
          setChangesets(list);
          setSnapshots(snaps);
          const want = asked.current;
          if (want && list.some((c) => c.id === want)) {
            asked.current = null;
            shown.current = true;
            setExpanded(want);
            setReveal(want);
          } else if (!shown.current) {
            shown.current = true;
            setExpanded(initialExpanded(list));
          }
        },
        merge: (many) => setChangesets((list) => many.reduce(mergeChangeSet, list)),
        filesChanged: () => latest.current.onFilesChanged?.(),
        historyCleared: () => latest.current.onHistoryCleared?.(),
        teamApplied: (id) => latest.current.onTeamApplied?.(id),
        memorySuggestions: (cs, s) => latest.current.onMemorySuggestions?.(cs, s),
      }),
    [project.id],
  );

  useEffect(() => {
    shown.current = false;
    void actions.reload();
  }, [actions]);

  // A change set asked for later (a new proposal from the chat) is fetched and opened.
  const firstAsk = useRef(true);
  useEffect(() => {
    asked.current = changesetId ?? null;
    if (firstAsk.current) {
      firstAsk.current = false;
      return;
    }
    if (changesetId) void actions.reload();
  }, [changesetId, actions]);

  useEffect(() => {
    props.onChangeSets?.(changesets);
    let live = true;
    api.featureHistory(project.id).then(
      (list: FeatureHistoryEntry[]) => live && setFeatures(Array.isArray(list) ? list : []),
      () => live && setFeatures([]),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [changesets, project.id]);

  const undoable = undoableHere(changesets, project.rootPath);
  // The projects registered where a change shown was applied, when that is another folder.
  const elsewhere = useMemo(() => [...new Set(changesets.flatMap((cs) => appliedElsewhere(cs, project.rootPath) ?? []))].sort().join("\n"),
    [changesets, project.rootPath]);
  const [atFolder, setAtFolder] = useState<Map<string, Project>>(new Map());
  const canOpen = props.onOpenFolder !== undefined;
  useEffect(() => {
    if (!elsewhere || !canOpen) return;
    let live = true;
    const folders = elsewhere.split("\n");
    api.listRecentProjects().then((list: Project[]) => {
      if (!live) return;
      const found = (list ?? []).filter((p) => p.id !== project.id && p.available !== false && folders.includes(p.rootPath));
      setAtFolder(new Map(found.map((p) => [p.rootPath, p])));
    }, () => live && setAtFolder(new Map()));
    return () => {
      live = false;
    };
  }, [elsewhere, canOpen, project.id]);
  const toggle = useCallback((id: string) => {
    asked.current = null;
    setReveal(null);
    setExpanded((e) => (e === id ? null : id));
  }, []);

  return (
    <section className="review-view" aria-label={translate("Review")}>
      <header className="review-head">
        <div>
          <h2>{translate("ChangeSets & snapshots")}</h2>
          <div className="muted small">
            {translate(isOne(changesets.length) ? "{n} ChangeSet" : "{n} ChangeSet(s)", { n: changesets.length })}
            {" · "}
            {translate(isOne(activeSnapshotCount(snapshots)) ? "{n} active snapshot" : "{n} active snapshot(s)", { n: activeSnapshotCount(snapshots) })}
          </div>
        </div>
        <button type="button" className="btn" disabled={changesets.length === 0} onClick={() => void actions.clear()}>
          {translate("Clear history")}
        </button>
      </header>

      {features && features.length > 0 ? <Features entries={features} /> : null}

      {changesets.length === 0 ? (
        <EmptyState title={translate("No ChangeSets yet")}>
          {translate("Proposals from the agent appear here, whether applied or not.")}
        </EmptyState>
      ) : (
        <ul className="review-list">
          {changesets.map((cs) => (
            <li key={cs.id} className={`review-row${expanded === cs.id ? " open" : ""}`}>
              {/* The row's toggle and its rollback sit side by side: no button holds another. */}
              <div className="review-row-head">
                <button type="button" className="review-row-toggle" aria-expanded={expanded === cs.id} onClick={() => toggle(cs.id)}>
                  <Icon as={expanded === cs.id ? "chevron-down" : "chevron-right"} />
                  <Badge tone={statusTone(cs.status)}>{statusLabel(cs.status)}</Badge>
                  {cs.studioChanges.length > 0 ? <Badge tone="accent">{translate("Roblox Studio")}</Badge> : null}
                  {cs.uiChanges.length > 0 ? <Badge tone="accent">{translate("Roblox GUI")}</Badge> : null}
                  <span className="review-summary" title={changesetSummary(cs.summary ?? "")}>
                    {changesetSummary(cs.summary ?? "")}
                  </span>
                  <span className="muted small">{dateTime(cs.createdAt)}</span>
                </button>
                {cs.status === "applied" && cs.snapshotId && !appliedElsewhere(cs, project.rootPath) ? (
                  <button
                    type="button"
                    className="btn btn-ghost small"
                    title={translate("Restore the files as they were before this change (also undoes later changes)")}
                    onClick={() => void actions.rollback(cs.snapshotId!)}
                  >
                    <Icon as="rotate-ccw-clock" />
                    <span>{translate("Rollback to before")}</span>
                  </button>
                ) : null}
              </div>
              {expanded === cs.id ? (
                <ChangeSetCard
                  changeset={cs}
                  canUndo={undoable?.id === cs.id}
                  projectFolder={project.rootPath}
                  openFolder={(() => {
                    const there = appliedElsewhere(cs, project.rootPath);
                    if (!there || !canOpen) return undefined;
                    return { project: atFolder.get(there)?.name ?? null, open: () => latest.current.onOpenFolder!(there) };
                  })()}
                  reveal={reveal === cs.id && features !== null}
                  onApply={(confirmDeletions) => actions.apply(cs, confirmDeletions)}
                  onReject={() => actions.reject(cs)}
                  onUndo={() => actions.undo()}
                  onApplyStudio={() => actions.applyStudio(cs)}
                  onUndoStudio={() => actions.undoStudio(cs)}
                  onApplyGui={() => actions.applyGui(cs)}
                  onUndoGui={() => actions.undoGui(cs)}
                />
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Features({ entries }: { entries: FeatureHistoryEntry[] }) {
  return (
    <div className="review-features">
      <h3>{translate("Features")}</h3>
      <ul>
        {entries.map((f) => {
          const memories = f.memoriesCreated ?? [];
          const blueprint = f.blueprintUpdated ?? [];
          const parts = [
            f.providerId,
            f.model,
            f.scriptsModified === 1
              ? translate("{n} script", { n: f.scriptsModified })
              : translate("{n} scripts", { n: f.scriptsModified }),
            `${translate("ChangeSet")} ${f.changesetId.slice(0, 8)}`,
            f.undoAvailable ? translate("Undo available") : translate("Undo unavailable"),
            `${translate("Memories created:")} ${memories.length}${
              memories.length ? ` (${memories.map((m) => m.title).join(", ")})` : ""
            }`,
            `${translate("Blueprint updated:")} ${
              blueprint.length ? blueprint.map((b) => `${sectionText(b.section)} → ${b.key}`).join(", ") : translate("no")
            }`,
          ];
          return (
            <li key={f.changesetId}>
              <div className="row gap-sm">
                <strong>{f.title}</strong>
                {f.taskClass !== null && f.taskClass !== undefined ? (
                  <Badge>{translate("Class {n}", { n: f.taskClass })}</Badge>
                ) : null}
                <Badge tone={f.status === "applied" ? "success" : "neutral"}>{statusLabel(f.status)}</Badge>
                <span className="muted small">{dateTime(f.createdAt)}</span>
              </div>
              <div className="muted small">{parts.join(" · ")}</div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
