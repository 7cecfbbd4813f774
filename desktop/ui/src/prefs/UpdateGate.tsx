// Looks for an update before anything else is shown; installs it and restarts
// when there is one. Any failure or a check slower than 8 s starts the app as is.
// A shell that verifies updates but cannot install them (Linux) says so, and
// the user goes on with the version they have.
import { useEffect, useState, type ReactNode } from "react";
import { Logo, Spinner } from "../components";
import { Channel, invoke } from "../lib/command";
import { translate } from "../i18n";

type GateState =
  | { state: "checking" }
  | { state: "downloading"; version: string; received: number; total: number | null; startedAt: number }
  | { state: "installing"; version: string }
  | { state: "available"; version: string }
  | { state: "done" };

const CHECK_LIMIT_MS = 8000;

function megabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1).replace(".", ",");
}

export function downloadProgressText(received: number, total: number | null, elapsedMs: number): string {
  const mb = translate("MB");
  const parts = [total !== null ? `${megabytes(received)} / ${megabytes(total)} ${mb}` : `${megabytes(received)} ${mb}`];
  if (received > 0 && elapsedMs > 500) {
    const speed = received / Math.max(elapsedMs / 1000, 0.001);
    parts.push(`${megabytes(speed)} ${translate("MB/s")}`);
    if (total !== null && total > received) {
      const seconds = Math.ceil((total - received) / speed);
      parts.push(
        seconds < 60
          ? translate("about {n} s left", { n: seconds })
          : translate("about {n} min left", { n: Math.ceil(seconds / 60) }),
      );
    }
  }
  return parts.join(" · ");
}

export function downloadPercent(s: GateState): number | null {
  if (s.state !== "downloading" || s.total === null || s.total <= 0) return null;
  return Math.min(100, Math.round((s.received / s.total) * 100));
}

type UpdateEvent = { event: "Started"; data: { contentLength?: number | null } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

export function UpdateGate({ children }: { children: ReactNode }) {
  const [s, setS] = useState<GateState>({ state: "checking" });
  const [, tick] = useState(0);

  useEffect(() => {
    let cancelled = false;
    const timeout = new Promise<null>((r) => setTimeout(() => r(null), CHECK_LIMIT_MS));
    const check = invoke("plugin:updater|check", {}).catch(() => null);
    (async () => {
      const update: any = await Promise.race([check, timeout]);
      if (cancelled) return;
      if (!update || typeof update !== "object") return setS({ state: "done" });
      const version = String(update.version ?? "");
      if (update.installable === false) return setS({ state: "available", version });
      let cur: GateState = { state: "downloading", version, received: 0, total: null, startedAt: Date.now() };
      setS(cur);
      const onEvent = new Channel<UpdateEvent>((ev) => {
        if (cancelled) return;
        if (ev.event === "Started" && cur.state === "downloading") cur = { ...cur, total: ev.data?.contentLength ?? null };
        else if (ev.event === "Progress" && cur.state === "downloading") cur = { ...cur, received: cur.received + ev.data.chunkLength };
        else if (ev.event === "Finished") cur = { state: "installing", version };
        setS(cur);
      });
      try {
        await invoke("plugin:updater|download_and_install", { onEvent, rid: update.rid });
        if (cancelled) return;
        setS({ state: "installing", version });
        await invoke("plugin:process|restart", {});
      } catch {
        if (!cancelled) setS({ state: "done" });
      }
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  useEffect(() => {
    if (s.state !== "downloading") return;
    const t = setInterval(() => tick((n) => n + 1), 500);
    return () => clearInterval(t);
  }, [s.state]);

  if (s.state === "done") return <>{children}</>;
  const percent = downloadPercent(s);
  return (
    <div className="update-screen">
      <div className="update-card">
        <Logo size={48} wordmark />
        {s.state === "available" ? (
          <>
            <h2>{translate("Quorvane {version} is available", { version: s.version })}</h2>
            <p className="muted">{translate("Installing is not offered on Linux: download it from the Quorvane website.")}</p>
            <button type="button" className="btn primary" onClick={() => setS({ state: "done" })}>
              {translate("Continue")}
            </button>
          </>
        ) : s.state === "checking" ? (
          <div className="update-checking">
            <Spinner />
            <span>{translate("Looking for updates…")}</span>
          </div>
        ) : (
          <>
            <h2>{translate("Updating Quorvane to version {version}", { version: s.version })}</h2>
            <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent ?? undefined}>
              <div className={`progress-fill${percent === null ? " pulsing" : ""}`} style={{ width: `${percent ?? 100}%` }} />
            </div>
            <p className="muted">
              {s.state === "installing"
                ? translate("Installing… Quorvane restarts by itself in a moment.")
                : percent === null
                  ? translate("Downloading…")
                  : translate("Downloading… {percent} %", { percent })}
            </p>
            {s.state === "downloading" ? (
              <p className="dim small">{downloadProgressText(s.received, s.total, Date.now() - s.startedAt)}</p>
            ) : null}
          </>
        )}
      </div>
    </div>
  );
}
