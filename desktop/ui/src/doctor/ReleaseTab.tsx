// The Release tab: the release report of what was examined, and its
// Markdown copy on the clipboard.
import { useState } from "react";
import { Badge, ErrorBanner, Spinner } from "../components";
import { translate } from "../i18n";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import type { ReleaseReport } from "../lib/records";
import type { LogLevel } from "../workspace/activity";
import { READINESS_TONES, coverageNoteText, spaced } from "./logic";

const checkTone = (s: string) => (s === "pass" ? "success" : s === "fail" ? "error" : s === "warn" ? "warning" : "neutral");

export function ReleaseTab({ projectId, log }: { projectId: string; log: (level: LogLevel, message: string) => void }) {
  const [report, setReport] = useState<ReleaseReport | null>(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const prepare = async () => {
    setWorking(true);
    setError(null);
    try {
      setReport(await api.releaseReport(projectId, []));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };
  const copy = async () => {
    setError(null);
    try {
      const text = await api.releaseReportMarkdown(projectId, []);
      await navigator.clipboard.writeText(text);
      log("info", translate("Release report copied as Markdown."));
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="doctor-release">
      <ErrorBanner message={error} onDismiss={() => setError(null)} />
      <div className="row gap-sm">
        <button type="button" className="btn btn-primary" disabled={working} onClick={() => void prepare()}>
          {working ? <Spinner /> : translate("Prepare for release")}
        </button>
        {report ? <button type="button" className="btn" onClick={() => void copy()}>{translate("Copy report")}</button> : null}
      </div>
      {report ? (
        <section>
          <p className="row gap-sm">
            <Badge tone={READINESS_TONES[report.readiness] ?? "neutral"}>{spaced(report.readiness)}</Badge>
            <span>{report.recommendation}</span>
          </p>
          <ul className="doctor-checks">
            {report.checks.map((c, i) => (
              <li key={i} className="row gap-sm">
                <Badge tone={checkTone(c.state)}>{c.state === "unknown" ? translate("not checked") : c.state}</Badge>
                <strong>{c.label}</strong>
                <span className="muted">{c.detail}</span>
              </li>
            ))}
          </ul>
          {report.unexamined.length > 0 ? (
            <div className="banner banner-calm" role="status">
              <strong>{translate("Not examined")}</strong>
              <ul>{report.unexamined.map((u) => <li key={u}>{coverageNoteText(u)}</li>)}</ul>
            </div>
          ) : null}
          <p className="muted small">
            {translate("This is Quorvane's reading of what it examined on this machine. It is not a certification, and Quorvane does not publish to Roblox.")}
          </p>
        </section>
      ) : null}
    </div>
  );
}
