import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { gateCheckText, partTree, pipelineStates, sessionLogText, type AssetPart } from "./studio";
import { Announcer } from "../lib/announce";
import ThreeDStudioView, { builtSentence } from "./ThreeDStudioView";

let shell: FakeShell;
let replies: Record<string, (args: any, frame: any) => unknown>;
let stored: any;
beforeEach(() => {
  shell = fakeShell();
  stored = null;
  replies = { get_asset_session: () => stored, read_asset_file: () => "UE5H", asset_visual_diff: () => NO_REPLY };
  shell.answer((cmd, args, frame) => {
    if (!(cmd in replies)) throw { kind: "invalid", message: `unexpected ${cmd}` };
    return replies[cmd](args, frame);
  });
});
afterEach(cleanup);
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd);
const settle = () => act(async () => {
  for (let i = 0; i < 8; i++) await flush();
});
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

const version = (n: number, patch: object = {}) => ({
  assetId: "a1", version: n, createdAt: "", previewPaths: [`/j/v${n}/front.png`], exportPaths: [`/j/v${n}/dragon.fbx`],
  status: "previewed", objectIds: ["body"], stats: { objects: 1, vertices: 80, triangles: 100 * n, materials: 2 },
  dimensions: [1, 2, 3], animations: [], warnings: [], notes: "", pinned: false, ...patch,
});
const part = (id: string, patch: Partial<AssetPart> = {}): AssetPart => ({
  qvObjectId: id, semanticType: "wing", parent: null, children: [], symmetryPartner: null, parameters: [],
  materialRef: null, rigBone: null, detailLevel: "primary", ...patch,
});
function session(patch: object = {}) {
  return {
    projectId: "p1", assetId: "a1", request: "a low-poly sock dragon", stage: "previewed",
    spec: { name: "Low-poly Dragon", assetType: "creature", style: "low-poly", surface: "woven textile",
      visualFeatures: ["dragon"], targetPlatform: "pc", polyBudget: "low", rigRequired: true, animations: [{ name: "idle" }] },
    profile: { id: "roblox_cross_platform", name: "Roblox Cross-platform", maxTriangles: 4000 },
    versions: [version(1), version(2)], currentVersion: 2, approvedVersion: null, critique: null,
    gate: { verdict: "pass", checks: [{ name: "export_verification", passed: true, warning: false, detail: "1 export file(s)" }] },
    generationMode: "guided", partGraph: { parts: [part("body", { semanticType: "torso" }), part("wing_left", { parent: "body", symmetryPartner: "wing_right" })] },
    semanticModifications: [], critiqueV2: null, robloxReady: null, robloxReadyVersion: null, memoryUsed: [],
    log: ["Asset spec ready"], updatedAt: "2026-12-19T08:00:00Z", runtime: null, manifest: null, ...patch,
  };
}

async function mount() {
  const log = vi.fn();
  const onOpenBank = vi.fn();
  const openUi = vi.fn();
  render(<><Announcer /><ThreeDStudioView project={{ id: "p1" }} onLog={log} onOpenBank={onOpenBank} onOpenUiDesign={openUi} /></>);
  await settle();
  return { log, onOpenBank, openUi };
}
const said = () => [...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent);

describe("the 3D Studio tab", () => {
  it("stops at a good match in the bank, then makes the asset anyway and shows the built version", async () => {
    replies.asset_bank_advise_reuse = () => ({
      verdict: "good_match", reason: "A dragon is banked",
      candidates: [{ asset: { id: "b1", name: "Sock Dragon", status: "ready", usageCount: 3 }, matched: ["dragon", "sock"] }],
    });
    const { log, onOpenBank } = await mount();
    fireEvent.change(screen.getByPlaceholderText(/low-poly sock-textured dragon/), { target: { value: "  a low-poly sock dragon " } });
    fireEvent.click(button("Generate 3D asset"));
    await settle();
    expect(sent("asset_bank_advise_reuse")[0].args).toEqual({ request: "a low-poly sock dragon", assetType: "three_d_model", projectId: "p1" });
    expect(screen.getByText("Sock Dragon · ready · used 3× · matched dragon, sock")).toBeTruthy();
    expect(sent("start_asset_task")).toHaveLength(0);
    fireEvent.click(button("Open the Asset Bank"));
    expect(onOpenBank).toHaveBeenCalled();

    let job: any = null;
    replies.start_asset_task = () => session({ stage: "spec_ready", versions: [], currentVersion: null });
    replies.generate_asset = (_args, frame) => {
      job = frame;
      return NO_REPLY;
    };
    fireEvent.click(button("Make a new one anyway"));
    await settle();
    expect(sent("asset_bank_advise_reuse")).toHaveLength(1);
    expect(screen.getByText("Spec ready")).toBeTruthy();
    expect(log).toHaveBeenCalledWith("info", "3D asset spec ready: Low-poly Dragon (creature)");
    const channel = Number(String(job.args.onProgress).split(":")[1]);
    act(() => {
      for (let i = 0; i < 45; i++) shell.push({ t: "channel", channel, index: i, message: `line ${i}` });
    });
    expect(screen.getByText(/Generate… line 44/)).toBeTruthy();
    expect(button("Regenerate").disabled).toBe(true);
    act(() => shell.push({ t: "result", id: job.id, ok: true, value: session({ versions: [version(1)], currentVersion: 1 }) }));
    await settle();
    expect(log).toHaveBeenCalledWith("info", "3D: Generate done — version 1, 100 triangles");
    // Said once, by the asset it made, with its figures and the gate's verdict.
    expect(said()).toEqual(["3D: Low-poly Dragon is built — version 1, 100 triangles. Quality gate: pass."]);
    expect(screen.getByText("Job log (41)")).toBeTruthy();
    expect(sent("read_asset_file").map((f) => f.args.path)).toEqual(["/j/v1/front.png"]);
    await screen.findByAltText("preview 0");
  });

  it("says a finished build with the gate's verdict, and without one when it has none", () => {
    const done = "3D: Refine done — version 3, 840 triangles";
    expect([builtSentence(done, "pass_with_warnings"), builtSentence(done, "fail"), builtSentence(done, null)]).toEqual([
      `${done}. Quality gate: pass with warnings.`, `${done}. Quality gate: fail.`, `${done}.`,
    ]);
  });

  it("shows intake's refusal under the request field, which it marks invalid, until the request changes", async () => {
    const refusal = 'This does not look like a 3D asset request. Describe an asset to model (e.g. "a low-poly sock dragon").';
    let failure = { kind: "invalid", message: refusal };
    replies.asset_bank_advise_reuse = () => ({ verdict: "none", reason: "", candidates: [] });
    replies.start_asset_task = () => { throw failure; };
    const { log, openUi } = await mount();
    // Named by what it asks for, not by its example.
    const field = screen.getByRole("textbox", { name: "Describe the 3D asset" }) as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: "the coins HUD" } });
    fireEvent.click(button("Generate 3D asset"));
    await settle();
    expect(field.getAttribute("aria-invalid")).toBe("true");
    const described = document.getElementById(field.getAttribute("aria-describedby") ?? "");
    const elsewhere = "A screen, a menu or a button is designed in UI Design.";
    expect(described?.textContent).toBe(`${refusal}${elsewhere}`);
    expect(document.activeElement).toBe(field);
    // A refusal, not a failure: logged as a warning, said once with where to go, and no "Something went wrong".
    expect(log).toHaveBeenCalledWith("warn", refusal);
    expect(log).not.toHaveBeenCalledWith("error", expect.anything());
    expect(said()).toEqual([`${refusal} ${elsewhere}`]);
    fireEvent.click(button("Open UI Design"));
    expect(openUi).toHaveBeenCalledTimes(1);

    fireEvent.change(field, { target: { value: "the coins HUD!" } });
    expect(field.hasAttribute("aria-invalid")).toBe(false);
    expect(field.hasAttribute("aria-describedby")).toBe(false);
    expect(screen.queryByText(refusal)).toBeNull();

    // A failure that says nothing of the request is not put on the field.
    failure = { kind: "io", message: "file system error: denied" };
    fireEvent.click(button("Generate 3D asset"));
    await settle();
    expect(log).toHaveBeenCalledWith("error", "file system error: denied");
    expect(field.hasAttribute("aria-invalid")).toBe(false);
    expect(screen.queryByText("file system error: denied")).toBeNull();
  });

  it("shows the engine's state in the empty state, each sentence apart, and its introduction without downloading Quorvane", async () => {
    // A ready engine's panel: its sentences as their own paragraphs, so that one never runs into the next.
    const cases: [object, string | string[]][] = [
      [{ state: "not_installed", mode: "managed", version: null, discovered: [{ executable: "/opt/b/blender", version: "3.6.0", supported: true }], message: "no result" },
        "The Quorvane 3D Engine is not installed yet.An existing Blender 3.6.0 was found and will be used.no resultPrepare 3D Engine"],
      // One the search refuses is not said to be used.
      [{ state: "not_installed", mode: "managed", version: null, discovered: [{ executable: "/opt/b/blender", version: "3.3.1", supported: false }], message: null },
        "The Quorvane 3D Engine is not installed yet.Set up the 3D engine in Settings → 3D models (or point Quorvane at an existing Blender).Prepare 3D Engine"],
      [{ state: "not_installed", mode: "managed", version: null, discovered: [], message: null },
        "The Quorvane 3D Engine is not installed yet.Set up the 3D engine in Settings → 3D models (or point Quorvane at an existing Blender).Prepare 3D Engine"],
      [{ state: "ready", mode: "managed", version: "4.5.14", discovered: [], message: null, license: "GPL-3.0", isManaged: true },
        ["3D Engine ready: Blender 4.5.14 (managed).", "GPL-3.0"]],
      // The computer's own Blender, found by the search: not called managed.
      [{ state: "ready", mode: "managed", version: "3.4.1", discovered: [], message: null, isManaged: false,
        license: "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source." },
        ["3D Engine ready: Blender 3.4.1 (system).", "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source."]],
      [{ state: "ready", mode: "existing", version: "4.2.0", discovered: [], message: null, isManaged: false, license: "GPL" },
        ["3D Engine ready: Blender 4.2.0 (existing).", "GPL"]],
    ];
    for (const [status, text] of cases) {
      replies.get_blender_status = () => status;
      replies.blender_third_party_notice = () => ({ name: "Blender", version: "4.5.14", note: "GPL, run apart" });
      const { log } = await mount();
      const panel = screen.getByTestId("engine-panel");
      if (typeof text === "string") expect(panel.textContent).toBe(text);
      else expect([...panel.querySelectorAll("p")].map((p) => p.textContent)).toEqual(text);
      // The introduction names the engine that models, as the panel does, and is read inside Quorvane.
      const s = status as { state: string; isManaged?: boolean; version: string | null };
      const engine = s.state === "ready" && !s.isManaged ? `Blender ${s.version} from this computer` : "the managed 3D engine";
      screen.getByText(`Ask for a 3D asset. Quorvane handles Blender. Describe an asset and Quorvane designs a spec, models it with ${engine}, renders a preview, checks it and exports a Roblox-ready GLB — you stay inside Quorvane.`);
      expect(document.body.textContent).not.toContain("Download Quorvane");
      if (typeof text !== "string") {
        fireEvent.click(button("Third-party notice"));
        await settle();
        expect(log).toHaveBeenCalledWith("info", "Blender 4.5.14: GPL, run apart");
      }
      cleanup();
    }
  });

  it("says in the session's header what the engine is doing, never \"not installed\" for one that is there", async () => {
    const engine = (state: string, version: string | null = "3.4.1", message: string | null = null) =>
      ({ state, mode: "managed", version, discovered: [], message, isManaged: false });
    const cases: [object, string][] = [
      [engine("ready"), "3D Engine: Blender 3.4.1"],
      [engine("ready", null), "3D Engine: ready"],
      // A job runs on it, from this page or another.
      [engine("running"), "3D Engine: busy"],
      [engine("busy"), "3D Engine: busy"],
      // Its last job failed: the engine is still there, and the failure is the version's.
      [engine("error", "3.4.1", "3D job cancelled"), "3D Engine: Blender 3.4.1"],
      [engine("not_installed", null, "The Quorvane 3D Engine is not installed yet."), "3D Engine: not installed"],
    ];
    const shown: string[] = [];
    for (const [runtime] of cases) {
      stored = session({ runtime });
      await mount();
      shown.push(screen.getByText("3D Engine:", { exact: false, selector: ".threed-head .badge" }).textContent ?? "");
      cleanup();
    }
    expect(shown).toEqual(cases.map(([, text]) => text));

    // This page's own build: the session it read said ready, and the engine is busy until the build ends.
    stored = session({ runtime: engine("ready") });
    let job: any = null;
    replies.generate_asset = (_args, frame) => {
      job = frame;
      return NO_REPLY;
    };
    await mount();
    const badge = () => screen.getByText("3D Engine:", { exact: false, selector: ".threed-head .badge" }).textContent;
    fireEvent.click(button("Regenerate"));
    await settle();
    expect(badge()).toBe("3D Engine: busy");
    act(() => shell.push({ t: "result", id: job.id, ok: true, value: session({ runtime: engine("ready"), versions: [version(1)], currentVersion: 1 }) }));
    await settle();
    expect(badge()).toBe("3D Engine: Blender 3.4.1");
  });

  it("prepares the engine from the empty state and says why when nothing can be installed", async () => {
    const apt = "no trusted checksum is configured for this Blender build, so Quorvane does not download it: install your distribution's package instead (sudo apt install blender python3-numpy)";
    replies.get_blender_status = () => ({ state: "not_installed", mode: "managed", version: null, discovered: [], message: null });
    replies.install_blender = () => { throw { kind: "invalid", message: apt }; };
    const { log } = await mount();
    fireEvent.click(button("Prepare 3D Engine"));
    await settle();
    expect(sent("install_blender")).toHaveLength(1);
    expect(screen.getByRole("alert").textContent).toBe(apt);
    expect(log).toHaveBeenCalledWith("error", apt);
    // Installed: the panel reads the status again.
    replies.install_blender = () => "/usr/bin/blender";
    replies.get_blender_status = () => ({ state: "ready", mode: "managed", version: "3.4.1", discovered: [], message: null, license: "", isManaged: false });
    replies.blender_third_party_notice = () => ({ name: "Blender", version: "3.4.1", note: "" });
    fireEvent.click(button("Prepare 3D Engine"));
    await settle();
    expect(screen.getByTestId("engine-panel").textContent).toContain("3D Engine ready: Blender 3.4.1 (system)");
  });

  it("acts on the current version only, shows the difference to the one before and fills the refine box from a part", async () => {
    stored = session();
    replies.asset_visual_diff = ({ from, to }) => ({
      fromVersion: from, toVersion: to, partChanges: ["wing_left +50% scale"], trianglesBefore: 100, trianglesAfter: 200,
      removedParts: [], addedParts: ["horn"],
    });
    await mount();
    expect(screen.getByTestId("version-diff").textContent).toBe("v1 → v2wing_left +50% scale100 → 200 tris · added horn");
    const acting = ["Critique", "Check Roblox Ready", "Approve"];
    for (const name of acting) expect(button(name).disabled).toBe(false);

    fireEvent.click(button(/^v1/));
    await settle();
    for (const name of acting) expect(button(name).disabled, name).toBe(true);
    expect(button(/Optimize for/).disabled).toBe(false);
    expect(screen.queryByTestId("version-diff")).toBeNull();
    expect(sent("read_asset_file").map((f) => f.args.path)).toEqual(["/j/v2/front.png", "/j/v1/front.png"]);

    fireEvent.click(button(/^wing_left/));
    const refine = screen.getByPlaceholderText(/Refine, e.g./) as HTMLInputElement;
    expect(refine.value).toBe("make the wing left ");
    fireEvent.change(refine, { target: { value: "shorten the tail" } });
    fireEvent.click(button(/^body/));
    expect(refine.value).toBe("shorten the tail");
  });

  it("keeps approval closed while the gate fails or the version failed", async () => {
    const cases: [object, boolean][] = [
      [{}, false],
      [{ gate: { verdict: "fail", checks: [] } }, true],
      [{ versions: [version(1), version(2, { status: "failed" })] }, true],
      [{ gate: { verdict: "pass_with_warnings", checks: [] } }, false],
    ];
    for (const [patch, closed] of cases) {
      stored = session(patch);
      await mount();
      expect(button("Approve").disabled, JSON.stringify(patch)).toBe(closed);
      expect(button("Export for Roblox").disabled).toBe(true);
      expect(button("Export for Roblox").title).toBe("Approve a version first");
      cleanup();
    }
  });

  it("exports, refreshes, reveals and shows the export banner", async () => {
    stored = session({ approvedVersion: 2, stage: "approved", versions: [version(1), version(2, { exportPaths: ["/j/v2/Low-poly Dragon.glb"] })] });
    const manifest = { assetName: "Low-poly Dragon", exportPath: "/j/v2/Low-poly Dragon.glb", triangles: 200, materials: 2, rigged: true,
      recommendedDestination: "Workspace or ReplicatedStorage" };
    replies.finalize_asset_export = () => {
      stored = { ...stored, stage: "exported", manifest };
      return manifest;
    };
    replies.reveal_asset_export = () => manifest.exportPath;
    const { log } = await mount();
    expect(sent("read_asset_file").map((f) => f.args.path)).toEqual(["/j/v2/front.png", "/j/v2/Low-poly Dragon.glb"]);
    fireEvent.click(button("Export for Roblox"));
    await settle();
    expect(log).toHaveBeenCalledWith("info", "Export verified: Low-poly Dragon.glb (200 triangles). Reveal it to import into Roblox Studio.");
    expect(sent("reveal_asset_export")).toHaveLength(1);
    expect(screen.getByTestId("export-banner").textContent).toBe(
      "Exported Low-poly Dragon: 200 triangles, 2 material(s), rigged. GLB ready at Low-poly Dragon.glb → recommended destination: Workspace or ReplicatedStorage.Reveal export",
    );
    // Bytes that are no GLB give the viewer's warning, not a broken tab.
    await screen.findByText(/Could not load the 3D model/);
  });
});

describe("a session or catalogue file that does not read", () => {
  const sessionText = "The 3D session file /d/3d/p1.session.json could not be read; it is set aside when a new asset is started.";
  const catalogueText =
    "The 3D catalogue file /d/3d/p1.catalog.json could not be read; it is set aside when the catalogue is next saved.";

  it("is named in the empty state instead of looking like no session", async () => {
    replies.get_asset_session = () => { throw { kind: "conflict", message: sessionText }; };
    replies.get_blender_status = () => ({ state: "ready", mode: "managed", version: "4.5.14", discovered: [], message: null });
    const { log } = await mount();
    expect(screen.getByText(sessionText).getAttribute("role")).toBe("status");
    expect(log).toHaveBeenCalledWith("warn", `3D session unavailable: ${sessionText}`);

    // A new asset replaces it; back in the empty state the old file is not named again.
    replies.asset_bank_advise_reuse = () => ({ verdict: "none", reason: "", candidates: [] });
    replies.start_asset_task = () => session({ stage: "spec_ready", versions: [], currentVersion: null });
    replies.generate_asset = () => session({ stage: "spec_ready", versions: [], currentVersion: null });
    replies.cancel_asset_session = () => null;
    fireEvent.change(screen.getByPlaceholderText(/low-poly sock-textured dragon/), { target: { value: "a sock dragon" } });
    fireEvent.click(button("Generate 3D asset"));
    await settle();
    expect(screen.getByText("Spec ready")).toBeTruthy();
    fireEvent.click(button("New asset"));
    await settle();
    expect(screen.getByPlaceholderText(/low-poly sock-textured dragon/)).toBeTruthy();
    expect(screen.queryByText(sessionText)).toBeNull();
  });

  it("is named in the catalogue instead of an empty list, and another failure is only logged", async () => {
    stored = session();
    let failure = catalogueText;
    replies.asset_catalog_search = () => { throw { kind: "conflict", message: failure }; };
    const { log } = await mount();
    fireEvent.click(button("Project assets"));
    await settle();
    expect(screen.getByText(catalogueText).getAttribute("role")).toBe("status");
    expect(screen.queryByText("No assets in this project yet.")).toBeNull();
    expect(log).not.toHaveBeenCalledWith("error", catalogueText);

    replies.asset_catalog_search = () => [];
    fireEvent.click(button("Project assets"));
    await settle();
    expect(screen.queryByText(catalogueText)).toBeNull();
    expect(screen.getByText("No assets in this project yet.")).toBeTruthy();

    failure = "file system error: denied";
    replies.asset_catalog_search = () => { throw { kind: "io", message: failure }; };
    fireEvent.click(button("Hide project assets"));
    fireEvent.click(button("Project assets"));
    await settle();
    expect(log).toHaveBeenCalledWith("error", failure);
    expect(screen.queryByText(failure)).toBeNull();
  });

  it("is written in French on a page loaded in French, the file as it came", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    const { unreadableFileNotice } = await import("./studio").finally(() => localStorage.removeItem("quorvane.ui.lang"));
    expect(unreadableFileNotice(sessionText)).toBe(
      "Le fichier de session 3D /d/3d/p1.session.json est illisible ; il sera mis de côté au lancement d'un nouvel asset.",
    );
    expect(unreadableFileNotice(catalogueText)).toBe(
      "Le fichier du catalogue 3D /d/3d/p1.catalog.json est illisible ; il sera mis de côté au prochain enregistrement du catalogue.",
    );
    expect(unreadableFileNotice("file system error: denied")).toBeNull();
  });
});

describe("the 3D Studio tab on a page loaded in French", () => {
  it("says its name, type, statuses, ratings, progress and log in French", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const [rtl, wire, view] = await Promise.all([
        import("@testing-library/react"), import("../test/fakeWire"), import("./ThreeDStudioView"),
      ]);
      const french = wire.fakeShell();
      let job: any = null;
      const shown = session({
        spec: { ...session().spec, name: "Model", assetType: "model" },
        critiqueV2: { overall: "good", categories: [], views: ["front"], source: "deterministic", structuralProblems: [], subjectiveSuggestions: [] },
      });
      french.answer((cmd, _args, frame) => {
        if (cmd === "get_asset_session") return shown;
        if (cmd === "read_asset_file") return "UE5H";
        if (cmd === "generate_asset") {
          job = frame;
          return wire.NO_REPLY;
        }
        return wire.NO_REPLY;
      });
      rtl.render(<view.default project={{ id: "p1" }} onLog={vi.fn()} onOpenBank={vi.fn()} />);
      await rtl.screen.findByRole("heading", { name: "Modèle" });
      const badges = [...document.querySelectorAll(".threed-head .badge")].map((b) => b.textContent);
      expect(badges).toContain("modèle");
      expect(rtl.screen.getAllByText("aperçu prêt").length).toBe(2);
      expect(rtl.screen.getByTestId("critique").querySelector(".badge")?.textContent).toBe("bon");
      expect(rtl.screen.getByText(/^Fiche de l'asset prête · /)).toBeTruthy();

      rtl.fireEvent.click(rtl.screen.getByRole("button", { name: "Régénérer" }));
      await rtl.waitFor(() => expect(job).not.toBeNull());
      const channel = Number(String(job.args.onProgress).split(":")[1]);
      rtl.act(() => french.push({ t: "channel", channel, index: 0, message: "rendering preview" }));
      expect(rtl.screen.getByText(/… rendu de l'aperçu$/)).toBeTruthy();
      rtl.act(() => french.push({ t: "channel", channel, index: 1, message: "op add_box" }));
      expect(rtl.screen.getByText(/… op add_box$/)).toBeTruthy();
      rtl.cleanup();
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
      vi.resetModules();
    }
  });
});

describe("the gate's and the log's counts", () => {
  it("say one object, material, id, animation or export in the singular and any other count as the backend does", () => {
    const check = (detail: string) => gateCheckText({ name: "valid_geometry", passed: true, warning: false, detail });
    const cases: [string, string][] = [
      [check("1 object(s), 12 triangle(s)"), "✓ valid geometry — 1 object, 12 triangle(s)"],
      [check("3 object(s), 812 triangle(s)"), "✓ valid geometry — 3 object(s), 812 triangle(s)"],
      [check("1 material(s), ≤ 4 recommended"), "✓ valid geometry — 1 material, ≤ 4 recommended"],
      [check("1 stable id(s)"), "✓ valid geometry — 1 stable id"],
      [check("0 of 1 animation(s) present"), "✓ valid geometry — 0 of 1 animation present"],
      [check("1 of 3 animation(s) present"), "✓ valid geometry — 1 of 3 animation(s) present"],
      [check("1 export(s) verified"), "✓ valid geometry — 1 export verified"],
      [sessionLogText("Version 2: 96 triangles, 1 material(s)"), "Version 2: 96 triangles, 1 material"],
      [sessionLogText("Version 2: 96 triangles, 2 material(s)"), "Version 2: 96 triangles, 2 material(s)"],
    ];
    expect(cases.map(([got]) => got)).toEqual(cases.map(([, want]) => want));
  });

  it("export one material in the singular, under the name the page shows", async () => {
    const manifest = { assetName: "Model", exportPath: "/j/v2/model.glb", triangles: 200, materials: 1, rigged: false,
      recommendedDestination: "Workspace" };
    stored = session({ stage: "exported", approvedVersion: 2, manifest, spec: { ...session().spec, name: "Model" } });
    await mount();
    expect(screen.getByTestId("export-banner").textContent).toBe(
      "Exported Model: 200 triangles, 1 material. GLB ready at model.glb → recommended destination: Workspace.Reveal export");
  });
});

describe("the pipeline strip", () => {
  const cases: [string, string][] = [
    ["spec_ready", "active todo todo todo todo"],
    ["gate_passed", "done done active todo todo"],
    ["optimized", "done done done active todo"],
    ["exported", "done done done done active"],
    ["failed", "done failed todo todo todo"],
    ["cancelled", "done failed todo todo todo"],
  ];
  it.each(cases)("%s", (stage, states) => expect(pipelineStates(stage).join(" ")).toBe(states));
});

describe("the part tree", () => {
  it("puts parts under their parents and parts with an unknown parent at the root", () => {
    const tree = partTree([
      part("wing_left", { parent: "body" }), part("body"), part("tail", { parent: "gone" }), part("tip", { parent: "tail" }),
    ]);
    expect(tree.map((n) => `${n.depth}:${n.part.qvObjectId}`)).toEqual(["0:body", "1:wing_left", "0:tail", "1:tip"]);
  });
});
