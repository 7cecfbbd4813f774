// The Performance panel: the resource overview, read every 3 s while the
// panel is open and once more after each job action, with the job buttons.
import { useCallback, useEffect, useState } from "react";
import { Badge, ErrorBanner } from "../components";
import { translate } from "../i18n";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { clockTime, pollWhileVisible } from "../lib/format";
import type { JobStatus, ResourceJob, ResourceOverview, RuntimeKind, RuntimeState } from "../lib/records";
import { megabytes, percent, pressureTone, PRESSURE_LABELS } from "./ResourceIndicator";

type JobAction = "pause" | "resume" | "retry" | "cancel" | "dismiss" | "run_anyway";
type Actions = [JobAction, string][];

const STATUS_LABELS: Record<JobStatus, string> = {
  queued: "Queued",
  deferred: "Deferred",
  running: "Running",
  paused: "Paused",
  completed: "Completed",
  failed: "Failed",
  cancelled: "Cancelled",
  interrupted: "Interrupted",
  rejected: "Rejected",
};
const MODE_LABELS: Record<string, string> = { eco: "Eco", balanced: "Balanced", performance: "Performance" };
const RUNTIME_LABELS: Record<RuntimeKind, string> = { blender: "Blender", local_ai_model: "Local AI model" };
const RUNTIME_STATES: Record<RuntimeState, string> = {
  not_installed: "Not installed",
  ready: "Ready",
  starting: "Starting",
  running: "Running",
  stopping: "Stopping",
  error: "Error",
};

const yesNo = (v: boolean | null | undefined) => (v == null ? "–" : v ? translate("Yes") : translate("No"));

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="perf-row">
      <span className="muted">{label}</span>
      <span>{value}</span>
    </div>
  );
}

function JobLine({
  job, busy, actions, onAction,
}: { job: ResourceJob; busy: boolean; actions: Actions; onAction: (id: string, a: JobAction) => void }) {
  return (
    <li className="perf-job">
      <span className="perf-job-text">
        <span className="perf-job-title">{job.title}</span>
        <span className="muted small">
          {translate(STATUS_LABELS[job.status])}
          {job.statusReason ? ` · ${translate(job.statusReason)}` : ""}
        </span>
      </span>
      <span className="perf-job-actions">
        {actions.map(([action, label]) => (
          <button key={action} type="button" className="btn btn-sm" disabled={busy} onClick={() => onAction(job.id, action)}>
            {label}
          </button>
        ))}
      </span>
    </li>
  );
}

const CANCEL = (): Actions => [["cancel", translate("Cancel")]];

function JobSection({
  title, empty, jobs, busy, actions, onAction,
}: {
  title: string;
  empty?: string;
  jobs: ResourceJob[];
  busy: boolean;
  actions: (job: ResourceJob) => Actions;
  onAction: (id: string, a: JobAction) => void;
}) {
  return (
    <section className="perf-section">
      <h3>{title}</h3>
      {jobs.length === 0 && empty ? <p className="muted small">{empty}</p> : null}
      <ul className="perf-jobs">
        {jobs.map((j) => (
          <JobLine key={j.id} job={j} busy={busy} onAction={onAction} actions={actions(j)} />
        ))}
      </ul>
    </section>
  );
}

export function PerformancePanel() {
  const [overview, setOverview] = useState<ResourceOverview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const read = useCallback(
    () => api.getResourceOverview().then(setOverview, (e: unknown) => setError(errorText(e))),
    [],
  );
  useEffect(() => {
    void read();
    return pollWhileVisible(() => void read(), 3000);
  }, [read]);

  const act = async (jobId: string, action: JobAction) => {
    setBusy(true);
    setError(null);
    try {
      await api.resourceJobAction(jobId, action);
    } catch (e) {
      setError(errorText(e));
    }
    await read();
    setBusy(false);
  };

  if (!overview) return <div className="perf-panel muted">{translate("Reading the machine…")}</div>;
  const s = overview.snapshot;
  const b = s.machineBudget;
  const level = s.resourcePressure;
  const workers =
    b.maxAgentWorkers < b.configuredAgentWorkers
      ? translate("{active} of {max} (configured {configured})", {
          active: s.activeAgentWorkers,
          max: b.maxAgentWorkers,
          configured: b.configuredAgentWorkers,
        })
      : translate("{active} of {max}", { active: s.activeAgentWorkers, max: b.maxAgentWorkers });

  return (
    <div className="perf-panel">
      <div className="perf-head">
        <Badge tone={pressureTone(level) === "neutral" ? "success" : pressureTone(level)}>
          {translate("{level} pressure", { level: translate(PRESSURE_LABELS[level]) })}
        </Badge>
        <span className="muted small">{translate("{mode} mode", { mode: translate(MODE_LABELS[s.mode] ?? s.mode) })}</span>
      </div>
      {level === "high" ? (
        <div className="banner banner-warning" role="status">
          {translate("The machine is busy. Quorvane runs fewer local tasks until it calms down.")}
        </div>
      ) : null}
      {level === "critical" ? (
        <div className="banner banner-error" role="alert">
          {translate("Memory is almost full. Heavy local tasks wait until memory is free again.")}
        </div>
      ) : null}
      <ErrorBanner message={error} onDismiss={() => setError(null)} />
      {overview.notice ? <p className="muted small">{translate(overview.notice)}</p> : null}

      <section className="perf-section">
        <h3>{translate("Machine")}</h3>
        <Row label={translate("CPU")} value={percent(s.cpuUsagePercent)} />
        <Row
          label={translate("Memory free")}
          value={translate("{free} of {total}", { free: megabytes(s.ramAvailableMb), total: megabytes(s.ramTotalMb) })}
        />
        <Row label={translate("Kept free for the system")} value={megabytes(s.reserveRamMb)} />
        <Row label={translate("Reserved for runtimes")} value={megabytes(s.reservedRuntimeMb)} />
        <Row
          label={translate("Quorvane itself")}
          value={`${percent(s.quorvaneCpuPercent)} · ${megabytes(s.quorvaneRamMb)}`}
        />
        <Row label={translate("Agent workers")} value={workers} />
        <Row label={translate("AI requests in flight")} value={String(s.activeProviderRequests)} />
        <Row
          label={translate("Heavy workers")}
          value={translate("{active} of {max}, {headroom} headroom", {
            active: s.heavyWorkerCount,
            max: b.maxHeavyWorkers,
            headroom: megabytes(b.memoryHeadroomMb),
          })}
        />
        <Row
          label={translate("Roblox Studio")}
          value={translate("connected {connected} · running {running} · busy {busy}", {
            connected: yesNo(s.studioConnected),
            running: yesNo(s.studioProcessPresent),
            busy: yesNo(s.studioBusy),
          })}
        />
      </section>

      <JobSection
        title={translate("Active jobs")}
        empty={translate("Nothing is running.")}
        jobs={overview.activeJobs}
        busy={busy}
        onAction={act}
        actions={(j) =>
          j.status === "running" && j.canPause
            ? [["pause", translate("Pause")]]
            : j.status === "paused"
              ? [["resume", translate("Resume")]]
              : []
        }
      />
      <JobSection
        title={translate("Waiting jobs")}
        empty={translate("Nothing is waiting.")}
        jobs={overview.queuedJobs}
        busy={busy}
        onAction={act}
        actions={(j) => [["run_anyway", translate("Run anyway")], ...(j.canCancel ? CANCEL() : [])]}
      />
      {overview.interruptedJobs.length > 0 ? (
        <JobSection
          title={translate("Interrupted jobs")}
          jobs={overview.interruptedJobs}
          busy={busy}
          onAction={act}
          actions={() => [
            ["retry", translate("Retry")],
            ["dismiss", translate("Dismiss")],
          ]}
        />
      ) : null}

      <section className="perf-section">
        <h3>{translate("Runtimes")}</h3>
        {overview.runtimes.map((r) => (
          <Row key={r.runtime} label={translate(RUNTIME_LABELS[r.runtime])} value={translate(RUNTIME_STATES[r.state])} />
        ))}
      </section>

      <section className="perf-section">
        <h3>{translate("Session peak")}</h3>
        <Row label={translate("CPU")} value={percent(overview.peak.cpuUsagePercent)} />
        <Row label={translate("Quorvane memory")} value={megabytes(overview.peak.quorvaneRamMb)} />
        <Row label={translate("Lowest free memory")} value={megabytes(overview.peak.minRamAvailableMb)} />
        <Row label={translate("Most agents at once")} value={String(overview.peak.maxAgentWorkers)} />
        <p className="muted small">{translate("{n} readings kept", { n: overview.samples.length })}</p>
      </section>

      <section className="perf-section">
        <h3>{translate("Recent events")}</h3>
        <ul className="perf-events">
          {overview.recentEvents.slice(0, 12).map((e) => (
            <li key={e.seq} className={e.major ? "perf-event major" : "perf-event"}>
              <span className="muted small">{clockTime(e.at)}</span> {e.message}
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
