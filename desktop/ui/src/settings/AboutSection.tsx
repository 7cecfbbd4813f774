import { useCallback, useEffect, useState } from "react";
import { Badge, ErrorBanner, Icon, Logo, Spinner, ToggleRow } from "../components";
import { api } from "../lib/api";
import { saidFromBackend } from "../lib/backendSaid";
import { errorText, isNotBuilt } from "../lib/command";
import { translate, translateIn } from "../i18n";
import { writeClipboard } from "../ipc/plugins";
import { AdvancedOptions, Card, Fact } from "./controls";
import { decimal } from "../lib/format";
import { allUnderscores, padEnd } from "./format";
import type { SectionProps } from "./section";

const BADGE: Record<string, [string, string]> = {
  healthy: ["OK", "success"],
  warning: ["Attention", "warning"],
  error: ["Problem", "error"],
};
const badgeOf = (status: string) => BADGE[status] ?? BADGE.warning;

/** The health report as the clipboard gets it: fixed-width badge and area columns. */
export function healthReportText(report: any): string {
  const head = `${report?.version?.platform ?? ""} · ${report?.headline ?? ""}`;
  const lines = (report?.checks ?? []).map(
    (c: any) => `${padEnd(translate(badgeOf(c.status)[0]), 10)} ${padEnd(String(c.area ?? ""), 18)} ${c.detail ?? ""}`,
  );
  return [head, "", ...lines].join("\n");
}

function DiagnosticsPanel() {
  const [loading, setLoading] = useState(true);
  const [health, setHealth] = useState<any>(null);
  const [location, setLocation] = useState<any>(null);
  const [error, setError] = useState("");
  const [notBuilt, setNotBuilt] = useState("");
  const [copied, setCopied] = useState(false);
  const [logs, setLogs] = useState(true);
  const [projects, setProjects] = useState(false);
  const [memory, setMemory] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [savedTo, setSavedTo] = useState("");

  const run = useCallback(async () => {
    setLoading(true);
    setError("");
    setNotBuilt("");
    try {
      setHealth(await api.quorvaneHealth());
      setLocation(await api.dataLocation());
    } catch (e) {
      // A check this build does not have yet is said calmly, not as a failure.
      if (isNotBuilt(e)) setNotBuilt(errorText(e));
      else setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    run();
  }, [run]);

  if (loading) {
    return (
      <Card>
        <div className="row gap-sm"><Spinner /><span className="muted small">{translate("Checking Quorvane…")}</span></div>
      </Card>
    );
  }
  const exportBundle = async () => {
    setExporting(true);
    setError("");
    try {
      const path = await api.exportDiagnosticBundle({
        includeLogs: logs, includeHealth: true, includeRecentErrors: true, includeMemory: memory, includeProjectList: projects,
      });
      setSavedTo(String(path ?? ""));
    } catch (e) {
      if (isNotBuilt(e)) setNotBuilt(errorText(e));
      else setError(errorText(e));
    } finally {
      setExporting(false);
    }
  };
  return (
    <>
      <ErrorBanner message={error} onDismiss={() => setError("")} />
      {notBuilt ? <p className="muted small">{notBuilt}</p> : null}
      {health ? (
        <Card
          title={`${translate("Quorvane health")} · ${saidFromBackend(health.headline ?? "")}`}
          actions={
            <button type="button" className="btn-icon" aria-label={translate("Run check again")} title={translate("Run check again")} onClick={run}>
              <Icon as="refresh-cw" size={14} />
            </button>
          }
        >
          <div className="health-list">
            {(health.checks ?? []).map((c: any, i: number) => {
              const [text, tone] = badgeOf(c.status);
              return (
                <div key={i} className="health-row">
                  <Icon as={c.status === "healthy" ? "check" : "triangle-alert"} size={14} />
                  <div className="health-text">
                    <div className="small">
                      <strong>{translateIn(allUnderscores(String(c.area ?? "")), "health area")}</strong> · {saidFromBackend(String(c.detail ?? ""))}
                    </div>
                    {c.fix ? <div className="dim small">{saidFromBackend(c.fix)}</div> : null}
                  </div>
                  <Badge tone={tone}>{translate(text)}</Badge>
                </div>
              );
            })}
          </div>
          <div className="row gap-sm">
            <button type="button" className="btn btn-sm" onClick={run}>{translate("Run check")}</button>
            <button
              type="button"
              className="btn btn-sm"
              onClick={async () => {
                await writeClipboard(healthReportText(health)).catch(() => {});
                setCopied(true);
                setTimeout(() => setCopied(false), 2000);
              }}
            >
              {copied ? translate("Copied") : translate("Copy report")}
            </button>
          </div>
        </Card>
      ) : null}
      {location ? (
        <Card title={translate("Where your data is")}>
          <p className="mono small">{location.path}</p>
          {Array.isArray(location.contents) ? (
            <ul className="small muted">{location.contents.map((c: string) => <li key={c}>{saidFromBackend(c)}</li>)}</ul>
          ) : null}
          <p className="dim small">
            {saidFromBackend(location.note ?? "")}
            {location.freeBytes != null ? ` ${translate("{size} free.", { size: translate("{n} GB", { n: decimal(location.freeBytes / 1024 ** 3, 1) }) })}` : ""}
          </p>
          <div>
            <button type="button" className="btn btn-sm" onClick={() => api.openDataFolder().catch((e: unknown) => setError(errorText(e)))}>
              {translate("Open data folder")}
            </button>
          </div>
        </Card>
      ) : null}
      <Card title={translate("Diagnostic bundle")}>
        <p className="muted small">{translate("A file you can send when something is wrong. API keys, your game's source and your asset files are never in it.")}</p>
        <ToggleRow label={translate("Include logs")} description={translate("Redacted as they are written.")} checked={logs} onChange={setLogs} />
        <ToggleRow label={translate("Include project names")} description={translate("Names only, never paths or contents. Off by default.")} checked={projects} onChange={setProjects} />
        <ToggleRow label={translate("Include memory titles")} description={translate("Titles only, never the notes themselves. Off by default.")} checked={memory} onChange={setMemory} />
        <div className="row gap-sm">
          <button type="button" className="btn btn-sm" disabled={exporting} onClick={exportBundle}>{translate("Export bundle")}</button>
          {savedTo ? <span className="small mono">{translate("Saved to {path}", { path: savedTo })}</span> : null}
        </div>
      </Card>
    </>
  );
}

export function AboutSection({ about, appInfo }: SectionProps) {
  const website = about?.urls?.website;
  return (
    <>
      <Card>
        <div className="brand-card">
          <Logo size={44} />
          <div>
            <div className="brand-title">{about?.title || "Quorvane"}</div>
            <div className="muted small">{about?.detail || translate("An AI-native workspace for game development, local-first.")}</div>
          </div>
        </div>
        <div className="set-facts">
          <Fact label={translate("Version")}>{about?.title || appInfo?.version || "—"}</Fact>
          <Fact label={translate("Build")}>{about?.version?.buildId || translate("built from source")}</Fact>
          <Fact label={translate("Local data folder")}><span className="mono">{appInfo?.dataDir || "—"}</span></Fact>
          <Fact label={translate("Engines")}>{translate("Roblox Studio, with Blender for 3D models (Unity and Unreal Engine planned)")}</Fact>
        </div>
      </Card>
      {about?.thirdParty?.length > 0 ? (
        <Card title={translate("Third-party software")}>
          {about.thirdParty.map((t: any) => (
            <div key={t.name} className="third-party small">
              <div>{t.name} · <strong>{t.license ?? t.licence}</strong></div>
              <div className="dim">{translate(String(t.note ?? ""))}</div>
            </div>
          ))}
        </Card>
      ) : null}
      {!website ? <p className="dim small">{translate("Official web pages are not configured in this build, so there is nothing to link to yet.")}</p> : null}
      <AdvancedOptions>
        <DiagnosticsPanel />
      </AdvancedOptions>
    </>
  );
}
