// The Doctor view's first render of a scan of 2,000 findings: mounted with
// the automatic scan on, until the list's first page of cards is drawn
// (target: under 200 ms).
//   cd desktop/ui && npx vitest bench --run --config ../../bench/doctor_view.vitest.mjs
import { cleanup, render, waitFor } from "@testing-library/react";
import { bench } from "vitest";
import { CARD_PAGE, DoctorView } from "../desktop/ui/src/doctor/DoctorView";
import type { DoctorFinding, DoctorScanResult } from "../desktop/ui/src/lib/records";
import { fakeShell } from "../desktop/ui/src/test/fakeWire";

const CATEGORIES = ["security", "performance", "mobile", "ui_ux", "assets"] as const;
const SEVERITIES = ["info", "warning", "error", "critical"] as const;

const findings: DoctorFinding[] = Array.from({ length: 2000 }, (_, i) => ({
  id: `f${i}`, projectId: "p1", ruleId: `ROBLOX_PERF_00${i % 5}`, ruleVersion: 1, category: CATEGORIES[i % 5],
  severity: SEVERITIES[i % 4], title: `Finding ${i} in ServerScriptService.Script${i}`,
  summary: "A loop runs every frame over every part of the workspace.", whyItMatters: "Frames drop.",
  evidence: [{ resource: `ServerScriptService.Script${i}`, detail: "RunService.Heartbeat:Connect", line: i }],
  affectedResources: [`ServerScriptService.Script${i}`], confidence: 0.8, deterministic: true,
  suggestedAction: "Cache the parts.", autoFixAvailable: false, requiresUserApproval: true, source: "rule",
  status: i % 10 === 0 ? "ignored" : "open", note: null, fingerprint: `fp${i}`,
  createdAt: "2025-01-01T00:00:00.000Z", updatedAt: "2025-01-01T00:00:00.000Z", resolvedAt: null,
}));
const result: DoctorScanResult = {
  health: {
    projectId: "p1", state: "high_risk", mode: "quick", errors: 900, warnings: 450, infos: 450, categories: [],
    scriptsKnown: 2000, scriptsAnalyzed: 2000, coverageGaps: [], scannedAt: "2025-01-01T00:00:00.000Z",
  },
  findings, remotes: { sites: [], declared: [], unresolved: [] }, suppressions: [],
};

const shell = fakeShell();
// The stored findings the view loads on opening are not drawn before a scan,
// so only the scan's reply travels here.
shell.answer((cmd) => (cmd === "doctor_scan" ? result : cmd === "doctor_findings" ? [] : null));
const settings = { doctor: { scanOnOpen: true, defaultMode: "quick", captureRuntimeLogs: false } } as never;

// The page decodes the scan's reply before it draws anything: its share of the figure.
const text = JSON.stringify({ t: "result", id: 1, ok: true, value: result });
bench("decoding the scan reply of 2,000 findings", () => {
  JSON.parse(text);
}, { iterations: 10, warmupIterations: 2 });

bench("first render of 2,000 findings", async () => {
  const view = render(
    <DoctorView project={{ id: "p1" }} settings={settings} onOpenAgent={() => {}} onErrors={() => {}} onLog={() => {}} />,
  );
  await waitFor(() => {
    if (view.container.querySelectorAll(".doctor-card").length !== CARD_PAGE) throw new Error("not drawn yet");
  }, { interval: 1, timeout: 5000 });
  cleanup();
}, { iterations: 10, warmupIterations: 2 });
