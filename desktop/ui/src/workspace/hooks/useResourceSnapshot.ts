// The machine's resource snapshot, polled while the page shows: every 3 s
// while something runs, every 10 s otherwise.
import { useEffect, useState, type RefObject } from "react";
import { api } from "../../lib/api";
import { keepIfSame, pollWhileVisible } from "../../lib/format";
import type { ResourceSnapshot } from "../../lib/records";

export function useResourceSnapshot(busy: boolean, live: RefObject<boolean>): ResourceSnapshot | null {
  const [resources, setResources] = useState<ResourceSnapshot | null>(null);
  useEffect(() => {
    const read = () => api.getResourceSnapshot().then((s) => live.current && setResources((before) => keepIfSame(before, s)), () => {});
    read();
    return pollWhileVisible(read, busy ? 3000 : 10000);
  }, [busy, live]);
  return resources;
}
