// The project's file list for the explorer and the file tab, and the files
// pinned for the agent's context (kept to files that still exist).
import { useCallback, useState, type RefObject } from "react";
import { translate } from "../../i18n";
import { api } from "../../lib/api";
import { errorText } from "../../lib/command";
import { backgroundLevel, type Log } from "../activity";
import type { FileEntry } from "../files";
import { cutNotice } from "../ProjectExplorer";

export function useProjectFiles(projectId: string, log: Log, live: RefObject<boolean>) {
  const [files, setFiles] = useState<FileEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [version, setVersion] = useState(0);
  const [pinned, setPinned] = useState<string[]>([]);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const list: FileEntry[] = (await api.listProjectFiles(projectId)) ?? [];
      if (!live.current) return;
      setFiles(list);
      const notice = cutNotice(list.length);
      if (notice) log("warn", notice);
      setVersion((v) => v + 1);
      const known = new Set(list.map((f) => f.path));
      setPinned((p) => p.filter((x) => known.has(x)));
    } catch (e) {
      if (live.current) log(backgroundLevel(e), translate("Could not list files: {error}", { error: errorText(e) }));
    } finally {
      if (live.current) setLoading(false);
    }
  }, [projectId, log, live]);

  const togglePin = useCallback(
    (path: string) => setPinned((l) => (l.includes(path) ? l.filter((p) => p !== path) : [...l, path])),
    [],
  );
  const unpin = useCallback((path: string) => setPinned((l) => l.filter((p) => p !== path)), []);

  return { files, loading, version, pinned, reload, togglePin, unpin };
}
