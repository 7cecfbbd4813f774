import { useState } from "react";
import { Icon } from "../components";
import { api } from "../lib/api";
import { translate } from "../i18n";
import type { Project } from "../lib/records";

export interface RecoveryOffer {
  afterCrash: boolean;
  projectId?: string | null;
  drafts?: { projectId: string; text: string; savedAt?: string }[];
  interrupted?: { id: string; label: string; kind?: string; canRetry?: boolean }[];
  pendingChangesetIds?: string[];
  agentWindows?: { windowId: string; projectId: string; toolId: string; sessionId?: string | null }[];
}

export function recoveryHeadline(o: RecoveryOffer): string {
  const parts = [translate("Quorvane closed unexpectedly last time.")];
  if (o.agentWindows?.length) parts.push(translate("Your AI windows were reopened on their conversations."));
  if (o.drafts?.length) parts.push(translate("Your unsent prompt was kept."));
  if (o.pendingChangesetIds?.length) parts.push(translate("Changes are waiting for your review."));
  if (o.interrupted?.length) parts.push(translate("Some work was interrupted (below)."));
  if (parts.length === 1) parts.push(translate("Nothing was lost."));
  return parts.join(" ");
}

export const draftLine = (text: string) => [...(text.split("\n")[0] ?? "")].slice(0, 90).join("");

export function RecoveryBanner({
  offer, onOpen, onHide,
}: { offer: RecoveryOffer; onOpen: (p: Project) => void; onHide: () => void }) {
  const [busy, setBusy] = useState(false);
  const drafts = offer.drafts ?? [];
  const interrupted = offer.interrupted ?? [];

  const goBack = async () => {
    setBusy(true);
    try {
      const list: Project[] = await api.listRecentProjects();
      const p = list.find((x) => x.id === offer.projectId);
      if (p) onOpen(p);
    } catch {
      // nothing to go back to
    }
    onHide();
  };
  const discard = async () => {
    setBusy(true);
    await Promise.allSettled(drafts.map((d) => api.clearComposerDraft(d.projectId)));
    onHide();
  };

  return (
    <div className="recovery-banner" role="status">
      <Icon as="rotate-ccw-clock" size={18} className="recovery-icon" />
      <div className="recovery-text">
        <div>{recoveryHeadline(offer)}</div>
        {drafts.length ? (
          <ul className="small muted">
            {drafts.map((d, i) => (
              <li key={i}>{draftLine(d.text)}</li>
            ))}
          </ul>
        ) : null}
        {interrupted.length ? (
          <ul className="small muted">
            {interrupted.map((w) => (
              <li key={w.id}>
                {/* The backend's labels are a fixed set of English texts. */}
                {translate(w.label)}
                {w.canRetry ? translate(" — you can run it again") : translate(" — it has no result")}
              </li>
            ))}
          </ul>
        ) : null}
      </div>
      <div className="row gap">
        {offer.projectId ? (
          <button type="button" className="btn btn-primary" disabled={busy} onClick={goBack}>
            {translate("Go back to it")}
          </button>
        ) : null}
        {drafts.length ? (
          <button type="button" className="btn" disabled={busy} onClick={discard}>
            {translate("Discard drafts")}
          </button>
        ) : null}
        <button type="button" className="btn-icon" aria-label={translate("Dismiss")} title={translate("Dismiss")} onClick={onHide}>
          <Icon as="x" />
        </button>
      </div>
    </div>
  );
}
