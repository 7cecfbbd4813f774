import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell, flush } from "../../test/fakeWire";
import type { AnimationJob } from "../../lib/records";
import { AnimationProposalHost, reportLines } from "./AnimationProposal";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settle = () => act(async () => {
  for (let i = 0; i < 4; i++) await flush();
});

const warning = {
  text: "LeftElbow x = -20° at 0.00 s: a body only goes from -10° to 160° there.",
  key: "{joint} {axis} = {angle}° at {time}: a body only goes from {lo}° to {hi}° there.",
  values: { angle: "-20", axis: "x", hi: "160", joint: "LeftElbow", lo: "-10", time: "0.00 s" },
};

const job = (over: Partial<AnimationJob>): AnimationJob => ({
  id: "a1", projectId: "p1", windowId: "w1", name: "Wave", status: "presented",
  report: { duration: 1, keys: 3, warnings: [warning, "a plain note", 7], facts: [], tips: [] },
  baseJobId: null, createdAt: "2026-01-01T00:00:00.000Z", renderNote: null, ...over,
});

describe("the report panel", () => {
  it("translates message objects by their key, their decimals in the page's number form, and shows plain strings as they are", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const fr = await import("./AnimationProposal");
      expect(fr.reportLines(job({}).report && (job({}).report as { warnings: unknown }).warnings)).toEqual([
        "LeftElbow x = -20° à 0,00 s : un corps ne va que de -10° à 160° à cet endroit.",
        "a plain note",
      ]);
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
    }
    expect(reportLines([warning])).toEqual([warning.text]);
    expect(reportLines("x")).toEqual([]);
  });
});

describe("the animation dialog", () => {
  it("shows the first of three, the reading's failure in place of the player, and declines with nothing attached", async () => {
    const shell = fakeShell();
    const decisions: unknown[] = [];
    shell.answer((cmd, args) => {
      if (cmd === "pending_animation_proposals") return [job({}), job({ id: "a2" }), job({ id: "a3" })];
      if (cmd === "read_animation") throw { kind: "not_found", message: "not found: baked.json" };
      if (cmd === "decide_animation") {
        decisions.push(args);
        return { job: job({ status: "declined" }), studio: null, file: null };
      }
      if (cmd === "plugin:event|listen") return 1;
      return null;
    });
    const notify = vi.fn();
    render(<AnimationProposalHost projectId="p1" notify={notify} />);
    await settle();
    expect(screen.getByRole("dialog", { name: "New animation" })).toBeTruthy();
    expect(screen.getByText("New animation: Wave")).toBeTruthy();
    expect(screen.getByText("2 more waiting")).toBeTruthy();
    expect(screen.getByText("not found: baked.json")).toBeTruthy();
    expect(screen.getByText("Worth a look")).toBeTruthy();
    expect(screen.getByText("1.00 s · 3 keys")).toBeTruthy();
    fireEvent.click(screen.getByText("Ask for changes"));
    expect((screen.getByText("Send the change request") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("Back"));
    fireEvent.click(screen.getByText("Decline"));
    await settle();
    expect(decisions).toEqual([{ jobId: "a1", decision: "decline", feedback: "", images: [] }]);
    expect(notify).toHaveBeenCalledWith("Animation declined", "Wave", "info");
    expect(screen.getByText("1 more waiting")).toBeTruthy();
  });
});
