import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeShell, flush, NO_REPLY } from "../test/fakeWire";
import type { Project } from "../lib/records";
import { setInPageFolderChooser } from "../ipc/plugins";
import { chooseFolderInPage } from "../shell/FolderChooser";
import { Announcer } from "../lib/announce";
import AssetBankView from "./AssetBankView";
import {
  assetFacts, buildQuery, flipLike, IMPORT_KINDS, importInput, modelPathFor, showsCategories, summaryLine,
  type AssetRecord, type BankFilters,
} from "./logic";

afterEach(() => {
  cleanup();
  setInPageFolderChooser(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const settle = () => act(async () => {
  for (let i = 0; i < 4; i++) await flush();
});

const project: Project = {
  id: "p1", name: "Obby", rootPath: "/p", engine: "roblox_studio", target: "pc",
  createdAt: "", lastOpenedAt: "", available: true, folderState: "present", folderNowHolds: null, otherManifest: null,
};

const asset = (over: Partial<AssetRecord>): AssetRecord => ({
  id: "a1", name: "Barrel", assetType: "three_d_model", projectId: null, sourceProjectId: null,
  sourceType: "quorvane_generated", description: "", tags: [], createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z", lastUsedAt: null, usageCount: 0, favorite: false, archived: false,
  visibility: "private_local", currentVersionId: null, thumbnailPath: null, previewPath: null, metadata: {},
  engineTargets: ["roblox"], status: "ready", baseAssetId: null, baseVersionId: null, license: null, ...over,
});

const filters = (over: Partial<BankFilters> = {}): BankFilters => ({
  category: null, scope: "all", sort: "newest", text: "", favoritesOnly: false, showArchived: false, ...over,
});

describe("what the bank view works out", () => {
  it("builds the query from the filters", () => {
    expect(buildQuery(filters({ text: "  red barrel ", category: "image", favoritesOnly: true, scope: "project" }), "p1")).toEqual({
      text: "red barrel", scope: "project", projectId: "p1", assetTypes: ["image"], favorite: true, robloxReady: null,
      includeArchived: false, sort: "newest",
    });
    expect(buildQuery(filters({ text: "   ", showArchived: true }), "p1")).toMatchObject({ text: null, assetTypes: [], favorite: null, includeArchived: true });
    expect(showsCategories(filters())).toBe(true);
    for (const narrowed of [{ text: "x" }, { category: "icon" as const }, { favoritesOnly: true }])
      expect(showsCategories(filters(narrowed))).toBe(false);
  });

  it("finds the model beside a rendered preview only", () => {
    const cases: [Partial<AssetRecord>, string | null][] = [
      [{ previewPath: "/b/a1/v1/Preview.PNG" }, "/b/a1/v1/model.glb"],
      [{ previewPath: null, thumbnailPath: "/b/a1/preview.png" }, "/b/a1/model.glb"],
      [{ previewPath: "/b/a1/thumb.png" }, null],
      [{ previewPath: "/b/a1/preview.png", assetType: "image" }, null],
    ];
    for (const [over, want] of cases) expect(modelPathFor(asset(over))).toBe(want);
  });

  it("words the facts and the summary", () => {
    const a = asset({ usageCount: 3, metadata: { triangles: 1200, materials: 1, animations: ["Idle", "Run"], sizeBytes: 2048 } });
    expect(assetFacts(a, 2, "2d ago")).toEqual([
      ["Status", "Roblox Ready", "success"], ["Type", "three d model"], ["Source", "quorvane generated"],
      ["Engines", "roblox"], ["Geometry", "1,200 triangles · 1 material"], ["Animations", "Idle, Run"],
      ["Size", "2.0 KB"], ["Used", "3x · 2 projects"], ["Updated", "2d ago"],
    ]);
    expect(assetFacts(asset({ metadata: [1] }), 0, "now").map(([k]) => k)).not.toContain("Geometry");
    const hits = [{ asset: a, score: 0, matched: [] }, { asset: asset({ id: "a2", favorite: true }), score: 0, matched: [] }];
    const storage = { assetCount: 2, archivedCount: 0, versionCount: 0, previewBytes: 1000, thumbnailBytes: 48 };
    expect(summaryLine(hits, storage)).toBe("2 results · 1 favorite · 1.0 KB");
    expect(summaryLine(hits.slice(0, 1), null)).toBe("1 result");
  });

  it("makes the imported asset from the check and flips likes without going below zero", () => {
    const check = { safe: true, assetType: null, engineTarget: "generic", extension: "tar.gz", sizeBytes: 10, problems: [], contentHash: "h" };
    expect(importInput("/home/me/pack.v2.tar.gz", check, "p1")).toEqual({
      name: "pack.v2.tar", assetType: "other", projectId: "p1", sourceProjectId: "p1", sourceType: "imported",
      engineTargets: ["generic"], status: "draft", metadata: { sizeBytes: 10, extension: "tar.gz", importedFrom: "/home/me/pack.v2.tar.gz" },
    });
    const m = { id: "c", name: "n", creator: "x", likeCount: 0, liked: true, mine: false, available: true };
    expect(flipLike(m)).toMatchObject({ liked: false, likeCount: 0 });
    expect(flipLike({ ...m, liked: false })).toMatchObject({ liked: true, likeCount: 1 });
  });
});

describe("the Asset Bank view", () => {
  const view = () => render(
    <AssetBankView project={project} settings={null} presence={null} log={() => {}} toast={() => {}}
      openThreeD={() => {}} openUiDesign={() => {}} />,
  );

  it("searches once typing pauses and keeps only the latest answer", async () => {
    const shell = fakeShell();
    const searches: any[] = [];
    shell.answer((cmd, args, frame) => {
      if (cmd === "asset_bank_search") {
        searches.push({ text: args.query.text, frame });
        return NO_REPLY;
      }
      if (cmd === "asset_bank_storage") return { assetCount: 2, archivedCount: 0, versionCount: 0, previewBytes: 0, thumbnailBytes: 0 };
      return [];
    });
    view();
    await settle();
    const box = screen.getByPlaceholderText("Search assets…");
    for (const t of ["b", "ba", "bar"]) fireEvent.change(box, { target: { value: t } });
    await act(() => new Promise((r) => setTimeout(r, 80)));
    expect(searches.map((s) => s.text)).toEqual([null]);
    await act(() => new Promise((r) => setTimeout(r, 150)));
    expect(searches.map((s) => s.text)).toEqual([null, "bar"]);
    fireEvent.change(box, { target: { value: "barrel" } });
    await act(() => new Promise((r) => setTimeout(r, 200)));
    expect(searches.map((s) => s.text)).toEqual([null, "bar", "barrel"]);
    // The answer to "barrel" comes first; the older one for "bar" arrives after it and is dropped.
    shell.push({ t: "result", id: searches[2].frame.id, ok: true, value: [{ asset: asset({ name: "Barrel" }), score: 100, matched: [] }] });
    await settle();
    shell.push({ t: "result", id: searches[1].frame.id, ok: true, value: [{ asset: asset({ id: "z", name: "Bar stool" }), score: 70, matched: [] }] });
    await settle();
    expect(screen.getAllByTestId("asset-card").map((c) => c.getAttribute("title"))).toEqual(["Barrel"]);
  });

  it("says a search's results once for each text typed, and an import", async () => {
    const shell = fakeShell();
    let searches = 0;
    shell.answer((cmd, args) => {
      if (cmd === "asset_bank_search") {
        searches++;
        return args.query.text === "barrel"
          ? [{ asset: asset({}), score: 90, matched: [] }, { asset: asset({ id: "a2", favorite: true }), score: 80, matched: [] }]
          : [];
      }
      if (cmd === "asset_bank_storage") return { assetCount: 2, archivedCount: 0, versionCount: 0, previewBytes: 0, thumbnailBytes: 0 };
      if (cmd === "plugin:dialog|open") return "/home/me/Crate.glb";
      if (cmd === "asset_bank_check_import")
        return [{ safe: true, fileName: "Crate.glb", extension: "glb", sizeBytes: 10, assetType: "three_d_model", engineTarget: "roblox",
          problems: [], contentHash: "h" }, null];
      if (cmd === "asset_bank_create") return asset({ id: "a3", name: "Crate" });
      return [];
    });
    render(<Announcer />);
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    view();
    await settle();
    const box = screen.getByPlaceholderText("Search assets…");
    fireEvent.change(box, { target: { value: "barrel" } });
    await waitFor(() => expect(said()).toEqual(["2 results"]));
    // The import searches the same text again, which is no news.
    const before = searches;
    fireEvent.click(screen.getByText("Import"));
    await waitFor(() => expect(searches).toBe(before + 1));
    await settle();
    expect(said()).toEqual(["2 results", "Imported Crate.glb (10 B)."]);
    fireEvent.change(box, { target: { value: "zzz" } });
    await waitFor(() => expect(said()).toEqual(["2 results", "Imported Crate.glb (10 B).", "Nothing matches those filters"]));
  });

  it("says of a search of an empty bank what the page shows: that the bank is empty", async () => {
    const shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd === "asset_bank_storage") return { assetCount: 0, archivedCount: 0, versionCount: 0, previewBytes: 0, thumbnailBytes: 0 };
      return [];
    });
    render(<Announcer />);
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    view();
    await settle();
    fireEvent.change(screen.getByPlaceholderText("Search assets…"), { target: { value: "barrel" } });
    await waitFor(() => expect(said()).toEqual(["Your Asset Bank is empty"]));
    screen.getByRole("heading", { name: "Your Asset Bank is empty" });
    expect(screen.queryByText("Nothing matches those filters")).toBeNull();
  });

  it("never creates from an unsafe import and never uses an asset with a blocker", async () => {
    const shell = fakeShell();
    const called: string[] = [];
    shell.answer((cmd) => {
      called.push(cmd);
      if (cmd === "asset_bank_search") return [{ asset: asset({}), score: 0, matched: [] }];
      if (cmd === "asset_bank_storage") return { assetCount: 1, archivedCount: 0, versionCount: 1, previewBytes: 0, thumbnailBytes: 0 };
      if (cmd === "plugin:dialog|open") throw { kind: "invalid", message: "no window" };
      if (cmd === "asset_bank_check_import")
        return [{ safe: false, fileName: "run.exe", extension: "exe", sizeBytes: 4, assetType: null, engineTarget: "generic",
          problems: ["unsupported file type .exe", "executable content"], contentHash: null }, null];
      if (cmd === "asset_bank_compatibility")
        return { compatible: false, blockers: ["This asset is built for Roblox.", "It has no Unity export."], warnings: [] };
      return [];
    });
    vi.spyOn(window, "prompt").mockReturnValue("/tmp/run.exe");
    view();
    await settle();
    fireEvent.click(screen.getByText("Import"));
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("Cannot import run.exe: unsupported file type .exe; executable content");
    expect(called).not.toContain("asset_bank_create");

    fireEvent.click(screen.getByText("3D models"));
    await settle();
    fireEvent.click(screen.getByTestId("asset-card"));
    await settle();
    fireEvent.click(screen.getByText("Use in Obby"));
    await settle();
    expect(screen.getAllByRole("alert").map((a) => a.textContent).join()).toContain("This asset is built for Roblox. It has no Unity export.");
    expect(called).not.toContain("asset_bank_use_in_project");
  });

  it("imports a file chosen in the page's own chooser where there is no window, and in the desktop's own where there is", async () => {
    setInPageFolderChooser(chooseFolderInPage);
    const prompt = vi.spyOn(window, "prompt");
    for (const windowed of [false, true]) {
      const shell = fakeShell();
      const sent: { cmd: string; args: any }[] = [];
      shell.answer((cmd, args) => {
        sent.push({ cmd, args });
        if (cmd === "asset_bank_storage") return { assetCount: 0, archivedCount: 0, versionCount: 0, previewBytes: 0, thumbnailBytes: 0 };
        if (cmd === "plugin:dialog|open") {
          if (windowed) return "/home/u/Pictures/coin.png";
          throw "plugin:dialog|open is not available in browser mode";
        }
        if (cmd === "plugin:dialog|list_folders") {
          const path = args.path ?? "/home/u";
          return {
            path, parent: "/home", home: "/home/u", truncated: false,
            folders: path === "/home/u" ? [{ name: "Pictures", path: "/home/u/Pictures" }] : [],
            files: path === "/home/u" ? [] : [{ name: "coin.png", path: "/home/u/Pictures/coin.png" }, { name: "gem.glb", path: "/home/u/Pictures/gem.glb" }],
          };
        }
        if (cmd === "asset_bank_check_import")
          return [{ safe: true, fileName: "coin.png", extension: "png", sizeBytes: 2048, assetType: "image", engineTarget: "generic",
            problems: [], contentHash: "ab" }, null];
        if (cmd === "asset_bank_create") return asset({ name: "coin" });
        return [];
      });
      const log = vi.fn();
      render(<AssetBankView project={project} settings={null} presence={null} log={log} toast={() => {}} openThreeD={() => {}} openUiDesign={() => {}} />);
      await settle();
      fireEvent.click(screen.getByText("Import"));
      await settle();
      if (!windowed) {
        const chooser = screen.getByRole("dialog", { name: "Import an asset" });
        const choose = screen.getByRole("button", { name: "Choose this file" });
        fireEvent.click(await screen.findByRole("button", { name: "Pictures" }));
        fireEvent.click(await screen.findByRole("button", { name: "coin.png" }));
        expect(screen.getByRole("button", { name: "coin.png" }).getAttribute("aria-pressed")).toBe("true");
        expect(choose).toHaveProperty("disabled", false);
        fireEvent.click(choose);
        await settle();
        expect(chooser.isConnected).toBe(false);
        const listed = sent.filter((f) => f.cmd === "plugin:dialog|list_folders");
        expect(listed.map((f) => f.args.files)).toEqual([IMPORT_KINDS, IMPORT_KINDS]);
      } else {
        expect(sent.some((f) => f.cmd === "plugin:dialog|list_folders")).toBe(false);
      }
      expect(sent.find((f) => f.cmd === "asset_bank_check_import")?.args).toEqual({ path: "/home/u/Pictures/coin.png" });
      expect(sent.find((f) => f.cmd === "asset_bank_create")?.args.input).toMatchObject({ name: "coin", metadata: { importedFrom: "/home/u/Pictures/coin.png" } });
      expect(log).toHaveBeenCalledWith("info", "Imported coin.png (2.0 KB).");
      cleanup();
    }
    expect(prompt).not.toHaveBeenCalled();
  });

  it("says accepted models are shared once the user said yes, and local only otherwise", async () => {
    const shell = fakeShell();
    shell.answer((cmd) => (cmd === "asset_bank_storage" ? { assetCount: 0, archivedCount: 0, versionCount: 0, previewBytes: 0, thumbnailBytes: 0 } : []));
    const local = "Local to this computer — nothing is uploaded";
    for (const [share, shown] of [[true, false], [false, true], [null, true]] as const) {
      const settings = { shareAssetsWithCommunity: share, bank: { autoSaveGenerated: true, showArchived: false } } as any;
      render(<AssetBankView project={project} settings={settings} presence={null} log={() => {}} toast={() => {}}
        openThreeD={() => {}} openUiDesign={() => {}} />);
      await settle();
      expect(document.body.textContent!.includes(local)).toBe(shown);
      expect(document.body.textContent!.includes("shared with the Quorvane community: you can turn that off in Settings")).toBe(!shown);
      cleanup();
    }
  });

  it("shows the 3D engine's chip with the Blender version it reads", async () => {
    const shell = fakeShell();
    shell.answer((cmd) => (cmd === "asset_bank_storage" ? { assetCount: 0, archivedCount: 0, versionCount: 0, previewBytes: 0, thumbnailBytes: 0 } : []));
    const presence = {
      target: "quorvane_3d", state: "ready", headline: "3D Engine • Ready", detail: "The 3D engine is ready to build assets.",
      sessionName: "Blender 3.4.1", lastHeartbeat: null, lastSync: null, error: null, supported: true,
      actions: { canReconnect: false, canFocus: false, canSync: false },
    } as any;
    render(<AssetBankView project={project} settings={null} presence={presence} log={() => {}} toast={() => {}}
      openThreeD={() => {}} openUiDesign={() => {}} />);
    await settle();
    const chip = document.querySelector(".assetbank-engine")!;
    expect(chip.className).toContain("tone-success");
    expect(chip.textContent).toBe("3D Engine • ReadyBlender 3.4.1The 3D engine is ready to build assets.Open 3D Studio");
  });

  /** The Community tab with one model of Ann's, Dragon; `liking` answers a like. */
  async function community(model: { likeCount: number; available: boolean }, liking?: () => unknown) {
    fakeShell().answer((cmd) => {
      if (cmd === "community_list") return { items: [{ id: "d-1", name: "Dragon", creator: "Ann", liked: false, mine: false, ...model }], hasMore: false };
      if (cmd === "community_like" && liking) return liking();
      if (cmd === "community_preview") return "";
      return [];
    });
    view();
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: "Community" }));
    await settle();
  }

  it.each([[1, "1 like"], [4, "4 like(s)"]])("says a model liked %i times has %s in its viewer", async (likeCount, said) => {
    await community({ likeCount, available: false });
    fireEvent.click(screen.getByRole("button", { name: "See it in 3D" }));
    await settle();
    expect(within(screen.getByRole("dialog", { name: "Dragon" })).getByText(said)).toBeTruthy();
  });

  it("puts a card back as it was when its like fails", async () => {
    await community({ likeCount: 4, available: true }, () => {
      throw { kind: "invalid", message: "Your Quorvane session has ended: sign in again." };
    });
    const like = screen.getByRole("button", { name: "Like" });
    fireEvent.click(like);
    expect(screen.getByTestId("like-count").textContent).toBe("5");
    await settle();
    expect(screen.getByTestId("like-count").textContent).toBe("4");
    expect(screen.getByRole("button", { name: "Like" }).getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByRole("alert").textContent).toBe("Your Quorvane session has ended: sign in again.");
    expect(screen.queryByText("Remove")).toBeNull();
    expect(screen.getByText("Report")).toBeTruthy();
  });
});
