// The Roblox Studio bridge of a Roblox project: started on opening and polled
// while the page shows. Every bridge reply passes through `onBridge`, which
// logs the state changes and the code-sync reports.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { translate } from "../../i18n";
import { announce } from "../../lib/announce";
import { errorText } from "../../lib/command";
import { api } from "../../lib/api";
import { keepIfSame, pollWhileVisible } from "../../lib/format";
import { backgroundLevel, type Log } from "../activity";
import type { BridgeStatus } from "../../lib/records";

export function useStudioBridge(projectId: string, roblox: boolean, log: Log, live: RefObject<boolean>) {
  const [bridge, setBridge] = useState<BridgeStatus | null>(null);
  const bridgeRef = useRef<BridgeStatus | null>(null);

  const onBridge = useCallback((s: BridgeStatus | null | undefined) => {
    if (!s || !live.current) return;
    // A bridge still serving another project, or serving none since that
    // one was closed, says nothing of this project's Studio, sync or pairing.
    if (typeof s.projectId === "string" && s.projectId !== projectId) return;
    const prev = bridgeRef.current;
    bridgeRef.current = s;
    setBridge((before) => keepIfSame(before, s));
    // Another session in place of one still answering: Studio paired again,
    // which nothing else says (the presence stays ready).
    const again = prev?.state === "connected" && s.state === "connected" && !prev.studioGone && prev.connectedSince !== s.connectedSince;
    if (again) {
      const line = translate("Roblox Studio connected again ({place}).", { place: s.studio?.placeName || translate("unsaved place") });
      log("info", line);
      announce(line);
    }
    if (prev && prev.state !== s.state) {
      if (s.state === "connected") log("info", translate("Roblox Studio connected ({place}).", { place: s.studio?.placeName || translate("unsaved place") }));
      else if (s.state === "connecting") {
        log("info", prev.state === "connected"
          ? translate("Roblox Studio disconnected. Waiting for the plugin.")
          : translate("Roblox bridge listening on 127.0.0.1:{port}.", { port: s.port ?? "?" }));
      } else if (s.state === "error") log("error", translate("Roblox bridge error: {error}", { error: s.error || translate("unknown") }));
      else log("info", translate("Roblox bridge stopped."));
    }
    const report = s.sync?.lastReport;
    if (report?.at && report.at !== prev?.sync?.lastReport?.at) {
      const errors = report.errors ?? [];
      const total = (report.created ?? 0) + (report.updated ?? 0) + (report.removed ?? 0);
      if (errors.length > 0) log("warn", translate("Code sync: {error}", { error: errors[0] }));
      else if (total > 0) {
        log("info", translate("Code synced to Studio: {created} created, {updated} updated, {removed} removed.", {
          created: report.created ?? 0, updated: report.updated ?? 0, removed: report.removed ?? 0,
        }));
      }
    }
  }, [projectId, log, live]);

  useEffect(() => {
    if (!roblox) return;
    api.startRobloxBridge(projectId).then(onBridge, (e: unknown) => live.current && log(backgroundLevel(e), errorText(e)));
    const poll = () => api.getRobloxBridgeStatus().then(onBridge, () => {});
    poll();
    return pollWhileVisible(poll, 2000);
  }, [roblox, projectId, onBridge, log, live]);

  return { bridge, bridgeRef, onBridge };
}
