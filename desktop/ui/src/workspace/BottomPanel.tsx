import { useEffect, useRef, useState } from "react";
import { Icon } from "../components";
import { translate } from "../i18n";
import { clockTime, compactCount } from "../lib/format";
import type { LogEntry } from "./activity";
import type { ChatTurn as Turn } from "../agent";

type PanelTab = "logs" | "problems" | "usage";
interface Problem {
  path?: string;
  message: string;
  severity?: string;
}

/** The problems of the latest turn that has a task: its change set's, else the task's. */
export function latestProblems(turns: Turn[]): Problem[] {
  for (let i = turns.length - 1; i >= 0; i--) {
    const t = turns[i];
    if (!t.task) continue;
    const own = (t.changeset?.problems ?? []) as Problem[];
    return own.length > 0 ? own : ((t.task.problems ?? []) as Problem[]);
  }
  return [];
}

export function BottomPanel({ entries, turns, onClear }: { entries: LogEntry[]; turns: Turn[]; onClear: () => void }) {
  const [tab, setTab] = useState<PanelTab>("logs");
  const [open, setOpen] = useState(false);
  const end = useRef<HTMLDivElement>(null);
  const problems = latestProblems(turns);

  useEffect(() => {
    if (open && tab === "logs") end.current?.scrollIntoView?.({ block: "end" });
  }, [entries.length, tab, open]);

  const choose = (t: PanelTab) => {
    setTab(t);
    setOpen(true);
  };
  const label: Record<PanelTab, string> = {
    logs: translate("Logs"),
    problems: problems.length > 0 ? `${translate("Problems")} (${problems.length})` : translate("Problems"),
    usage: translate("Usage"),
  };
  const used = turns.filter((t) => t.task?.usage);
  const sum = (k: "inputTokens" | "outputTokens") => used.reduce((n, t) => n + (Number(t.task?.usage?.[k]) || 0), 0);

  return (
    <section className={`bottom-panel${open ? " open" : ""}`}>
      <div className="bottom-tabs" role="tablist">
        {(["logs", "problems", "usage"] as PanelTab[]).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={open && tab === t} className={`bottom-tab${open && tab === t ? " active" : ""}`} onClick={() => choose(t)}>
            {label[t]}
          </button>
        ))}
        <span className="spacer" />
        {open && tab === "logs" ? (
          <button type="button" className="btn btn-ghost btn-sm" onClick={onClear}>{translate("Clear")}</button>
        ) : null}
        <button
          type="button"
          className="btn-icon"
          aria-label={open ? translate("Collapse") : translate("Expand")}
          title={open ? translate("Collapse") : translate("Expand")}
          onClick={() => setOpen((o) => !o)}
        >
          <Icon as={open ? "chevron-down" : "chevron-up"} size={14} />
        </button>
      </div>
      {open ? (
        <div className="bottom-body">
          {tab === "logs" ? (
            <div className="log-list mono small">
              {entries.map((e) => (
                <div key={e.id} className={`log-line log-${e.level}`}>
                  <span className="dim">{clockTime(e.time)}</span> <span className="log-level">{e.level}</span> {e.message}
                </div>
              ))}
              <div ref={end} />
            </div>
          ) : tab === "problems" ? (
            problems.length === 0 ? (
              <div className="muted small">{translate("No problems in the latest task.")}</div>
            ) : (
              <ul className="problem-list small">
                {problems.map((p, i) => (
                  <li key={i} className={p.severity === "error" ? "log-error" : "log-warn"}>
                    {p.path ? <span className="mono">{p.path}</span> : null} {p.message}
                  </li>
                ))}
              </ul>
            )
          ) : (
            <div className="small">
              <p className="muted">{translate("Token usage reported by the provider for this session. Cost estimates will come later.")}</p>
              <table className="usage-table">
                <thead>
                  <tr>
                    <th>{translate("Time")}</th>
                    <th>{translate("Model")}</th>
                    <th>{translate("Input")}</th>
                    <th>{translate("Output")}</th>
                    <th>{translate("Prompt")}</th>
                  </tr>
                </thead>
                <tbody>
                  {used.map((t) => (
                    <tr key={t.localId}>
                      <td>{clockTime(t.startedAt)}</td>
                      <td className="mono">{t.task?.model ?? ""}</td>
                      <td>{compactCount(t.task?.usage?.inputTokens)}</td>
                      <td>{compactCount(t.task?.usage?.outputTokens)}</td>
                      <td className="usage-prompt">{t.prompt.split("\n")[0]}</td>
                    </tr>
                  ))}
                  <tr className="usage-total">
                    <td colSpan={2}>{translate("Session total")}</td>
                    <td>{compactCount(sum("inputTokens"))}</td>
                    <td>{compactCount(sum("outputTokens"))}</td>
                    <td />
                  </tr>
                </tbody>
              </table>
            </div>
          )}
        </div>
      ) : null}
    </section>
  );
}
