import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NOT_BUILT_MESSAGE } from "../lib/command";
import type { DoctorFinding, DoctorScanResult, RuntimeLogLine } from "../lib/records";
import { fakeShell, type FakeShell } from "../test/fakeWire";
import { DoctorView } from "./DoctorView";
import { confidencePercent, noteArg, outputWindow } from "./logic";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  localStorage.clear();
  shell = fakeShell();
  replies = {
    doctor_findings: () => [],
    playtest_sessions: () => {
      throw { kind: "invalid", message: NOT_BUILT_MESSAGE };
    },
    bugs: () => {
      throw { kind: "invalid", message: NOT_BUILT_MESSAGE };
    },
    runtime_capture_status: () => ({ capturing: false, playState: null, connected: false }),
  };
  shell.answer((cmd, args) => (replies[cmd] ? replies[cmd](args) : null));
});
afterEach(cleanup);

const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);

const finding = (patch: Partial<DoctorFinding>): DoctorFinding => ({
  id: "f1", projectId: "p1", ruleId: "ROBLOX_REMOTE_001", ruleVersion: 2, category: "security", severity: "error",
  title: "Shop trusts the client", summary: "amount is used directly", whyItMatters: "Clients lie.",
  evidence: [
    { resource: "ServerScriptService.Shop", detail: "handler", line: 12 },
    { resource: "ReplicatedStorage.Buy", detail: "the remote", line: null },
  ],
  affectedResources: ["ServerScriptService.Shop", "ReplicatedStorage.Buy"], confidence: 0.85, deterministic: true,
  suggestedAction: "Check the type.", autoFixAvailable: false, requiresUserApproval: true, source: "rule",
  status: "open", note: null, fingerprint: "fp", createdAt: "2025-01-01T00:00:00.000Z",
  updatedAt: "2025-01-01T00:00:00.000Z", resolvedAt: null, ...patch,
});

const scanResult = (findings: DoctorFinding[], patch: Partial<DoctorScanResult["health"]> = {}): DoctorScanResult => ({
  health: {
    projectId: "p1", state: "high_risk", mode: "quick", errors: 0, warnings: 0, infos: 0, categories: [],
    scriptsKnown: 1, scriptsAnalyzed: 1, coverageGaps: [], scannedAt: new Date().toISOString(), ...patch,
  },
  findings, remotes: { sites: [], declared: [], unresolved: [] }, suppressions: [],
});

function open(
  doctor: Record<string, unknown> = { scanOnOpen: false, defaultMode: "quick", captureRuntimeLogs: false },
  readStudioSources?: () => Promise<unknown>,
) {
  const props = { onOpenAgent: vi.fn(), onErrors: vi.fn(), onLog: vi.fn(), readStudioSources };
  render(<DoctorView project={{ id: "p1" }} settings={{ doctor } as any} studioPresence={null} {...props} />);
  return props;
}

async function scanned(findings: DoctorFinding[]) {
  replies.doctor_scan = () => scanResult(findings);
  const props = open();
  fireEvent.click(await screen.findByRole("button", { name: "Run a Quick scan" }));
  await screen.findByText("Last scan just now");
  return props;
}

describe("the Doctor's small rules", () => {
  it.each([
    [0.85, 85], [0.125, 13], [1, 100], [0, 0], [null, null], [Number.NaN, null],
  ])("confidence %s shows %s", (c, pct) => expect(confidencePercent(c as number | null)).toBe(pct));
  it.each([["", null], ["   ", null], ["  fine  ", "fine"], ["a b", "a b"]])("note %j is sent as %j", (text, arg) =>
    expect(noteArg(text)).toBe(arg));
  it("keeps the newest lines of a newest-first answer, oldest of them on top", () => {
    const lines: RuntimeLogLine[] = Array.from({ length: 45 }, (_, i) => ({ at: "", level: "info", message: `line ${45 - i}` }));
    const shown = outputWindow(lines).map((l) => l.message);
    expect(shown).toHaveLength(40);
    expect(shown[0]).toBe("line 6");
    expect(shown[39]).toBe("line 45");
  });
});

describe("the Findings tab", () => {
  it("shows nothing stored until a scan runs, then the stored statuses", async () => {
    replies.doctor_findings = () => [finding({ status: "ignored" })];
    replies.doctor_scan = () => scanResult([finding({ status: "ignored", note: "known" })]);
    open();
    await waitFor(() => expect(sent("doctor_findings")).toHaveLength(1));
    expect(screen.getByText("Nothing has been examined yet")).toBeTruthy();
    expect(sent("doctor_scan")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Run a Quick scan" }));
    const card = await screen.findByRole("button", { name: /Shop trusts the client/ });
    expect(card.className).toContain("closed");
    expect(within(card).getByText("Ignored")).toBeTruthy();
    expect(within(card).getByText("2 resources")).toBeTruthy();
    expect(sent("doctor_scan")[0].args).toEqual({ projectId: "p1", mode: "quick", categories: [] });
  });

  it("shows the last scan again after a reload, with the statuses read fresh", async () => {
    replies.doctor_scan = () => scanResult([finding({})]);
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Run a Quick scan" }));
    await screen.findByRole("button", { name: /Shop trusts the client/ });
    cleanup();

    replies.doctor_findings = () => [finding({ status: "ignored" })];
    open();
    expect(screen.queryByText("Nothing has been examined yet")).toBeNull();
    await waitFor(() => expect(within(screen.getByRole("button", { name: /Shop trusts the client/ })).getByText("Ignored")).toBeTruthy());
    expect(sent("doctor_scan")).toHaveLength(1);
  });

  it("has a Full scan wait for the sources of the scripts selected in Studio, and a Quick scan not ask", async () => {
    const order: string[] = [];
    replies.doctor_scan = (args) => {
      order.push(`scan ${args.mode}`);
      return scanResult([]);
    };
    const read = vi.fn(async () => {
      order.push("read");
      return true;
    });
    open(undefined, read);
    fireEvent.click(screen.getByRole("button", { name: "Full scan" }));
    await waitFor(() => expect(order).toEqual(["read", "scan full"]));
    await waitFor(() => expect((screen.getByRole("button", { name: "Quick scan" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Quick scan" }));
    await waitFor(() => expect(order).toEqual(["read", "scan full", "scan quick"]));
  });

  it("runs one automatic scan in the default mode and highlights its button", async () => {
    replies.doctor_scan = () => scanResult([]);
    const { onLog } = open({ scanOnOpen: true, defaultMode: "full", captureRuntimeLogs: false });
    await waitFor(() => expect(onLog).toHaveBeenCalledWith("info", "Full scan: 0 open finding(s)."));
    expect(sent("doctor_scan").map((f) => f.args.mode)).toEqual(["full"]);
    expect(screen.getByRole("button", { name: "Full scan" }).className).toContain("btn-primary");
    expect(screen.getByRole("button", { name: "Quick scan" }).className).not.toContain("btn-primary");
    expect(screen.getByText("Nothing outstanding in what was examined")).toBeTruthy();
  });

  it.each([
    ["one critical and one error", [finding({ id: "a", severity: "critical" }), finding({ id: "b" }), finding({ id: "c", status: "ignored" })], 2],
    ["only warnings", [finding({ id: "a", severity: "warning" }), finding({ id: "b", status: "resolved" })], 0],
  ])("passes on the open error count: %s", async (_, findings, n) => {
    const { onErrors } = await scanned(findings as DoctorFinding[]);
    expect(onErrors).toHaveBeenLastCalledWith(n);
  });

  it("lists only categories with findings, counts every status under All, and scans a chosen one", async () => {
    await scanned([finding({ id: "a" }), finding({ id: "b", category: "mobile", status: "ignored", title: "Tiny buttons" })]);
    const column = screen.getByRole("navigation", { name: "Categories" });
    expect(within(column).getAllByRole("button").map((b) => b.textContent)).toEqual(["All2", "Security1", "Mobile1"]);
    expect(screen.queryByRole("button", { name: /^Scan / })).toBeNull();
    fireEvent.click(within(column).getByRole("button", { name: /Mobile/ }));
    expect(screen.queryByRole("button", { name: /Shop trusts the client/ })).toBeNull();
    replies.doctor_scan = () => scanResult([]);
    fireEvent.click(screen.getByRole("button", { name: "Scan Mobile" }));
    await waitFor(() => expect(sent("doctor_scan")).toHaveLength(2));
    expect(sent("doctor_scan")[1].args).toEqual({ projectId: "p1", mode: "targeted", categories: ["mobile"] });
  });

  it("draws a long list a page at a time and starts again at a new category", async () => {
    const many = Array.from({ length: 230 }, (_, i) => finding({ id: `f${i}`, category: i < 150 ? "security" : "mobile" }));
    await scanned(many);
    const cards = () => document.querySelectorAll(".doctor-card").length;
    expect(cards()).toBe(100);
    fireEvent.click(screen.getByText("Show 100 more"));
    expect(cards()).toBe(200);
    fireEvent.click(screen.getByText("Show 30 more"));
    expect(cards()).toBe(230);
    expect(screen.queryByText(/^Show \d+ more$/)).toBeNull();
    fireEvent.click(screen.getByText("Security"));
    expect(cards()).toBe(100);
    expect(screen.getByText("Show 50 more")).toBeTruthy();
  });

  it("shows what was not examined and an incomplete result apart from a clean one", async () => {
    replies.doctor_scan = () => scanResult([], { state: "incomplete_analysis", coverageGaps: ["No GUI snapshot."] });
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Run a Quick scan" }));
    expect(await screen.findByText("Not enough was examined to judge")).toBeTruthy();
    expect(screen.getByText("Not examined")).toBeTruthy();
    expect(screen.getByText("No GUI snapshot.")).toBeTruthy();
  });

  it("opens the detail with its confidence and evidence lines", async () => {
    await scanned([finding({})]);
    fireEvent.click(screen.getByRole("button", { name: /Shop trusts the client/ }));
    const detail = screen.getByRole("complementary", { name: "Shop trusts the client" });
    expect(detail.textContent).toContain("ROBLOX_REMOTE_001 v2 Local rule, no AI used · confidence 85%");
    expect(within(detail).getByText("Why this matters")).toBeTruthy();
    const evidence = within(detail).getAllByRole("listitem").map((li) => li.textContent);
    expect(evidence).toEqual(["ServerScriptService.Shop line 12handler", "ReplicatedStorage.Buythe remote"]);
    fireEvent.click(within(detail).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("complementary")).toBeNull();
  });

  it.each([["", null], ["   ", null], ["  by design  ", "by design"]])(
    "sends the note %j as %j and reloads the findings", async (typed, note) => {
      const { onLog } = await scanned([finding({})]);
      replies.doctor_ignore_finding = () => finding({ status: "ignored", note });
      replies.doctor_findings = () => [finding({ status: "ignored", note })];
      fireEvent.click(screen.getByRole("button", { name: /Shop trusts the client/ }));
      fireEvent.change(screen.getByLabelText("Why is this fine? (optional)"), { target: { value: typed } });
      fireEvent.click(screen.getByRole("button", { name: "Not an issue" }));
      await waitFor(() => expect(onLog).toHaveBeenCalledWith("info", "Finding ignored. It stays in history."));
      expect(sent("doctor_ignore_finding")[0].args).toEqual({ findingId: "f1", note });
      expect(await screen.findByRole("button", { name: "Reopen" })).toBeTruthy();
    },
  );

  it("suppresses the rule with the note as reason, and shows a failure in the banner", async () => {
    const { onLog } = await scanned([finding({})]);
    fireEvent.click(screen.getByRole("button", { name: /Shop trusts the client/ }));
    fireEvent.change(screen.getByLabelText("Why is this fine? (optional)"), { target: { value: " test place " } });
    replies.doctor_suppress_rule = () => {
      throw { kind: "db", message: "database lock poisoned" };
    };
    fireEvent.click(screen.getByRole("button", { name: "Suppress rule" }));
    expect((await screen.findByRole("alert")).textContent).toContain("database lock poisoned");
    expect(sent("doctor_suppress_rule")[0].args).toEqual({ projectId: "p1", ruleId: "ROBLOX_REMOTE_001", reason: "test place" });
    replies.doctor_suppress_rule = () => [{ ruleId: "ROBLOX_REMOTE_001", reason: "test place" }];
    fireEvent.click(screen.getByRole("button", { name: "Suppress rule" }));
    await waitFor(() => expect(onLog).toHaveBeenCalledWith("info", "ROBLOX_REMOTE_001 switched off for this project."));
  });

  it("hands the fix brief to an agent, and logs a failure instead of the banner", async () => {
    const { onOpenAgent, onLog } = await scanned([finding({})]);
    replies.doctor_fix_brief = () => ({ findingId: "f1", title: "t", prompt: "Fix it", scope: [] });
    fireEvent.click(screen.getByRole("button", { name: /Shop trusts the client/ }));
    fireEvent.click(screen.getByRole("button", { name: "Fix with an agent" }));
    await waitFor(() => expect(onOpenAgent).toHaveBeenCalledWith("Fix it"));
    expect(onLog).toHaveBeenCalledWith("info", "Prepared a targeted fix task for ROBLOX_REMOTE_001. Review the ChangeSet before applying.");
    replies.doctor_fix_brief = () => {
      throw { kind: "not_found", message: "not found: no such finding" };
    };
    fireEvent.click(screen.getByRole("button", { name: "Fix with an agent" }));
    await waitFor(() => expect(onLog).toHaveBeenCalledWith("error", "not found: no such finding"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the Playtest tab", () => {
  const lines = (n: number): RuntimeLogLine[] =>
    Array.from({ length: n }, (_, i) => ({ at: "", level: i === 0 ? "error" : "info", message: `line ${n - i}` }));

  it("shows the not-available line of the test lab and the note for a Studio that is not connected", async () => {
    open();
    fireEvent.click(await screen.findByRole("tab", { name: "Playtest" }));
    expect((await screen.findByRole("status")).textContent).toBe(NOT_BUILT_MESSAGE);
    expect(screen.getByText(/Connect Roblox Studio to capture Output during a playtest\./)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Capture Studio Output" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("No session in progress.")).toBeTruthy();
  });

  it.each([[true, 1], [false, 0]])("with capture set to %s, a connected Studio's capture is turned on %s time(s)", async (setting, calls) => {
    replies.runtime_capture_status = () => ({ capturing: false, playState: "play", connected: true });
    replies.set_runtime_capture = (a) => a.capture;
    open({ scanOnOpen: false, defaultMode: "quick", captureRuntimeLogs: setting });
    fireEvent.click(await screen.findByRole("tab", { name: "Playtest" }));
    await waitFor(() => expect(sent("runtime_capture_status")).toHaveLength(1));
    await screen.findByText(setting ? /Studio is play, and Output is being captured\./ : /Studio is play\./);
    expect(sent("set_runtime_capture")).toHaveLength(calls);
  });

  it("shows the 40 newest Output lines while the heading counts them all", async () => {
    replies.runtime_capture_status = () => ({ capturing: true, playState: null, connected: true });
    replies.runtime_logs = () => lines(45);
    open();
    fireEvent.click(await screen.findByRole("tab", { name: "Playtest" }));
    fireEvent.click(await screen.findByRole("button", { name: "Refresh logs" }));
    expect(await screen.findByText("Studio Output (45 lines kept)")).toBeTruthy();
    const shown = screen.getAllByText(/^line \d+$/).map((li) => li.textContent);
    expect(shown).toHaveLength(40);
    expect(shown[0]).toBe("line 6");
    expect(shown[39]).toBe("line 45");
    expect(screen.getByText("line 45").className).toBe("log-error");
    replies.set_runtime_capture = () => false;
    fireEvent.click(screen.getByRole("button", { name: "Stop capturing Output" }));
    await waitFor(() => expect(screen.queryByText(/lines kept/)).toBeNull());
  });
});
