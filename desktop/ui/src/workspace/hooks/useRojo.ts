// Rojo for a Roblox project: its status polled while the page shows, and the
// code sync started on opening when the settings ask for Rojo to serve by itself.
import { useEffect, useState, type RefObject } from "react";
import { translate } from "../../i18n";
import { errorText } from "../../lib/command";
import { api } from "../../lib/api";
import { keepIfSame, pollWhileVisible } from "../../lib/format";
import type { Log } from "../activity";
import type { AppSettings, RojoStatus } from "../../lib/records";

export function useRojo(input: { projectId: string; roblox: boolean; settings: AppSettings | null; log: Log; live: RefObject<boolean> }) {
  const { projectId, roblox, settings, log, live } = input;
  const [rojo, setRojo] = useState<RojoStatus | null>(null);

  useEffect(() => {
    if (!roblox) return;
    const poll = () => api.rojoStatus(projectId).then((r) => live.current && setRojo((before) => keepIfSame(before, r)), () => {});
    poll();
    return pollWhileVisible(poll, 3000);
  }, [roblox, projectId, live]);

  const autoServe = roblox && !!settings?.rojoAutoServe && settings?.studioCodeSync === false;
  useEffect(() => {
    if (!autoServe) return;
    let current = true;
    api.startRojo(projectId).then(
      (r) => {
        if (!current || !live.current) {
          api.stopRojo(projectId).catch(() => {});
          return;
        }
        setRojo(r);
        if (r?.state === "starting" || r?.state === "running") log("info", translate("Rojo serve started (port {port}).", { port: r.port ?? "?" }));
        else if (r?.error) log("warn", r.error);
      },
      (e: unknown) => current && live.current && log("warn", translate("Rojo serve not started: {error}", { error: errorText(e) })),
    );
    return () => {
      current = false;
    };
  }, [autoServe, projectId, log, live]);

  return { rojo, setRojo };
}
