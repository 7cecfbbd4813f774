// One change set with its diff, its problems and its decision: the card of
// an expanded Review row, and the card the agent chat shows under a run.
import { useEffect, useRef, useState } from "react";
import { Badge, ErrorBanner, Icon, Spinner } from "../components";
import { translate } from "../i18n";
import { api } from "../lib/api";
import { saidFromBackend } from "../lib/backendSaid";
import { errorText } from "../lib/command";
import { dateTime } from "../lib/format";
import {
  appliedElsewhere, deletionConsentText, deletionCount, diffTotals, errorsOnTouchedPaths, isFileChangeSet, kindLabel,
  problemMark, statusLabel, statusTone,
} from "./logic";
import type { ChangeSet, FileDiff } from "./types";

const MINUS = "−";

export function ChangeSetCard({
  changeset, canUndo, reveal = false, projectFolder, openFolder, onApply, onReject, onUndo, onApplyStudio, onUndoStudio,
  onApplyGui, onUndoGui,
}: {
  changeset: ChangeSet;
  /** The project's folder now: a change applied in another folder says which, where alone it is undone. */
  projectFolder?: string;
  /** The way to that other folder: the project registered there, if any, and its opening (rejects with the failure). */
  openFolder?: { project: string | null; open: () => Promise<void> };
  /** True only for the newest applied file change set. */
  canUndo: boolean;
  /** The card was asked for: once its diff is drawn, its decision is brought into the window. */
  reveal?: boolean;
  /** Rejects with the failure, which the card shows. */
  onApply: (confirmDeletions: boolean) => Promise<void>;
  onReject: () => Promise<void>;
  onUndo: () => Promise<void>;
  /** A Studio change set's write and its undo through the bridge; each rejects with the refusal. */
  onApplyStudio?: () => Promise<void>;
  onUndoStudio?: () => Promise<void>;
  /** The same for a change set of GUI changes (the UI design studio's). */
  onApplyGui?: () => Promise<void>;
  onUndoGui?: () => Promise<void>;
}) {
  const [diffs, setDiffs] = useState<FileDiff[] | null>(null);
  const [selected, setSelected] = useState(0);
  const [consent, setConsent] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setDiffs(null);
    setSelected(0);
    api.getChangesetDiff(changeset.id).then(
      (d: FileDiff[]) => live && setDiffs(d ?? []),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [changeset.id]);

  // While a decision runs its buttons are aria-disabled, not disabled, so the
  // focus stays where the user acted until the step ends.
  const run = async (action: () => Promise<void>, showFailure: boolean) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      if (showFailure) setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const card = useRef<HTMLDivElement>(null);
  const decision = useRef<HTMLDivElement>(null);
  const drawn = diffs !== null || error !== null;
  useEffect(() => {
    if (reveal && drawn) (decision.current ?? card.current)?.scrollIntoView?.({ block: "nearest" });
  }, [reveal, drawn]);

  const totals = diffTotals(diffs ?? []);
  const deletes = deletionCount(changeset);
  const file = diffs?.[selected] ?? null;
  // Studio script changes and GUI changes are both written through the plugin, each by its own command.
  const scripts = changeset.studioChanges.length > 0;
  const gui = (changeset.uiChanges?.length ?? 0) > 0;
  const studio = scripts || gui;
  const applyInStudio = scripts ? onApplyStudio : gui ? onApplyGui : undefined;
  const undoInStudio = scripts ? onUndoStudio : gui ? onUndoGui : undefined;
  const meta = [changeset.agent.name, changeset.model, dateTime(changeset.createdAt)].filter(Boolean).join(" · ");
  const elsewhere = appliedElsewhere(changeset, projectFolder);

  return (
    <div className="card changeset-card" ref={card}>
      <div className="changeset-head">
        <div className="row gap-sm">
          <strong>{translate("ChangeSet")}</strong>
          <Badge tone={statusTone(changeset.status)}>{statusLabel(changeset.status)}</Badge>
          <span className="mono small diff-add">+{totals.additions}</span>
          <span className="mono small diff-remove">
            {MINUS}
            {totals.deletions}
          </span>
        </div>
        {canUndo ? (
          <button type="button" className="btn" aria-disabled={busy || undefined} onClick={() => run(onUndo, false)}>
            <Icon as="undo-2" />
            <span>{translate("Undo")}</span>
          </button>
        ) : studio && changeset.status === "applied" && undoInStudio ? (
          <button type="button" className="btn" aria-disabled={busy || undefined} onClick={() => run(undoInStudio, true)}>
            {busy ? <Spinner /> : <Icon as="undo-2" />}
            <span>{translate("Undo in Studio")}</span>
          </button>
        ) : null}
      </div>
      <div className="muted small">{meta}</div>
      {elsewhere ? (
        <div className="banner banner-warning small row gap-sm">
          <span>{translate("Applied in {folder}. Open that folder to undo it there.", { folder: elsewhere })}</span>
          {openFolder ? (
            <button type="button" className="btn btn-small" aria-disabled={busy || undefined} onClick={() => run(openFolder.open, true)}>
              {openFolder.project ? translate("Open {name}", { name: openFolder.project }) : translate("Open that folder")}
            </button>
          ) : null}
        </div>
      ) : null}

      <ErrorBanner message={error} onDismiss={() => setError(null)} />

      {diffs && diffs.length > 0 ? (
        <div className="changeset-files" role="tablist">
          {diffs.map((d, i) => (
            <button
              key={`${i}:${d.path}`}
              type="button"
              role="tab"
              aria-selected={i === selected}
              className={`changeset-file${i === selected ? " selected" : ""}`}
              onClick={() => setSelected(i)}
            >
              <Badge tone={d.kind}>{kindLabel(d.kind)}</Badge>
              <span className="mono small changeset-path">{d.path}</span>
              <span className="mono small diff-add">+{d.additions}</span>
              <span className="mono small diff-remove">
                {MINUS}
                {d.deletions}
              </span>
            </button>
          ))}
        </div>
      ) : diffs === null && !error ? (
        <Spinner />
      ) : null}

      {file ? <FileDiffView diff={file} /> : null}

      {changeset.problems.length > 0 ? (
        <ul className="changeset-problems">
          {changeset.problems.map((p, i) => (
            <li key={i} className={`problem problem-${p.severity}`}>
              <span className="problem-mark" aria-hidden="true">
                {problemMark(p.severity)}
              </span>
              {p.path ? <span className="mono small">{p.path}</span> : null}
              <span>{saidFromBackend(p.message)}</span>
            </li>
          ))}
        </ul>
      ) : null}

      {changeset.status === "proposed" ? (
        <div className="changeset-actions" ref={decision}>
          {isFileChangeSet(changeset) && deletes > 0 ? (
            <label className="row gap-sm small">
              <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.target.checked)} />
              <span>{deletionConsentText(deletes)}</span>
            </label>
          ) : null}
          {errorsOnTouchedPaths(changeset) ? (
            <div className="tone-warning small">{translate("Review the errors above before applying.")}</div>
          ) : null}
          <div className="row gap-sm">
            <button type="button" className="btn btn-ghost" aria-disabled={busy || undefined} onClick={() => run(onReject, false)}>
              {translate("Reject")}
            </button>
            {isFileChangeSet(changeset) ? (
              <button
                type="button"
                className="btn btn-primary"
                disabled={deletes > 0 && !consent}
                aria-disabled={busy || undefined}
                onClick={() => run(() => onApply(consent), true)}
              >
                {busy ? <Spinner /> : <Icon as="check" />}
                <span>{translate("Approve & Apply")}</span>
              </button>
            ) : studio && applyInStudio ? (
              <button type="button" className="btn btn-primary" aria-disabled={busy || undefined} onClick={() => run(applyInStudio, true)}>
                {busy ? <Spinner /> : <Icon as="check" />}
                <span>{translate("Apply to Studio")}</span>
              </button>
            ) : null}
          </div>
        </div>
      ) : (
        <DecisionLine changeset={changeset} />
      )}
    </div>
  );
}

function DecisionLine({ changeset }: { changeset: ChangeSet }) {
  if (changeset.status === "applied") {
    // A Studio change set is written in Studio, with no snapshot of project files.
    return (
      <div className="small tone-success">
        {isFileChangeSet(changeset)
          ? translate("Applied {date}. A snapshot of the previous files was saved.", { date: dateTime(changeset.appliedAt) })
          : translate("Applied in Roblox Studio {date}.", { date: dateTime(changeset.appliedAt) })}
      </div>
    );
  }
  if (changeset.status === "reverted") {
    return <div className="small muted">{translate("Reverted {date}.", { date: dateTime(changeset.revertedAt) })}</div>;
  }
  if (changeset.status === "rejected") return <div className="small muted">{translate("Rejected. Nothing was written.")}</div>;
  return null;
}

function FileDiffView({ diff }: { diff: FileDiff }) {
  return (
    <div className="changeset-diff">
      {diff.reason ? <div className="small muted">{translate(diff.reason)}</div> : null}
      {diff.hunks.length === 0 ? (
        <div className="small muted">{translate("No textual difference (empty file).")}</div>
      ) : (
        <table className="diff-table mono small">
          <tbody>
            {diff.hunks.map((h, hi) => [
              <tr key={`h${hi}`} className="diff-hunk">
                <td colSpan={4}>{h.header}</td>
              </tr>,
              ...h.lines.map((l, li) => (
                <tr key={`${hi}:${li}`} className={`diff-line diff-${l.kind}`}>
                  <td className="diff-num">{l.oldLine ?? ""}</td>
                  <td className="diff-num">{l.newLine ?? ""}</td>
                  <td className="diff-sign">{l.kind === "add" ? "+" : l.kind === "remove" ? MINUS : " "}</td>
                  <td className="diff-text">{l.text}</td>
                </tr>
              )),
            ])}
          </tbody>
        </table>
      )}
    </div>
  );
}
