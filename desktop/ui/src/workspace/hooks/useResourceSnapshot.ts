// The machine's resource snapshot, polled while the page shows: every 3 s
// while something runs, every 10 s otherwise.
import { useEffect, useState, type RefObject } from "react";
import { api } from "../../lib/api";
import { pollWhileVisible } from "../../lib/format";

export function useResourceSnapshot(busy: boolean, live: RefObject<boolean>): unknown {
  const [resources, setResources] = useState<unknown>(null);
  useEffect(() => {
    const read = () => api.getResourceSnapshot().then((s) => live.current && setResources(s), () => {});
    read();
    return pollWhileVisible(read, busy ? 3000 : 10000);
  }, [busy, live]);
  return resources;
}
