// Which engines the project's editors are in, polled while the page shows,
// with a toast when a target changes state (not on the first poll), and the
// changes of what Studio asks said in the live region.
import { useEffect, useRef, useState, type RefObject } from "react";
import { api } from "../../lib/api";
import { keepIfSame, pollWhileVisible } from "../../lib/format";
import type { ToastTone } from "../activity";
import type { Presence } from "../../lib/records";
import { announce } from "../../lib/announce";
import { localizePresence, presenceSaid, presenceToast } from "../presence";

export function useEnginePresence(
  projectId: string, toast: (title: string, body?: string, tone?: ToastTone) => void, live: RefObject<boolean>,
): Presence[] {
  const [presence, setPresence] = useState<Presence[]>([]);
  const seen = useRef<Map<string, Presence> | null>(null);
  useEffect(() => {
    const read = () =>
      api.enginePresence(projectId).then((list) => {
        if (!live.current || !Array.isArray(list)) return;
        const shown = list.map(localizePresence);
        const before = seen.current;
        if (before) {
          for (const p of shown) {
            const t = presenceToast(before.get(p.target), p);
            if (t) toast(t.title, t.body, t.tone);
            const line = presenceSaid(before.get(p.target), p);
            if (line) announce(line);
          }
        }
        seen.current = new Map(shown.map((p) => [p.target, p]));
        setPresence((before) => keepIfSame(before, shown));
      }, () => {});
    read();
    return pollWhileVisible(read, 2500);
  }, [projectId, toast, live]);
  return presence;
}
