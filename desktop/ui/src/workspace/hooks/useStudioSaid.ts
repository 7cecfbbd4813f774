// What the Studio drawer comes to show, said once in the page's live region
// whether the drawer is open or not: code sync's end, once for each Studio
// session, and each pairing code Studio sent that does not match.
import { useEffect, useRef } from "react";
import { translate } from "../../i18n";
import { announce } from "../../lib/announce";
import type { BridgeStatus } from "../../lib/records";
import type { ChecklistStep } from "../checklist";

export const CODE_REFUSED = "Roblox Studio sent a pairing code that does not match: copy it again.";

export function useStudioSaid(steps: ChecklistStep[], bridge: BridgeStatus | null): void {
  const sync = steps.find((s) => s.id === "sync");
  const session = bridge?.state === "connected" ? bridge.connectedSince ?? "" : null;
  const inSync = session !== null && sync?.status === "done";
  const saidFor = useRef<string | null>(null);
  useEffect(() => {
    if (!inSync || !sync || saidFor.current === session) return;
    saidFor.current = session;
    announce(`${sync.title}. ${sync.detail}`);
  }, [inSync, session, sync]);

  const refusals = bridge ? bridge.codeRefusals ?? 0 : null;
  const seen = useRef<number | null>(null);
  useEffect(() => {
    if (refusals === null) return;
    const before = seen.current;
    seen.current = refusals;
    // A count seen on the first reading is from before this page asked.
    if (before !== null && refusals > 0 && refusals !== before) announce(translate(CODE_REFUSED));
  }, [refusals]);
}
