import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type {
  Bug, BugStatus, CaseStatus, DoctorFinding, DoctorScanResult, PlaytestCase, PlaytestResult, PlaytestSession, RuntimeLogLine,
} from "../lib/records";
import { fakeShell, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { keepFocusInTests } from "../test/focusGuard";
import { Announcer } from "../lib/announce";
import { DoctorView } from "./DoctorView";
import { confidencePercent, noteArg, outputWindow, scanSaid } from "./logic";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  localStorage.clear();
  shell = fakeShell();
  replies = {
    doctor_findings: () => [],
    playtest_sessions: () => [],
    bugs: () => [],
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
    scriptsKnown: 1, scriptsAnalyzed: 1, coverageGaps: [], scannedAt: new Date().toISOString(), scriptsFromSync: 0, ...patch,
  },
  findings, remotes: { sites: [], declared: [], unresolved: [] }, suppressions: [],
  listed: listedOf(findings), sitesTotal: 0,
});

// What a scan's answer says the whole list holds.
const listedOf = (findings: DoctorFinding[]): DoctorScanResult["listed"] => {
  const open = findings.filter((f) => f.status === "open");
  const categories = [...new Set(findings.map((f) => f.category))].map((category) => ({
    category, count: findings.filter((f) => f.category === category).length,
  }));
  return {
    total: findings.length,
    openErrors: open.filter((f) => f.severity === "error" || f.severity === "critical").length,
    openWarnings: open.filter((f) => f.severity === "warning").length,
    openInfos: open.filter((f) => f.severity === "info").length,
    categories,
  };
};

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

  it("says what each scan found in the page's live region", async () => {
    const found = [finding({ id: "a" }), finding({ id: "b", severity: "warning" }), finding({ id: "c", status: "ignored" })];
    replies.doctor_scan = (args) => scanResult(args.mode === "quick" ? found : []);
    render(<Announcer />);
    open();
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    fireEvent.click(screen.getByRole("button", { name: "Quick scan" }));
    await waitFor(() => expect(said()).toEqual(["Quick scan: 2 open finding(s)."]));
    await waitFor(() => expect((screen.getByRole("button", { name: "Full scan" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Full scan" }));
    await waitFor(() => expect(said()).toEqual(["Quick scan: 2 open finding(s).", "Full scan: 0 open finding(s)."]));
  });

  it("says a Full scan that read no script source as judging nothing, never as a clean count", async () => {
    replies.doctor_scan = () => scanResult([], {
      state: "incomplete_analysis", mode: "full", scriptsKnown: 0, scriptsAnalyzed: 0,
      coverageGaps: ["No script source was available, so security, performance and data rules did not run."],
    });
    render(<Announcer />);
    const { onLog } = open();
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    fireEvent.click(screen.getByRole("button", { name: "Full scan" }));
    const sentence = "Full scan: no script source could be read, so nothing was judged.";
    await waitFor(() => expect(said()).toEqual([sentence]));
    expect(onLog).toHaveBeenCalledWith("info", sentence);
  });

  const noGui = "No GUI snapshot, so UI and mobile layout rules did not run.";
  const quickNote = "Quick scan: 24 rules that need script source did not run. Run a Full scan to include them.";
  type Said = [string, "quick" | "full" | "targeted", DoctorFinding[], Partial<DoctorScanResult["health"]>, string];
  it.each<Said>([
    ["a judged full scan by its count", "full", [finding({})], { state: "high_risk" }, "Full scan: 1 open finding(s)."],
    ["a healthy quick scan by its count", "quick", [], { state: "healthy" }, "Quick scan: 0 open finding(s)."],
    ["a full scan that read nothing as judging nothing", "full", [], { state: "incomplete_analysis", scriptsKnown: 9, scriptsAnalyzed: 0 },
      "Full scan: no script source could be read, so nothing was judged."],
    ["a targeted scan that read nothing the same way", "targeted", [finding({ status: "ignored" })],
      { state: "incomplete_analysis", scriptsAnalyzed: 0 }, "Targeted scan: no script source could be read, so nothing was judged."],
    ["an unread full scan that still found something as incomplete, with why", "full", [finding({ severity: "info" })],
      { state: "incomplete_analysis", scriptsKnown: 4, scriptsAnalyzed: 0, coverageGaps: ["4 of 4 known scripts have not been read.", noGui] },
      `Full scan, incomplete analysis: 1 open finding(s) in what it examined. 4 of 4 known scripts have not been read. ${noGui}`],
    ["a full scan that read source but had gaps as incomplete, with why", "full", [],
      { state: "incomplete_analysis", coverageGaps: [noGui] }, `Full scan, incomplete analysis: 0 open finding(s) in what it examined. ${noGui}`],
    ["a quick scan by its count, since it never reads source", "quick", [],
      { state: "incomplete_analysis", scriptsAnalyzed: 0, coverageGaps: [quickNote] }, "Quick scan: 0 open finding(s)."],
    ["a full scan with the scripts it judged from code sync's files", "full", [finding({})],
      { state: "high_risk", scriptsKnown: 286, scriptsAnalyzed: 285, scriptsFromSync: 285 },
      "Full scan: 1 open finding(s). 285 scripts judged from the files code sync put in Studio."],
    ["one script judged so", "targeted", [], { state: "healthy", scriptsFromSync: 1 },
      "Targeted scan: 0 open finding(s). 1 script judged from the file code sync put in Studio."],
  ])("says %s", (_, mode, findings, health, sentence) =>
    expect(scanSaid(mode, scanResult(findings, { mode, ...health }))).toBe(sentence));

  it("says a scan's banner once, as sentences, in the page's one live region", async () => {
    replies.doctor_scan = () => scanResult([], {
      state: "incomplete_analysis", mode: "full", scriptsKnown: 3, scriptsAnalyzed: 2, scriptsFromSync: 2,
      coverageGaps: ["1 of 3 known scripts have not been read.", noGui],
    });
    render(<Announcer />);
    open();
    fireEvent.click(screen.getByRole("button", { name: "Full scan" }));
    const region = document.querySelector("[data-announcer]")!;
    await waitFor(() => expect([...region.children].map((l) => l.textContent)).toEqual([
      `Full scan, incomplete analysis: 0 open finding(s) in what it examined. 1 of 3 known scripts have not been read. ${noGui} ` +
        "2 scripts judged from the files code sync put in Studio.",
    ]));
    expect(screen.getByText("2 scripts judged from the files code sync put in Studio.")).toBeTruthy();
    // The banner is shown, not said again by a live region of its own.
    const banner = screen.getByText("Not examined").closest(".banner")!;
    expect(banner.closest("[role=status], [aria-live]")).toBeNull();
    expect(document.querySelectorAll("[role=status], [aria-live]")).toHaveLength(1);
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
    // Told from an effect, which may run just after the text is shown.
    await waitFor(() => expect(onErrors).toHaveBeenLastCalledWith(n));
  });

  it("lists only categories with findings, counts every status under All, and scans a chosen one", async () => {
    await scanned([finding({ id: "a" }), finding({ id: "b", category: "mobile", status: "ignored", title: "Tiny buttons" })]);
    const column = screen.getByRole("navigation", { name: "Categories" });
    expect(within(column).getAllByRole("button").map((b) => b.textContent)).toEqual(["All2", "Security1", "Mobile1"]);
    const pressed = () => within(column).getAllByRole("button", { pressed: true }).map((b) => b.textContent);
    expect(pressed()).toEqual(["All2"]);
    expect(screen.queryByRole("button", { name: /^Scan / })).toBeNull();
    fireEvent.click(within(column).getByRole("button", { name: /Mobile/ }));
    expect(pressed()).toEqual(["Mobile1"]);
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

  it("draws the first page a scan answers with, counts the whole list, and lists the rest when asked", async () => {
    const many = Array.from({ length: 230 }, (_, i) => finding({ id: `f${i}`, category: i < 150 ? "security" : "mobile" }));
    const first = { ...scanResult(many.slice(0, 100)), listed: listedOf(many) };
    replies.doctor_scan = () => first;
    const props = open();
    await waitFor(() => expect(sent("doctor_findings")).toHaveLength(1));
    replies.doctor_findings = () => many;
    fireEvent.click(await screen.findByRole("button", { name: "Run a Quick scan" }));
    await screen.findByText("Last scan just now");
    const cards = () => document.querySelectorAll(".doctor-card").length;
    expect(cards()).toBe(100);
    expect(screen.getByText(/230 errors/)).toBeTruthy();
    expect(props.onErrors).toHaveBeenLastCalledWith(230);
    expect(props.onLog).toHaveBeenCalledWith("info", "Quick scan: 230 open finding(s).");
    const column = screen.getByRole("navigation", { name: "Categories" });
    expect(within(column).getAllByRole("button").map((b) => b.textContent)).toEqual(["All230", "Security150", "Mobile80"]);
    fireEvent.click(screen.getByText("Show 100 more"));
    await waitFor(() => expect(cards()).toBe(200));
    expect(sent("doctor_findings")).toHaveLength(2);
    fireEvent.click(screen.getByText("Show 30 more"));
    expect(cards()).toBe(230);
    expect(sent("doctor_findings")).toHaveLength(2);

    // A category of an answer not held whole is listed first.
    fireEvent.click(screen.getByRole("button", { name: "Quick scan" }));
    await waitFor(() => expect(sent("doctor_scan")).toHaveLength(2));
    await waitFor(() => expect(cards()).toBe(100));
    fireEvent.click(within(column).getByRole("button", { name: /Mobile/ }));
    await waitFor(() => expect(cards()).toBe(80));
    expect(sent("doctor_findings")).toHaveLength(3);
    expect(screen.queryByText("Nothing outstanding in what was examined")).toBeNull();
  });

  it.each([
    ["quick", 0, "Run a Full scan to include the rules that need script source."],
    // The place was open, linked and ready: what was missing is scripts read in Studio, and the control that reads them.
    ["full", 0, "No script was read from Roblox Studio: select the scripts in Studio, click Read source in Agent settings, then scan again."],
    ["targeted", 0, "No script was read from Roblox Studio: select the scripts in Studio, click Read source in Agent settings, then scan again."],
    ["full", 3, ""],
  ] as const)("shows what a %s scan with %s scripts read left out, apart from a clean result", async (mode, read, advice) => {
    replies.doctor_scan = () =>
      scanResult([], { state: "incomplete_analysis", mode, scriptsAnalyzed: read, coverageGaps: ["No GUI snapshot."] });
    open();
    fireEvent.click(await screen.findByRole("button", { name: "Run a Quick scan" }));
    expect(await screen.findByText("Not enough was examined to judge")).toBeTruthy();
    expect(screen.getByText("Not examined")).toBeTruthy();
    expect(screen.getByText("No GUI snapshot.")).toBeTruthy();
    expect(screen.getByText(/^This is not the same as a clean result\./).textContent).toBe(
      `This is not the same as a clean result.${advice ? ` ${advice}` : ""}`,
    );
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

  it("opens a finding into its detail, says it is open, and gives the focus back as it closes", async () => {
    // The detail is drawn after the whole list: with many findings it must take the focus to be in reach.
    await scanned(Array.from({ length: 120 }, (_, i) => finding({ id: `f${i}`, title: `Finding ${i}` })));
    const card = (n: number) => screen.getByRole("button", { name: new RegExp(`ROBLOX_REMOTE_001Finding ${n}amount`) });
    const detail = (n: number) => screen.getByRole("complementary", { name: `Finding ${n}` });
    expect(card(90).getAttribute("aria-expanded")).toBe("false");
    expect(card(90).hasAttribute("aria-controls")).toBe(false);

    card(90).focus();
    fireEvent.click(card(90));
    expect(card(90).getAttribute("aria-expanded")).toBe("true");
    expect(card(90).getAttribute("aria-controls")).toBe(detail(90).id);
    expect(document.activeElement).toBe(within(detail(90)).getByRole("heading", { name: "Finding 90" }));

    // Another card moves the focus into its own detail; the first says it is closed.
    fireEvent.click(card(3));
    expect(document.activeElement).toBe(within(detail(3)).getByRole("heading", { name: "Finding 3" }));
    expect(card(90).getAttribute("aria-expanded")).toBe("false");

    fireEvent.click(within(detail(3)).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(document.activeElement).toBe(card(3));
    expect(card(3).getAttribute("aria-expanded")).toBe("false");

    // Pressed again, an open card closes its detail and keeps the focus.
    fireEvent.click(card(7));
    card(7).focus();
    fireEvent.click(card(7));
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(document.activeElement).toBe(card(7));

    // Only opening moves the focus: a detail shown again with its tab leaves it on the tab.
    fireEvent.click(card(7));
    fireEvent.click(screen.getByRole("tab", { name: "Playtest" }));
    const findingsTab = screen.getByRole("tab", { name: "Findings" });
    findingsTab.focus();
    fireEvent.click(findingsTab);
    expect(detail(7)).toBeTruthy();
    expect(document.activeElement).toBe(findingsTab);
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

  it("says each change of a finding's status in the page's live region, once", async () => {
    render(<Announcer />);
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    await scanned([finding({})]);
    replies.doctor_ignore_finding = () => finding({ status: "ignored" });
    replies.doctor_findings = () => [finding({ status: "ignored" })];
    fireEvent.click(screen.getByRole("button", { name: /Shop trusts the client/ }));
    fireEvent.click(screen.getByRole("button", { name: "Not an issue" }));
    await screen.findByRole("button", { name: "Reopen" });
    expect(said()).toEqual(["Quick scan: 1 open finding(s).", "Finding ignored. It stays in history."]);
    replies.doctor_reopen_finding = () => finding({});
    replies.doctor_findings = () => [finding({})];
    fireEvent.click(screen.getByRole("button", { name: "Reopen" }));
    await screen.findByRole("button", { name: "Not an issue" });
    replies.doctor_suppress_rule = () => [{ ruleId: "ROBLOX_REMOTE_001", reason: null }];
    fireEvent.click(screen.getByRole("button", { name: "Suppress rule" }));
    await waitFor(() => expect(said()).toEqual([
      "Finding ignored. It stays in history.", "Finding reopened.", "ROBLOX_REMOTE_001 switched off for this project.",
    ]));
  });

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

describe("the focus through a scan", () => {
  keepFocusInTests();
  it("stays on the scan button pressed while the scan runs and after, never on the heading, and starts no second scan", async () => {
    let held = -1;
    replies.doctor_scan = () => NO_REPLY;
    shell.answer((cmd, args, frame) => {
      if (cmd === "doctor_scan") held = frame.id;
      return replies[cmd] ? replies[cmd](args) : null;
    });
    open();
    const full = screen.getByRole("button", { name: "Full scan" });
    const took: Element[] = [];
    const watch = (e: FocusEvent) => took.push(e.target as Element);
    document.addEventListener("focusin", watch);
    onTestFinished(() => document.removeEventListener("focusin", watch));
    full.focus();
    fireEvent.click(full);
    await waitFor(() => expect(held).toBeGreaterThan(-1));
    expect(full.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(full);
    fireEvent.click(screen.getByRole("button", { name: "Quick scan" }));
    shell.push({ t: "result", id: held, ok: true, value: scanResult([finding({})], { mode: "full" }) });
    await screen.findByText("Last scan just now");
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20)));
    expect(sent("doctor_scan")).toHaveLength(1);
    expect(document.activeElement).toBe(full);
    expect(full.hasAttribute("aria-disabled")).toBe(false);
    expect(took).toEqual([full]);
  });
});

describe("the Playtest tab", () => {
  const lines = (n: number): RuntimeLogLine[] =>
    Array.from({ length: n }, (_, i) => ({ at: "", level: i === 0 ? "error" : "info", message: `line ${n - i}` }));

  const playCase = (id: string, status: CaseStatus = "not_run", notes: string | null = null): PlaytestCase => ({
    id, feature: "Boss", title: `Case ${id}`, steps: ["Walk in", "Hit it"], expectedResult: "It takes damage",
    status, notes, evidence: [], createdAt: "", completedAt: null,
  });
  const playtest = (id: string, result: PlaytestResult, cases: PlaytestCase[] = [], features = [id]): PlaytestSession => ({
    id, projectId: "p1", startedAt: new Date().toISOString(), endedAt: null, target: "pc", features, cases,
    changesetId: null, studioSession: null, notes: null, result,
  });
  const bug = (id: string, status: BugStatus): Bug => ({
    id, projectId: "p1", title: `Bug ${id}`, description: "", steps: [], expected: "", actual: "", evidence: [],
    affectedResources: [], severity: "medium", status, feature: null, sessionId: null, caseId: null, taskId: null,
    changesetId: null, recentChanges: [], createdAt: "", resolvedAt: null,
  });

  it("shows the newer session in progress, eight past ones, and the note for a Studio that is not connected", async () => {
    const past = Array.from({ length: 10 }, (_, i) => playtest(`Past ${i}`, i % 2 ? "failures" : "all_passed"));
    replies.playtest_sessions = () => [
      playtest("Newer", "in_progress", [playCase("c1", "pass"), playCase("c2", "fail", "nothing"), playCase("c3")]),
      playtest("Older", "in_progress"),
      ...past,
    ];
    open();
    fireEvent.click(await screen.findByRole("tab", { name: "Playtest" }));
    expect(await screen.findByRole("heading", { name: "Newer" })).toBeTruthy();
    expect(screen.getByText("1 passed · 1 failed · 1 not run")).toBeTruthy();
    expect(screen.getByText("Seen: nothing")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Create bug" })).toHaveLength(1);
    const shown = within(screen.getByRole("heading", { name: "Past sessions" }).parentElement!).getAllByRole("listitem");
    expect(shown.map((li) => li.textContent)).toEqual(past.slice(0, 8).map((p, i) => `${p.features[0]} — ${i % 2 ? "failures" : "all passed"} · just now`));
    expect(screen.getByText(/Connect Roblox Studio to capture Output during a playtest\./)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Capture Studio Output" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("starts, records, files a bug, sends its brief and finishes, loading again after each", async () => {
    const props = open();
    fireEvent.click(await screen.findByRole("tab", { name: "Playtest" }));
    expect(await screen.findByText("No session in progress.")).toBeTruthy();
    const field = screen.getByRole("textbox", { name: "Feature to test, e.g. Boss" });
    fireEvent.change(field, { target: { value: "  " } });
    expect((screen.getByRole("button", { name: "Start playtest session" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: " Boss " } });
    const session = playtest("s1", "in_progress", [playCase("c1"), playCase("c2", "fail")], ["Boss"]);
    replies.playtest_start = () => session;
    replies.playtest_sessions = () => [session];
    replies.bugs = () => [bug("b1", "open"), bug("b2", "fixed")];
    fireEvent.click(screen.getByRole("button", { name: "Start playtest session" }));
    expect(await screen.findByRole("heading", { name: "Boss" })).toBeTruthy();
    expect(sent("playtest_start")[0].args).toEqual({ projectId: "p1", features: ["Boss"], changesetId: null });
    expect(props.onLog).toHaveBeenCalledWith("info", "Playtest session started for Boss.");
    expect((field as HTMLInputElement).value).toBe("");

    replies.playtest_record = () => session;
    const prompt = vi.spyOn(window, "prompt");
    prompt.mockReturnValueOnce("no damage").mockReturnValueOnce(null);
    const fail = () => fireEvent.click(within(screen.getByText("Case c1").closest("li")!).getByRole("button", { name: "Fail" }));
    fail();
    await waitFor(() => expect(sent("playtest_record")).toHaveLength(1));
    fail();
    await waitFor(() => expect(sent("playtest_record")).toHaveLength(2));
    fireEvent.click(within(screen.getByText("Case c1").closest("li")!).getByRole("button", { name: "Pass" }));
    await waitFor(() => expect(sent("playtest_record")).toHaveLength(3));
    expect(sent("playtest_record").map((f) => [f.args.status, f.args.notes])).toEqual([["fail", "no damage"], ["fail", null], ["pass", null]]);
    expect(prompt).toHaveBeenCalledWith("What happened instead?");
    prompt.mockRestore();

    replies.bug_from_case = () => bug("b3", "open");
    fireEvent.click(screen.getByRole("button", { name: "Create bug" }));
    await waitFor(() => expect(props.onLog).toHaveBeenCalledWith("info", "Bug created: Bug b3"));
    expect(sent("bug_from_case")[0].args).toEqual({ projectId: "p1", sessionId: "s1", caseId: "c2", recentChanges: [], affected: [] });

    replies.bug_debug_brief = () => ({ findingId: "b1", title: "Bug b1", prompt: "Diagnose and fix one reported bug.", scope: [] });
    fireEvent.click(within(screen.getByText("Bug b1").closest("li")!).getByRole("button", { name: "Send to agent" }));
    await waitFor(() => expect(props.onOpenAgent).toHaveBeenCalledWith("Diagnose and fix one reported bug."));
    expect(props.onLog).toHaveBeenCalledWith("info", "Sent the bug to an agent with its evidence only.");

    replies.bug_set_status = (a) => bug(a.bugId, a.status);
    fireEvent.click(screen.getByRole("button", { name: "Mark fixed" }));
    fireEvent.click(screen.getByRole("button", { name: "Reopen" }));
    await waitFor(() => expect(sent("bug_set_status").map((f) => f.args)).toEqual([
      { bugId: "b1", status: "fixed" }, { bugId: "b2", status: "reopened" },
    ]));

    replies.playtest_finish = () => {
      throw { kind: "not_found", message: "not found: no such playtest session" };
    };
    const loads = sent("playtest_sessions").length;
    fireEvent.click(screen.getByRole("button", { name: "Finish session" }));
    expect((await screen.findByRole("alert")).textContent).toBe("not found: no such playtest session");
    expect(sent("playtest_sessions").length).toBe(loads);
    expect(screen.getByRole("heading", { name: "Boss" })).toBeTruthy();
  });

  it("switches capture on again at the next load after the user switched it off", async () => {
    let capturing = false;
    replies.runtime_capture_status = () => ({ capturing, playState: null, connected: true });
    replies.set_runtime_capture = (a) => (capturing = a.capture);
    replies.playtest_start = () => playtest("s1", "in_progress");
    open({ scanOnOpen: false, defaultMode: "quick", captureRuntimeLogs: true });
    fireEvent.click(await screen.findByRole("tab", { name: "Playtest" }));
    fireEvent.click(await screen.findByRole("button", { name: "Stop capturing Output" }));
    expect(await screen.findByRole("button", { name: "Capture Studio Output" })).toBeTruthy();
    expect(screen.getByText(/Studio is connected\./)).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "Feature to test, e.g. Boss" }), { target: { value: "Boss" } });
    fireEvent.click(screen.getByRole("button", { name: "Start playtest session" }));
    expect(await screen.findByRole("button", { name: "Stop capturing Output" })).toBeTruthy();
    expect(sent("set_runtime_capture").map((f) => f.args.capture)).toEqual([true, false, true]);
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

describe("the Release tab", () => {
  it("builds the report only on request, shows its checks, and copies its Markdown", async () => {
    const report = {
      projectId: "p1", readiness: "ready_with_warnings", recommendation: "Ready, with 1 warning(s) to look at.",
      checks: [
        { label: "Doctor errors", state: "pass", detail: "0 open error(s)" },
        { label: "Playtests", state: "unknown", detail: "No playtest session has been run." },
      ],
      unexamined: ["Script source was not read."],
    };
    replies.release_report = () => report;
    replies.release_report_markdown = () => "# Release report\n";
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const props = open();
    fireEvent.click(await screen.findByRole("tab", { name: "Release" }));
    expect(screen.queryByRole("button", { name: "Copy report" })).toBeNull();
    expect(sent("release_report")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Prepare for release" }));
    expect(await screen.findByText("Ready, with 1 warning(s) to look at.")).toBeTruthy();
    expect(sent("release_report")[0].args).toEqual({ projectId: "p1", changed: [] });
    expect(screen.getByText("ready with warnings").className).toBe("badge badge-warning");
    expect(screen.getByText("not checked").className).toBe("badge badge-neutral");
    expect(screen.getByText("pass").className).toBe("badge badge-success");
    expect(screen.getByText("Script source was not read.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Copy report" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("# Release report\n"));
    expect(sent("release_report_markdown")[0].args).toEqual({ projectId: "p1", changed: [] });
    expect(props.onLog).toHaveBeenCalledWith("info", "Release report copied as Markdown.");

    writeText.mockRejectedValueOnce(new Error("clipboard refused"));
    fireEvent.click(screen.getByRole("button", { name: "Copy report" }));
    expect((await screen.findByRole("alert")).textContent).toBe("clipboard refused");
  });
});
