import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import SettingsDialog from "../settings/SettingsDialog";
import { fakeShell, flush, NO_REPLY } from "../test/fakeWire";
import type { ModelJob } from "../lib/records";
import { recolorFactor, factorFor } from "../threed/recolor";
import { BlenderPrompt, progressLine } from "./BlenderPrompt";
import { ModelProposalHost, readReport } from "./ModelProposal";
import { queueWith } from "./proposalQueue";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settle = () => act(async () => {
  for (let i = 0; i < 4; i++) await flush();
});

const job = (over: Partial<ModelJob>): ModelJob => ({
  id: "m1", projectId: "p1", windowId: "w1", name: "Crate", status: "presented",
  report: {
    triangles: 1520, sizeStuds: [7.14, 3, 12.5], robloxParts: 2, warnings: ["a", "b"],
    palette: { Wood: [1, 0, 0], Roof: [0, 1, 0] },
    variants: [{ name: "Night", colors: { Wood: [0, 0, 1] } }],
  },
  error: null, baseJobId: null, createdAt: "2026-01-01T00:00:00.000Z", banked: false, ...over,
});

// A shell with pending proposals, recording decisions and toasts.
function workshopShell(pending: ModelJob[], decide: (args: any) => unknown = () => ({ job: {}, studio: "Added Workspace.Crate.", file: null })) {
  const shell = fakeShell();
  const decisions: any[] = [];
  shell.answer((cmd, args) => {
    if (cmd === "pending_model_proposals") return pending.filter((j) => j.projectId === args.projectId);
    if (cmd === "read_model_file") {
      if (args.file === "glb") throw { kind: "not_found", message: "not found: model.glb" };
      return "UE5H";
    }
    if (cmd === "decide_model") {
      decisions.push(args);
      return decide(args);
    }
    if (cmd === "plugin:event|listen") return 1;
    return null;
  });
  return { shell, decisions };
}

describe("the proposal queue", () => {
  it("keeps one entry per job, a job presented again going last", () => {
    const a = job({ id: "a" });
    const b = job({ id: "b" });
    expect(queueWith(queueWith([a, b], job({ id: "a", name: "Again" })), job({ id: "c" })).map((j) => [j.id, j.name])).toEqual([
      ["b", "Crate"], ["a", "Again"], ["c", "Crate"],
    ]);
  });

  it("shows the first proposal, counts the rest and ignores other projects", async () => {
    const { shell } = workshopShell([job({ id: "m1" }), job({ id: "m2", name: "Barrel" }), job({ id: "m3" })]);
    render(<ModelProposalHost projectId="p1" notify={() => {}} />);
    await settle();
    expect(screen.getByText("New 3D model: Crate")).toBeTruthy();
    expect(screen.getByText("2 more waiting")).toBeTruthy();
    shell.push({ t: "event", event: "model-proposal", payload: job({ id: "m9", projectId: "p2" }) });
    await settle();
    expect(screen.getByText("2 more waiting")).toBeTruthy();
    // Shown again: it moves behind the others.
    shell.push({ t: "event", event: "model-proposal", payload: job({ id: "m1", name: "Crate v2" }) });
    await settle();
    expect(screen.getByText("New 3D model: Barrel")).toBeTruthy();
    expect(await screen.findByAltText("preview 0")).toBeTruthy();
    expect(screen.getByTestId("model-facts").textContent).toBe(
      `${(1520).toLocaleString()} triangles (max 20 000) · 7.1 × 3.0 × 12.5 studs · 2 parts`,
    );
    expect(screen.getByText("a · b")).toBeTruthy();
  });
});

describe("answering a model", () => {
  it("accepts in the chosen colours, or the model's own", async () => {
    const notify = vi.fn();
    const { decisions } = workshopShell([job({ id: "m1" }), job({ id: "m2" })]);
    render(<ModelProposalHost projectId="p1" notify={notify} />);
    await settle();
    const group = screen.getByRole("radiogroup", { name: "Colours" });
    expect(group.textContent).toBe("OriginalNight");
    // The browser's radios under one name: the colours are one Tab stop that arrows move in.
    const names = within(group).getAllByRole("radio").map((r) => (r instanceof HTMLInputElement && r.type === "radio" ? r.name : ""));
    expect(names[0] !== "" && names.every((n) => n === names[0])).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: "Night" }));
    fireEvent.click(screen.getByText("Add to my game"));
    await settle();
    expect(decisions[0]).toEqual({ jobId: "m1", decision: "accept", feedback: "Night", images: [] });
    expect(notify).toHaveBeenCalledWith("Added to your game", "Added Workspace.Crate.", "success");
    // The next one in the queue, in its own colours.
    fireEvent.click(screen.getByRole("radio", { name: "Night" }));
    fireEvent.click(screen.getByRole("radio", { name: "Original" }));
    fireEvent.click(screen.getByText("Add to my game"));
    await settle();
    expect(decisions[1].feedback).toBe("");
    expect(screen.queryByTestId("model-proposal")).toBeNull();
  });

  it("says when the model reached Studio but not the project's files", async () => {
    const notify = vi.fn();
    const refused = "The model was not copied into the project: assets is a link: Quorvane writes into a project only "
      + "through its own folders, so it wrote nothing through it.";
    workshopShell([job({ id: "m1" })], () => ({ job: {}, studio: "Added Workspace.Crate.", file: null, notCopied: refused }));
    render(<ModelProposalHost projectId="p1" notify={notify} />);
    await settle();
    fireEvent.click(screen.getByText("Add to my game"));
    await settle();
    expect(notify.mock.calls).toEqual([
      ["Added to your game", "Added Workspace.Crate.", "success"],
      ["Not copied into the project", refused, "error"],
    ]);
  });

  it("says in French why the model was not copied, on a page loaded in French", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      // The page's modules as a French page loads them, React and the wire included.
      const [{ act: actFr, fireEvent: fire, render: renderFr, screen: screenFr, cleanup: cleanupFr }, { ModelProposalHost: Host },
        { fakeShell: frenchShell, flush: flushFr }, { uiDictionary }] = await Promise.all([
        import("@testing-library/react"), import("./ModelProposal"), import("../test/fakeWire"), import("../i18n/fr")]);
      const shell = frenchShell();
      shell.answer((cmd) => {
        if (cmd === "pending_model_proposals") return [job({ id: "m1" })];
        if (cmd === "read_model_file") throw { kind: "not_found", message: "not found: model.glb" };
        if (cmd === "decide_model") {
          return { job: {}, studio: "Added Workspace.Crate.", file: null,
            notCopied: "The model was not copied into the project: assets is a link: Quorvane writes into a project only through its own folders, so it wrote nothing through it." };
        }
        if (cmd === "plugin:event|listen") return 1;
        return null;
      });
      const notify = vi.fn();
      const settleFr = () => actFr(async () => {
        for (let i = 0; i < 4; i++) await flushFr();
      });
      renderFr(<Host projectId="p1" notify={notify} />);
      await settleFr();
      fire.click(screenFr.getByText(uiDictionary["Add to my game"]));
      await settleFr();
      expect(notify.mock.calls[1]).toEqual([uiDictionary["Not copied into the project"],
        "Le modèle n'a pas été copié dans le projet : assets est un lien : Quorvane n'écrit dans un projet qu'à travers ses propres dossiers, il n'a donc rien écrit à travers lui.",
        "error"]);
      cleanupFr();
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
    }
  });

  it("asks before the first model would be shared, keeps the answer as the setting, then adds the model", async () => {
    for (const [choice, shared] of [["Keep them private", false], ["Share under my name", true]] as const) {
      const shell = fakeShell();
      let settings: Record<string, unknown> = { defaultProviderId: "demo", shareAssetsWithCommunity: null };
      const sent: string[] = [];
      shell.answer((cmd, args) => {
        if (cmd === "pending_model_proposals") return [job({ id: "m1" }), job({ id: "m2" })];
        if (cmd === "get_settings") return settings;
        if (cmd === "update_settings") return (settings = args.settings);
        if (cmd === "decide_model") {
          sent.push(args.jobId);
          return { job: {}, studio: "Added.", file: null };
        }
        return cmd === "plugin:event|listen" ? 1 : null;
      });
      render(<ModelProposalHost projectId="p1" notify={() => {}} />);
      await settle();
      fireEvent.click(screen.getByText("Add to my game"));
      await settle();
      // Nothing is added, and so nothing shared, before the answer; Escape goes back to the model.
      const ask = screen.getByRole("group", { name: "Share your 3D models with the community?" });
      expect(ask.getAttribute("aria-describedby")).toBeTruthy();
      expect(document.activeElement).toBe(within(ask).getByRole("button", { name: "Keep them private" }));
      expect(sent).toEqual([]);
      fireEvent.keyDown(ask, { key: "Escape" });
      expect(screen.queryByRole("group", { name: "Share your 3D models with the community?" })).toBeNull();
      fireEvent.click(screen.getByText("Add to my game"));
      await settle();
      fireEvent.click(screen.getByRole("button", { name: choice }));
      await settle();
      expect([choice, settings.shareAssetsWithCommunity, settings.defaultProviderId, sent]).toEqual([choice, shared, "demo", ["m1"]]);
      // Answered once: the next model is added without the question.
      fireEvent.click(screen.getByText("Add to my game"));
      await settle();
      expect(sent).toEqual(["m1", "m2"]);
      expect(shell.sent.filter((f) => f.cmd === "update_settings")).toHaveLength(1);
      cleanup();
    }
  });

  it("asks for changes with words or pictures only, keeping six of them", async () => {
    const notify = vi.fn();
    const { decisions } = workshopShell([job({})]);
    render(<ModelProposalHost projectId="p1" notify={notify} />);
    await settle();
    fireEvent.click(screen.getByText("Ask for changes"));
    const send = () => screen.getByText("Send the change request") as HTMLButtonElement;
    fireEvent.change(screen.getByPlaceholderText("e.g. make it taller, the roof red, add a chimney"), { target: { value: "   " } });
    expect(send().disabled).toBe(true);
    expect(screen.getByText("Ctrl+V to add a screenshot or a picture of what you want.")).toBeTruthy();
    const files = Array.from({ length: 8 }, (_, i) => new File([`png${i}`], `p${i}.png`, { type: "image/png" }));
    fireEvent.paste(screen.getByTestId("model-proposal"), { clipboardData: { files } });
    await settle();
    await settle();
    expect(screen.getAllByAltText(/^Pasted picture \d$/).length).toBe(6);
    fireEvent.click(screen.getAllByTitle("Remove the picture")[0]);
    expect(screen.getAllByAltText(/^Pasted picture \d$/).length).toBe(5);
    expect(send().disabled).toBe(false);
    fireEvent.click(send());
    await settle();
    expect(decisions[0].decision).toBe("change");
    expect(decisions[0].images).toEqual([1, 2, 3, 4, 5].map((i) => btoa(`png${i}`)));
    expect(notify).toHaveBeenCalledWith("Sent to the AI", "It is making the changes.", "info");
  });

  it("disables every button, the pictures' too, while a change request is sent", async () => {
    workshopShell([job({})], () => NO_REPLY);
    render(<ModelProposalHost projectId="p1" notify={() => {}} />);
    await settle();
    fireEvent.click(screen.getByText("Ask for changes"));
    fireEvent.paste(screen.getByTestId("model-proposal"), { clipboardData: { files: [new File(["png"], "p.png", { type: "image/png" })] } });
    await settle();
    await settle();
    expect(screen.getAllByTitle("Remove the picture").length).toBe(1);
    fireEvent.click(screen.getByText("Send the change request"));
    await settle();
    expect(screen.getByText("Sending…")).toBeTruthy();
    const buttons = [...screen.getByTestId("model-proposal").querySelectorAll("button")];
    expect(buttons.filter((b) => !b.disabled).map((b) => b.title || b.textContent)).toEqual([]);
  });

  it("keeps the dialog and shows why when a decision fails", async () => {
    workshopShell([job({})], () => {
      throw { kind: "invalid", message: "Roblox Studio is not connected to Quorvane." };
    });
    render(<ModelProposalHost projectId="p1" notify={() => {}} />);
    await settle();
    fireEvent.click(screen.getByText("Decline"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Roblox Studio is not connected to Quorvane.");
    expect(screen.getByTestId("model-proposal")).toBeTruthy();
  });
});

// The page as the frame draws it: the workspace's proposal host, then Settings over it.
function WithSettings({ open }: { open: boolean }) {
  const [shown, setShown] = useState(open);
  return (
    <>
      <button type="button" onClick={() => setShown(true)}>Open settings</button>
      <ModelProposalHost projectId="p1" notify={() => {}} />
      {shown ? <SettingsDialog onClose={() => setShown(false)} /> : null}
    </>
  );
}

describe("a proposal and the settings dialog", { timeout: 20_000 }, () => {
  it("waits while Settings is open, and keeps a started change request under it", async () => {
    fakeShell().answer((cmd) => {
      if (cmd === "get_settings") return { defaultProviderId: "demo", defaultModel: "demo-1" };
      if (cmd === "list_providers") return [];
      if (cmd === "pending_model_proposals") return [job({ id: "m1" })];
      if (cmd === "read_model_file") throw { kind: "not_found", message: "not found: model.glb" };
      if (cmd === "plugin:event|listen") return 1;
      return null;
    });
    render(<WithSettings open />);
    await settle();
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "New 3D model" })).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(screen.getByRole("dialog", { name: "New 3D model" })).toBeTruthy();

    fireEvent.click(screen.getByText("Ask for changes"));
    const words = () => screen.getByPlaceholderText("e.g. make it taller, the roof red, add a chimney") as HTMLTextAreaElement;
    fireEvent.change(words(), { target: { value: "a red roof" } });
    fireEvent.click(screen.getByText("Open settings"));
    await settle();
    expect(screen.queryByRole("dialog", { name: "New 3D model" })).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(screen.getByRole("dialog", { name: "New 3D model" })).toBeTruthy();
    expect(words().value).toBe("a red roof");
  });
});

describe("the Blender prompt", () => {
  it("opens for its project, installs with the event's window and reports progress", async () => {
    const shell = fakeShell();
    const installs: any[] = [];
    let done = false;
    shell.answer((cmd, args) => {
      if (cmd === "install_blender") {
        installs.push(args);
        return done ? null : NO_REPLY;
      }
      return cmd === "plugin:event|listen" ? 1 : null;
    });
    const notify = vi.fn();
    render(<BlenderPrompt projectId="p1" notify={notify} />);
    await settle();
    shell.push({ t: "event", event: "blender-needed", payload: { projectId: "p2", windowId: "w" } });
    await settle();
    expect(screen.queryByTestId("blender-prompt")).toBeNull();
    shell.push({ t: "event", event: "blender-needed", payload: { projectId: "p1", windowId: null } });
    await settle();
    expect(screen.getByText("Install the 3D engine")).toBeTruthy();
    fireEvent.click(screen.getByText("Install Blender"));
    await settle();
    expect(installs[0].windowId).toBeNull();
    expect((screen.getByText("Later") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByText("Installing…").length).toBeGreaterThan(0);
    cleanup();

    // A finished install closes the prompt with its notice.
    done = true;
    render(<BlenderPrompt projectId="p1" notify={notify} />);
    await settle();
    shell.push({ t: "event", event: "blender-needed", payload: { projectId: "p1", windowId: "w2" } });
    await settle();
    fireEvent.click(screen.getByText("Install Blender"));
    await settle();
    expect(installs[1].windowId).toBe("w2");
    expect(screen.queryByTestId("blender-prompt")).toBeNull();
    expect(notify).toHaveBeenCalledWith("Blender is installed", "The AI can make your 3D model now.", "success");
  });

  it("installs nothing it cannot check: names the distribution's package and looks again", async () => {
    const refusal = "no trusted checksum is configured for this Blender build, so Quorvane does not download it: install your distribution's package instead (sudo apt install blender python3-numpy)";
    const shell = fakeShell();
    let status: any = { state: "not_installed", message: "The Quorvane 3D Engine is not installed yet.", installRefusal: refusal };
    const calls: string[] = [];
    shell.answer((cmd) => {
      calls.push(cmd);
      if (cmd === "get_blender_status") return status;
      return cmd === "plugin:event|listen" ? 1 : null;
    });
    const notify = vi.fn();
    render(<BlenderPrompt projectId="p1" notify={notify} />);
    await settle();
    shell.push({ t: "event", event: "blender-needed", payload: { projectId: "p1", windowId: "w" } });
    await settle();
    expect(screen.getByTestId("blender-prompt").textContent).toContain(
      `To make 3D models, Quorvane needs Blender, the free 3D software.${refusal}`);
    expect(screen.queryByText(/installs it for you/)).toBeNull();
    expect(screen.queryByText("Install Blender")).toBeNull();
    fireEvent.click(screen.getByText("Check again"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The Quorvane 3D Engine is not installed yet.");
    status = { state: "ready", version: "3.4.1", message: null, installRefusal: refusal };
    fireEvent.click(screen.getByText("Check again"));
    await settle();
    expect(screen.queryByTestId("blender-prompt")).toBeNull();
    expect(notify).toHaveBeenCalledWith("Blender is installed", "The AI can make your 3D model now.", "success");
    expect(calls).not.toContain("install_blender");
  });

  it("words each kind of progress", () => {
    expect(progressLine({ type: "unpacking" })).toEqual({ percent: 100, text: "Installing…" });
    expect(progressLine({ type: "progress", received: 0, total: 0 })).toEqual({ percent: 0, text: "Starting the download…" });
    expect(progressLine({ type: "progress", received: 52428800, total: 419430400 })).toEqual({
      percent: 13, text: "Downloading… 50 / 400 MB",
    });
  });
});

describe("recolouring", () => {
  it("scales each material's colour by the linear ratio of its two table entries", () => {
    const f = recolorFactor([1, 0.5, 0], [0.5, 0.5, 1]);
    expect(f[0]).toBeCloseTo(0.214, 3);
    expect(f[1]).toBeCloseTo(1, 6);
    expect(f[2]).toBeCloseTo(500, 6);
    expect(factorFor("Moon", { from: { Wood: [1, 1, 1] }, to: { Moon: [1, 1, 1] } })).toBeNull();
    expect(factorFor("Wood", null)).toBeNull();
  });

  it("reads only well-formed parts of a report", () => {
    const r = readReport({ palette: { A: [1, 0, 0], B: "red" }, variants: [{ name: "X", colors: { A: [0, 0, 1, 1] } }, { colors: {} }], warnings: [3, "w"] });
    expect(r).toEqual({
      triangles: undefined, sizeStuds: undefined, robloxParts: undefined,
      palette: { A: [1, 0, 0] }, variants: [{ name: "X", colors: { A: [0, 0, 1] } }], warnings: ["w"],
    });
  });
});
