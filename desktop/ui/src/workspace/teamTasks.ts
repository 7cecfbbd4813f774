// The header's line about the AI team's tasks: what runs, how far the team
// got, and how many tasks are blocked and how many failed.
import { isOne, translate } from "../i18n";
import type { TeamTask } from "../lib/records";

export type TaskMark = "done" | "problem" | "running" | "other";

const RUNNING = new Set(["running", "review", "testing"]);

export interface TeamTaskLine {
  text: string;
  blocked: number;
  failed: number;
  running: boolean;
  done: number;
  total: number;
}

/** Null when the team has no tasks. */
export function teamTaskLine(tasks: TeamTask[]): TeamTaskLine | null {
  if (tasks.length === 0) return null;
  const total = tasks.length;
  const done = tasks.filter((t) => t.status === "done").length;
  const blocked = tasks.filter((t) => t.status === "blocked").length;
  const failed = tasks.filter((t) => t.status === "failed").length;
  const current = tasks.find((t) => RUNNING.has(t.status));
  const text = current
    ? `${current.title} ${done + 1}/${total}`
    : done === total
      ? (isOne(total) ? translate("The task is done") : translate("All {n} tasks done", { n: total }))
      : total === 1
        ? translate("{done}/{total} task done", { done, total })
        : translate("{done}/{total} tasks done", { done, total });
  return { text, blocked, failed, running: !!current, done, total };
}

export function taskMark(status: string): TaskMark {
  if (status === "done") return "done";
  if (status === "blocked" || status === "failed") return "problem";
  if (RUNNING.has(status)) return "running";
  return "other";
}

/** A status as the user reads it: underscores shown as spaces. */
export const taskStatusText = (status: string) => status.replace(/_/g, " ");
