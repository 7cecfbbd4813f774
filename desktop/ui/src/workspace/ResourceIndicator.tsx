// The top bar's compact view of the resource snapshot: Quorvane's own CPU
// and memory, the agent workers against the budget and the waiting jobs.
// Highlighted at HIGH (warning) and CRITICAL (error) pressure; a click opens
// the Performance panel.
import { translate } from "../i18n";
import type { ResourcePressure, ResourceSnapshot } from "../lib/records";

export const PRESSURE_LABELS: Record<ResourcePressure, string> = {
  low: "Low",
  medium: "Medium",
  high: "High",
  critical: "Critical",
};

export function pressureTone(level: ResourcePressure | undefined): "warning" | "error" | "neutral" {
  return level === "critical" ? "error" : level === "high" ? "warning" : "neutral";
}

/** A percentage as a whole number, or a dash while unknown. */
export function percent(v: number | null | undefined): string {
  return v == null ? "–" : `${Math.round(v)}%`;
}

export function megabytes(v: number | null | undefined): string {
  return v == null ? "–" : translate("{n} MB", { n: v });
}

export function ResourceIndicator({
  snapshot, open, onToggle,
}: { snapshot: ResourceSnapshot | null; open: boolean; onToggle: () => void }) {
  const level = snapshot?.resourcePressure;
  const tone = pressureTone(level);
  const label = translate("Performance");
  return (
    <button
      type="button"
      className={`btn btn-ghost btn-sm resource-indicator tone-${tone}`}
      aria-label={label}
      aria-pressed={open}
      title={level ? translate("Performance: {level} pressure", { level: translate(PRESSURE_LABELS[level]) }) : label}
      onClick={onToggle}
    >
      {snapshot ? (
        <>
          <span>{translate("CPU {n}", { n: percent(snapshot.quorvaneCpuPercent) })}</span>
          <span>{megabytes(snapshot.quorvaneRamMb)}</span>
          <span>
            {translate("{active}/{max} agents", {
              active: snapshot.activeAgentWorkers,
              max: snapshot.machineBudget.maxAgentWorkers,
            })}
          </span>
          {snapshot.queuedJobs > 0 ? <span>{translate("{n} queued", { n: snapshot.queuedJobs })}</span> : null}
        </>
      ) : (
        <span>{label}</span>
      )}
    </button>
  );
}
