// The proposals waiting for the user in the open project, one queue per
// workshop: the pending list when the workspace opens, then each proposal
// event of that project; the head is shown, the rest wait, and all of them wait
// while the settings dialog is open.
import { useCallback, useEffect, useState } from "react";
import { listen } from "../lib/command";
import { useSettingsShown } from "../settings/shown";

export interface ProposalJob {
  id: string;
  projectId: string;
}

/** The queue after an event's job: an older copy leaves, the new one goes last. */
export function queueWith<J extends ProposalJob>(queue: J[], job: J): J[] {
  return [...queue.filter((j) => j.id !== job.id), job];
}

export function useProposalQueue<J extends ProposalJob>(
  projectId: string,
  pending: (projectId: string) => Promise<J[]>,
  event: string,
) {
  const [queue, setQueue] = useState<J[]>([]);
  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    setQueue([]);
    pending(projectId)
      // Events heard before the list arrived keep their later place.
      .then((jobs) => !gone && Array.isArray(jobs) && setQueue((q) => q.reduce((acc, j) => queueWith(acc, j), jobs)))
      .catch(() => {});
    void listen<J>(event, (e) => {
      const job = e.payload;
      if (job && job.projectId === projectId) setQueue((q) => queueWith(q, job));
    })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [projectId, pending, event]);
  const answered = useCallback((id: string) => setQueue((q) => q.filter((j) => j.id !== id)), []);
  // Held, not dropped: a half-written change request stays when Settings opens over it.
  const held = useSettingsShown();
  return { head: queue[0] ?? null, waiting: Math.max(queue.length - 1, 0), answered, held };
}
