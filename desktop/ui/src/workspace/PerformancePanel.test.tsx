import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell, flush } from "../test/fakeWire";
import type { ResourceJob, ResourceOverview, ResourceSnapshot } from "../lib/records";
import { PerformancePanel } from "./PerformancePanel";
import { ResourceIndicator } from "./ResourceIndicator";

const snapshot = (over: Partial<ResourceSnapshot> = {}): ResourceSnapshot => ({
  timestamp: "2026-01-01T00:00:00.000Z", cpuLogicalCount: 8, cpuUsagePercent: 12.5, ramTotalMb: 16384,
  ramAvailableMb: 9000, quorvaneRamMb: 310, quorvaneCpuPercent: 3.4, activeAgentWorkers: 1, activeProviderRequests: 0,
  studioConnected: false, studioProcessPresent: null, studioBusy: false, heavyWorkerCount: 0, queuedJobs: 0,
  resourcePressure: "low", reserveRamMb: 2457, reservedRuntimeMb: 0,
  machineBudget: { maxAgentWorkers: 3, configuredAgentWorkers: 3, maxHeavyWorkers: 2, memoryHeadroomMb: 6543, reductionReason: null },
  mode: "balanced", ...over,
});

const job = (over: Partial<ResourceJob>): ResourceJob => ({
  id: "j1", jobType: "blender_model", owner: "3d", title: "Generate Tree", priority: "normal", estimatedCpu: "low",
  estimatedMemoryMb: 1024, isHeavy: true, isRemote: false, canPause: true, canCancel: true,
  createdAt: "2026-01-01T00:00:00.000Z", startedAt: null, finishedAt: null, status: "running", statusReason: null,
  overridden: false, pausedBy: null, acknowledged: false, ...over,
});

const overview = (over: Partial<ResourceOverview> = {}): ResourceOverview => ({
  snapshot: snapshot(), activeJobs: [], queuedJobs: [], recentEvents: [], samples: [],
  peak: { cpuUsagePercent: 40, quorvaneRamMb: 400, minRamAvailableMb: 7000, maxAgentWorkers: 2 },
  runtimes: [
    { runtime: "blender", installed: false, running: false, version: null, pid: null, memoryUsageMb: null, lastUsed: null,
      state: "not_installed", keepWarmMinutes: 10, error: null, updatedAt: "2026-01-01T00:00:00.000Z" },
    { runtime: "local_ai_model", installed: false, running: false, version: null, pid: null, memoryUsageMb: null,
      lastUsed: null, state: "not_installed", keepWarmMinutes: 10, error: null, updatedAt: "2026-01-01T00:00:00.000Z" },
  ],
  policy: { mode: "balanced", maxAgentWorkers: null, performance: { reserveRamMb: null, allowHeavyBackground: true, pauseHeavyWhenStudioBusy: true } },
  notice: null, interruptedJobs: [], ...over,
});

afterEach(cleanup);

describe("the resource indicator", () => {
  const cases: [ResourceSnapshot["resourcePressure"], string][] = [
    ["low", "tone-neutral"], ["medium", "tone-neutral"], ["high", "tone-warning"], ["critical", "tone-error"],
  ];
  it.each(cases)("at %s pressure is drawn %s", (level, tone) => {
    render(<ResourceIndicator snapshot={snapshot({ resourcePressure: level, queuedJobs: 2 })} open={false} onToggle={() => {}} />);
    const button = screen.getByRole("button", { name: "Performance" });
    expect(button.className).toContain(tone);
    expect(button.textContent).toBe("CPU 3%310 MB1/3 agents2 queued");
  });

  it("toggles the panel and waits for its first snapshot", () => {
    let opened = 0;
    render(<ResourceIndicator snapshot={null} open={false} onToggle={() => opened++} />);
    fireEvent.click(screen.getByRole("button", { name: "Performance" }));
    expect(opened).toBe(1);
  });
});

describe("the Performance panel", () => {
  it("shows the machine, both runtimes and the jobs with their buttons", async () => {
    const shell = fakeShell();
    shell.answer(() =>
      overview({
        snapshot: snapshot({
          resourcePressure: "high",
          machineBudget: { maxAgentWorkers: 1, configuredAgentWorkers: 3, maxHeavyWorkers: 2, memoryHeadroomMb: 0, reductionReason: "HIGH resource pressure" },
        }),
        activeJobs: [job({}), job({ id: "j2", title: "Paused job", status: "paused" }), job({ id: "j3", title: "Fixed", canPause: false })],
        queuedJobs: [job({ id: "q1", title: "Waits", status: "deferred", statusReason: "HIGH resource pressure", canCancel: false })],
        notice: "HIGH resource pressure",
      }),
    );
    render(<PerformancePanel />);
    await act(flush);
    expect(screen.getByText("High pressure")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toContain("The machine is busy.");
    expect(screen.getByText("1 of 1 (configured 3)")).toBeTruthy();
    expect(screen.getAllByText("Not installed")).toHaveLength(2);
    expect(screen.getByText("Local AI model")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Pause" })).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: "Resume" })).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: "Run anyway" })).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });

  it("acts on a job and reads the overview again", async () => {
    const shell = fakeShell();
    let dismissed = false;
    shell.answer((cmd, args) => {
      if (cmd === "resource_job_action") {
        dismissed = args.action === "dismiss";
        return job({ id: args.jobId, acknowledged: true, status: "interrupted" });
      }
      return overview({ interruptedJobs: dismissed ? [] : [job({ id: "i1", title: "Old render", status: "interrupted" })] });
    });
    render(<PerformancePanel />);
    await act(flush);
    expect(screen.getByText("Old render")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
      await flush();
    });
    expect(shell.sent.map((f) => f.cmd)).toEqual(["get_resource_overview", "resource_job_action", "get_resource_overview"]);
    expect(shell.sent[1].args).toEqual({ jobId: "i1", action: "dismiss" });
    expect(screen.queryByText("Old render")).toBeNull();
  });

  it("shows a refused action and the critical banner", async () => {
    const shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd === "resource_job_action")
        throw { kind: "invalid", message: "memory pressure is CRITICAL: running this now would destabilize Quorvane" };
      return overview({ snapshot: snapshot({ resourcePressure: "critical" }), queuedJobs: [job({ id: "q", status: "queued" })] });
    });
    render(<PerformancePanel />);
    await act(flush);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Run anyway" }));
      await flush();
    });
    const alerts = screen.getAllByRole("alert").map((a) => a.textContent);
    expect(alerts[0]).toContain("Memory is almost full.");
    expect(alerts[1]).toContain("memory pressure is CRITICAL: running this now would destabilize Quorvane");
  });
});
