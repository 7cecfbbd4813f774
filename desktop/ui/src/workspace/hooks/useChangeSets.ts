// The project's change-set list: it marks the Review tab and enables undo.
// The Review view hands its own lists back while it is shown, and a decision
// taken anywhere reaches the chat turn that proposed the change set.
import { useCallback, useMemo, useRef, useState, type RefObject } from "react";
import type { ChangeSet as ChatChangeSet, ChatController } from "../../agent";
import { translate } from "../../i18n";
import { confirmDialog } from "../../ipc/plugins";
import { api } from "../../lib/api";
import { errorText } from "../../lib/command";
import { mergeChangeSet, reviewActions, reviewCommands, type ChangeSet, type LogLevel as ReviewLevel } from "../../review";
import { backgroundLevel, type Log } from "../activity";

export function useChangeSets(input: {
  projectId: string;
  chat: ChatController;
  log: Log;
  live: RefObject<boolean>;
  reloadFiles: () => Promise<void>;
  /** A change set of the AI team was applied. */
  teamApplied?: (changesetId: string) => void;
  /** A GUI change set was written: the UI design session is read again. */
  uiDesignChanged?: () => void;
  /** Change sets now undone: the suggestions they brought elsewhere (the team's) go. */
  undone?: (changesetIds: string[]) => void;
}) {
  const { projectId, chat, log, live, reloadFiles } = input;
  const teamApplied = useRef(input.teamApplied);
  teamApplied.current = input.teamApplied;
  const uiDesignChanged = useRef(input.uiDesignChanged);
  uiDesignChanged.current = input.uiDesignChanged;
  const undoneRef = useRef(input.undone);
  undoneRef.current = input.undone;
  const [changesets, setChangesets] = useState<ChangeSet[]>([]);

  // An undone change is no pattern to remember: what it suggested and was not saved goes with it.
  const withdraw = useCallback((list: readonly ChangeSet[]) => {
    const undone = list.filter((cs) => cs.status === "reverted").map((cs) => cs.id);
    if (undone.length === 0) return;
    chat.withdrawSuggestions(undone);
    undoneRef.current?.(undone);
  }, [chat]);

  const reload = useCallback(async () => {
    try {
      const c = await api.listChangesets(projectId);
      if (live.current) setChangesets(c ?? []);
    } catch (e) {
      if (live.current) log(backgroundLevel(e), translate("Could not load history: {error}", { error: errorText(e) }));
    }
  }, [projectId, log, live]);

  /** A change set the chat proposed or changed. */
  const mergeFromChat = (cs: ChatChangeSet) => setChangesets((l) => mergeChangeSet(l, cs as unknown as ChangeSet));

  const seen = useCallback((list: ChangeSet[]) => {
    setChangesets(list);
    const held = new Map(chat.snapshot().turns.flatMap((t) => (t.changeset ? [[t.changeset.id, t.changeset.status] as const] : [])));
    for (const cs of list) if (held.has(cs.id) && held.get(cs.id) !== cs.status) chat.mergeChangeset(cs as unknown as ChatChangeSet);
    withdraw(list);
  }, [chat, withdraw]);

  const reviewLog = useCallback((level: ReviewLevel, message: string) =>
    log(level === "success" ? "info" : level === "warning" ? "warn" : level, message), [log]);

  // Decisions taken from the workspace itself (the palette's undo) go through the Review's actions.
  const review = useMemo(() => reviewActions({
    projectId, commands: reviewCommands, confirm: confirmDialog, log: reviewLog,
    setLists: (list) => live.current && seen(list),
    merge: (many) => {
      setChangesets((list) => many.reduce(mergeChangeSet, list));
      for (const cs of many) chat.mergeChangeset(cs as unknown as ChatChangeSet);
      withdraw(many);
    },
    filesChanged: () => void reloadFiles(),
    teamApplied: (id) => teamApplied.current?.(id),
    uiDesignChanged: () => uiDesignChanged.current?.(),
  }), [projectId, reviewLog, chat, reloadFiles, seen, live, withdraw]);

  return { changesets, reload, mergeFromChat, seen, reviewLog, review };
}
