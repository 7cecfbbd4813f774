import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { uiDictionary } from "../i18n/fr";
import * as records from "../test/records";
import { healthReportText } from "./AboutSection";
import { AI_TABLED, arrangeProviders } from "./AiSection";
import { formatDuration, timeUntil } from "./format";
import { setInPageConfirm } from "../ipc/plugins";
import { answerConfirms } from "../test/confirms";
import { setLiveWindows } from "../lib/liveWindows";
import { confirmInPage } from "../shell/ConfirmInPage";
import { effectiveVoiceModel, GeneralSection, voiceReady } from "./GeneralSection";
import { discoveredList } from "./ModelsSection";
import { PRIVACY_TABLED } from "./PrivacySection";
import { keepFocusInTests } from "../test/focusGuard";
import { Announcer } from "../lib/announce";
import SettingsDialog, { NAVIGATION } from "./SettingsDialog";

describe("formatting", () => {
  it.each([[3725, "1 h 02 min"], [59, "0 min"], [-5, "0 min"], [3600, "1 h 00 min"]])("%i s is %s", (s, text) =>
    expect(formatDuration(s)).toBe(text));
  it.each([[1500, "1 d 1 h"], [61, "1 h 01 min"], [0.5, "1 min"], [-3, "0 min"]])("%f min away is %s", (m, text) =>
    expect(timeUntil(60_000 * m, 0)).toBe(text));
  it("keeps the raw area in the copied health report", () => {
    const text = healthReportText({
      version: { platform: "linux-x86_64" }, headline: "1 warning",
      checks: [{ status: "warning", area: "roblox_bridge", detail: "Not connected" }],
    });
    expect(text).toBe("linux-x86_64 · 1 warning\n\nAttention  roblox_bridge      Not connected");
  });
  it("names discovered Blender installs by the part after the last forward slash", () => {
    expect(discoveredList([
      { executable: "C:\\Programs\\Blender\\blender.exe", version: "4.2" },
      { executable: "/opt/blender/blender", supported: false },
    ])).toBe("C:\\Programs\\Blender\\blender.exe (4.2), blender (?, unsupported)");
  });
  it("asks for the fast voice model while the engine status is absent", () => {
    expect(effectiveVoiceModel("auto", null)).toBe("fast");
    expect(effectiveVoiceModel("something", { recommended: "accurate" })).toBe("accurate");
    expect(voiceReady("accurate", { engine: true, accurate: true, gpuAvailable: true, gpu: false })).toBe(false);
  });
});

it("shows recommended, connected and keyless providers directly, by rank", () => {
  const p = (id: string, o: object) => ({ id, displayName: id, requiresApiKey: true, ...o });
  const { shown, own } = arrangeProviders([
    p("local", { requiresApiKey: false }), p("openai", {}), p("browser", { browserLogin: true }),
    p("gemini", { connected: true }), p("claude-code", { accountLogin: true }), p("xai", {}),
  ]);
  expect(shown.map((x) => x.id)).toEqual(["claude-code", "browser", "gemini", "local"]);
  expect(own.map((x) => x.id)).toEqual(["openai", "xai"]);
});

it("has French for every tabled settings text", () => {
  const texts = [
    ...NAVIGATION.flatMap((g) => [...(g.translated ? [g.group] : []), ...g.sections.flatMap((s) => [s.label, s.hint])]),
    ...AI_TABLED, ...PRIVACY_TABLED, "OK", "Attention", "Problem",
  ];
  expect(texts.filter((t) => !(t in uiDictionary))).toEqual([]);
});

// Whole-dialog renders: generous time on a loaded machine.
describe("SettingsDialog", { timeout: 20_000 }, () => {
  let shell: FakeShell;
  let stored: any;
  let hold: (() => void)[];
  let refuse: string | null;
  let engine: object;
  beforeEach(() => {
    shell = fakeShell();
    engine = { engine: false, fast: false, recommended: "fast", recommendedBytes: 198_474_095, installable: true };
    stored = { contextBudgetKb: 64, maxContextFiles: 12, shareFileTree: true, storePromptHistory: true, defaultProviderId: "demo", defaultModel: "demo-1" };
    hold = [];
    refuse = null;
    shell.answer((cmd, args, frame) => {
      if (cmd === "get_settings") return stored;
      if (cmd === "list_providers") return [];
      if (cmd === "app_info") return { version: "0.5.8", dataDir: "/data/Quorvane" };
      if (cmd === "voice_engine_status") return engine;
      if (cmd === "update_settings") {
        if (refuse) throw { kind: "invalid", message: refuse };
        const next = { ...args.settings, contextBudgetKb: Math.min(2000, Math.max(8, args.settings.contextBudgetKb)) };
        // Answers are held until the test lets them through, newest first.
        hold.push(() => {
          stored = next;
          shell.push({ t: "result", id: frame.id, ok: true, value: next });
        });
        return NO_REPLY;
      }
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
  });
  afterEach(cleanup);

  const open = async (onClose = () => {}) => {
    render(<SettingsDialog onClose={onClose} />);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Privacy and data" }));
  };
  const release = async () => {
    while (hold.length) {
      await act(async () => {
        hold.shift()!();
        await flush();
      });
      await act(flush);
    }
  };

  it("opens on the AI section and closes on Escape or the backdrop, not inside", async () => {
    let closed = 0;
    render(<SettingsDialog onClose={() => closed++} />);
    await act(flush);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("AI");
    fireEvent.mouseDown(screen.getByRole("dialog", { name: "Settings" }));
    expect(closed).toBe(0);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".backdrop")!);
    expect(closed).toBe(2);
  });

  it("marks the section chosen as current and takes the focus to its heading, which its hint describes", async () => {
    render(<SettingsDialog onClose={() => {}} />);
    await act(flush);
    const nav = screen.getByRole("navigation", { name: "Settings" });
    const current = () => within(nav).getAllByRole("button").filter((b) => b.hasAttribute("aria-current")).map((b) => b.textContent);
    expect(current()).toEqual(["AI"]);
    const studio = within(nav).getByRole("button", { name: "Roblox Studio" });
    studio.focus();
    fireEvent.click(studio);
    await act(flush);
    expect(current()).toEqual(["Roblox Studio"]);
    const heading = screen.getByRole("heading", { level: 2 });
    expect(document.activeElement).toBe(heading);
    expect(heading.textContent).toBe("Roblox Studio");
    expect(document.getElementById(heading.getAttribute("aria-describedby")!)?.textContent)
      .toBe("The link between Quorvane and Roblox Studio, and the checks on your game.");
    // The section shown already is chosen the same way: its heading takes the focus, every time.
    studio.focus();
    fireEvent.click(studio);
    await act(flush);
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 2, name: "Roblox Studio" }));
  });

  it("takes the focus to the heading of the section it opened on, at the first choice of it", async () => {
    render(<SettingsDialog onClose={() => {}} />);
    await act(flush);
    const ai = within(screen.getByRole("navigation", { name: "Settings" })).getByRole("button", { name: "AI" });
    ai.focus();
    fireEvent.click(ai);
    await act(flush);
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 2, name: "AI" }));
  });

  it("offers to install the speech engine only for the choices this build can install", async () => {
    const reason = "This build of Quorvane cannot install the local speech engine: it carries no checksum to check the download against.";
    const card = async () => {
      render(<SettingsDialog onClose={() => {}} />);
      await act(flush);
      fireEvent.click(screen.getByRole("button", { name: "General" }));
      await act(flush);
      return screen.getByRole("heading", { name: "Voice dictation" }).closest(".set-card") as HTMLElement;
    };
    // The card offered Install for a choice other than the recommended one, which only refused.
    const cases: [string, object, string, boolean][] = [
      ["every model installable", {}, "auto", true],
      ["every model installable", {}, "accurate", true],
      ["none installable", { fastNotInstallableReason: reason, accurateNotInstallableReason: reason }, "auto", false],
      ["none installable", { fastNotInstallableReason: reason, accurateNotInstallableReason: reason }, "fast", false],
      ["only the fast one", { accurateNotInstallableReason: reason }, "auto", true],
      ["only the fast one", { accurateNotInstallableReason: reason }, "fast", true],
      ["only the fast one", { accurateNotInstallableReason: reason }, "accurate", false],
      ["only the accurate one", { fastNotInstallableReason: reason }, "accurate", true],
      ["only the accurate one", { fastNotInstallableReason: reason }, "auto", false],
    ];
    const base = engine;
    for (const [label, refusals, localModel, offered] of cases) {
      // The recommended model is the fast one here, as the core judges it.
      const fastRefused = "fastNotInstallableReason" in refusals;
      engine = { ...base, ...refusals, installable: !fastRefused, ...(fastRefused ? { notInstallableReason: reason } : {}) };
      stored = { ...stored, voice: { localModel } };
      const shown = within(await card());
      expect(!!shown.queryByRole("button", { name: "Install" }), `${label}, ${localModel}`).toBe(offered);
      expect(!!shown.queryByText(reason), `${label}, ${localModel}`).toBe(!offered);
      cleanup();
    }
  });

  it("offers each choice of one as the browser's own radios, one group a name, and saves the one chosen", async () => {
    localStorage.removeItem("quorvane.ui.scale");
    render(<SettingsDialog onClose={() => {}} />);
    await act(flush);
    const names = new Set<string>();
    const group = (label: string) => {
      const radios = within(screen.getByRole("radiogroup", { name: label })).getAllByRole("radio") as HTMLInputElement[];
      // One name for the group makes it one Tab stop that arrows move in.
      expect(radios.every((r) => r instanceof HTMLInputElement && r.type === "radio"), label).toBe(true);
      const name = radios[0].name;
      expect(name !== "" && radios.every((r) => r.name === name) && !names.has(name), label).toBe(true);
      names.add(name);
      expect(radios.filter((r) => r.checked), label).toHaveLength(1);
      return radios;
    };
    group("Mode");
    fireEvent.click(screen.getByRole("button", { name: "3D models" }));
    await act(flush);
    group("3D engine mode");
    fireEvent.click(within(screen.getByRole("radiogroup", { name: "3D engine mode" })).getByRole("radio", { name: /Existing installation/ }));
    await act(flush);
    await release();
    expect(stored.blender?.mode).toBe("existing");
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    await act(flush);
    expect(group("Text size").find((r) => r.checked)?.parentElement?.textContent).toBe("100 %");
    group("Colour theme");
    fireEvent.click(screen.getByRole("radio", { name: "125 %" }));
    expect(localStorage.getItem("quorvane.ui.scale")).toBe("1.25");
    expect((screen.getByRole("radio", { name: "125 %" }) as HTMLInputElement).checked).toBe(true);
  });

  it("sends changes one after the other so both land and the last one is stored", async () => {
    await open();
    fireEvent.click(screen.getByRole("checkbox", { name: /Share the project file list/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: /Keep prompt and plan text/ }));
    await act(flush);
    // Only the first save is on the wire until its answer arrives.
    expect(shell.sent.filter((f) => f.cmd === "update_settings")).toHaveLength(1);
    await release();
    const saves = shell.sent.filter((f) => f.cmd === "update_settings").map((f) => f.args.settings);
    expect(saves.map((s) => [s.shareFileTree, s.storePromptHistory])).toEqual([[false, true], [false, false]]);
    expect(stored).toMatchObject({ shareFileTree: false, storePromptHistory: false });
    expect(screen.getByText("Saved")).toBeTruthy();
  });

  it("lists the muted suggestion kinds and unmutes them all", async () => {
    stored = { ...stored, memory: { projectMemory: true, autoSuggestions: true, mutedSuggestions: ["explicit_remember", "blueprint_update"] } };
    render(<SettingsDialog onClose={() => {}} />);
    await act(flush);
    expect(screen.getByText("Muted suggestion types: explicit remember, blueprint update")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Unmute all" }));
    await act(flush);
    await release();
    expect(stored.memory.mutedSuggestions).toEqual([]);
    expect(screen.queryByText(/Muted suggestion types/)).toBeNull();
  });

  it("shows the stored value of a number field after it loses focus", async () => {
    await open();
    const field = screen.getByRole("spinbutton", { name: "Context size limit (KB)" }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "5000" } });
    fireEvent.blur(field);
    await act(flush);
    await release();
    expect(field.value).toBe("2000");
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.blur(field);
    await act(flush);
    await release();
    expect(field.value).toBe("8");
  });

  it("puts a refused change's message in the banner and shows the stored value again", async () => {
    refuse = "A default provider needs a model.";
    await open();
    const box = screen.getByRole("checkbox", { name: /Share the project file list/ }) as HTMLInputElement;
    fireEvent.click(box);
    await act(flush);
    await act(flush);
    expect(screen.getByRole("alert").textContent).toContain("A default provider needs a model.");
    expect(box.checked).toBe(true);
    expect(screen.queryByText("Saved")).toBeNull();
  });

  it("shows a section whose commands are not built with the backend's calm line", async () => {
    render(<SettingsDialog onClose={() => {}} />);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "About" }));
    fireEvent.click(screen.getByText("Advanced options"));
    await act(flush);
    await act(flush);
    expect(screen.getByText("This part of Quorvane is not available in this build yet.").tagName).toBe("P");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("/data/Quorvane")).toBeTruthy();
    // Blender already makes the 3D models; only the other engines are to come.
    expect(screen.getByText("Roblox Studio, with Blender for 3D models (Unity and Unreal Engine planned)")).toBeTruthy();
  });
});

describe("AI section without a keyring", { timeout: 20_000 }, () => {
  afterEach(cleanup);
  const sentence =
    "secure credential store error: No keyring is running in this desktop session, so Quorvane cannot keep keys: start GNOME Keyring or KWallet (or install gnome-keyring), then try again.";

  it("lists the key providers as not connected and says once why a key cannot be saved", async () => {
    const shell = fakeShell();
    const provider = (id: string) => ({ id, displayName: id, requiresApiKey: true, connected: false, models: [], privacyNote: "" });
    shell.answer((cmd) => {
      if (cmd === "get_settings") return { defaultProviderId: "demo", defaultModel: "demo-1" };
      if (cmd === "list_providers") return [provider("openai"), provider("gemini")];
      if (cmd === "app_info") return { version: "0.5.8", dataDir: "/data/Quorvane" };
      if (cmd === "connect_provider") throw { kind: "secret", message: sentence };
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    render(<SettingsDialog onClose={() => {}} />);
    await act(flush);
    const cards = Array.from(document.querySelectorAll<HTMLElement>(".provider-card"));
    expect(cards).toHaveLength(2);
    for (const card of cards) {
      expect(card.textContent).toContain("Not connected");
      fireEvent.click(within(card).getByRole("button", { name: /^Connect / }));
      fireEvent.change(within(card).getByLabelText("API key"), { target: { value: "sk-typed" } });
      fireEvent.click(within(card).getByRole("button", { name: /^Connect / }));
      await act(flush);
      await act(flush);
    }
    const alerts = screen.getAllByRole("alert");
    expect(alerts).toHaveLength(1);
    expect(alerts[0].textContent).toContain(sentence);
    expect(shell.sent.filter((f) => f.cmd === "connect_provider")).toHaveLength(2);
  });
});

describe("the AI section's buttons", { timeout: 20_000 }, () => {
  let shell: FakeShell;
  let stored: any;
  beforeEach(() => {
    shell = fakeShell();
    stored = { defaultProviderId: "demo", defaultModel: "demo-1", fallbackProviderId: null, fallbackModel: "" };
    const model = (id: string) => ({ id, displayName: id, description: "", isDefault: false });
    shell.answer((cmd, args) => {
      if (cmd === "get_settings") return stored;
      if (cmd === "list_providers") return [
        records.provider({ id: "claude", displayName: "Claude", requiresApiKey: true, accountLogin: true }),
        records.provider({ id: "codex", displayName: "Codex", requiresApiKey: true, accountLogin: true }),
        records.provider({ id: "openrouter", displayName: "OpenRouter", requiresApiKey: true, browserLogin: true }),
        records.provider({ id: "anthropic", displayName: "Anthropic", requiresApiKey: true, connected: true, models: [model("a-1")] }),
        records.provider({ id: "openai", displayName: "OpenAI", requiresApiKey: true, connected: true, models: [model("o-1")] }),
        records.provider({ id: "gemini", displayName: "Gemini", requiresApiKey: true }),
        records.provider({ id: "demo", displayName: "Offline demo", models: [model("demo-1"), model("demo-2")] }),
      ];
      if (cmd === "app_info") return { version: "0.5.8", dataDir: "/data/Quorvane" };
      if (cmd === "update_settings") return (stored = args.settings);
      if (cmd === "list_model_capabilities") return [];
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
  });
  afterEach(cleanup);
  // The page's rule, which moves a focus left on a disabled control to the heading.
  keepFocusInTests();

  const names = () => screen.getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent ?? "");

  it("has no two of one name, with every card in view and keys being pasted", async () => {
    render(<SettingsDialog onClose={() => {}} />);
    await act(flush);
    // The cards kept under "Use my own API key" shown, and a paste begun in one.
    document.querySelectorAll("details").forEach((d) => (d.open = true));
    fireEvent.click(screen.getByRole("button", { name: "Paste a key for OpenRouter instead" }));
    fireEvent.click(screen.getByRole("button", { name: "Connect Gemini" }));
    await act(flush);
    const all = names();
    expect(all.filter((n, i) => all.indexOf(n) !== i)).toEqual([]);
    for (const n of ["Connect Claude", "Connect Codex", "Connect OpenRouter", "Connect Gemini", "Disconnect Anthropic", "Test connection to OpenAI",
      "Save the default for new agents"])
      expect(all).toContain(n);
  });

  it("says the saved default for new agents and keeps the focus on its Save", async () => {
    const { Announcer } = await import("../lib/announce");
    render(<><SettingsDialog onClose={() => {}} /><Announcer /></>);
    await act(flush);
    const save = screen.getByRole("button", { name: "Save the default for new agents" });
    expect(save.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(save);
    expect(shell.sent.filter((f) => f.cmd === "update_settings")).toHaveLength(0);

    fireEvent.change(screen.getByRole("combobox", { name: "Model" }), { target: { value: "demo-2" } });
    save.focus();
    fireEvent.click(save);
    await act(flush);
    await act(flush);
    expect(stored.defaultModel).toBe("demo-2");
    expect(document.querySelector("[data-announcer]")?.textContent).toBe("Default for new agents saved.");
    // Nothing to save any more, and the focus is where it was.
    expect(save.getAttribute("aria-disabled")).toBe("true");
    await act(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));
    expect(document.activeElement).toBe(save);
  });

  const said = () => [...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent);

  it("keeps a default left unsaved as Escape, Close or the backdrop closes them, and says so once each", async () => {
    render(<Announcer />);
    const cases: [string, (dialog: HTMLElement) => void, string | null, [string, string] | null][] = [
      ["Escape", () => fireEvent.keyDown(window, { key: "Escape" }), "openai", ["openai", "o-1"]],
      ["Close", (dialog) => fireEvent.click(within(dialog).getByRole("button", { name: "Close" })), "demo", ["demo", "demo-1"]],
      ["the backdrop", (dialog) => fireEvent.mouseDown(dialog.parentElement!), "openai", ["openai", "o-1"]],
      ["unchanged", () => fireEvent.keyDown(window, { key: "Escape" }), null, null],
    ];
    for (const [how, close, provider, kept] of cases) {
      const onClose = vi.fn();
      const base = shell.sent.length;
      const { unmount } = render(<SettingsDialog onClose={onClose} />);
      await act(flush);
      const dialog = screen.getByRole("dialog", { name: "Settings" });
      if (provider) fireEvent.change(within(dialog).getByRole("combobox", { name: "Provider" }), { target: { value: provider } });
      close(dialog);
      await act(flush);
      await act(flush);
      expect(onClose, how).toHaveBeenCalledTimes(1);
      const saves = shell.sent.slice(base).filter((f) => f.cmd === "update_settings").map((f) => [f.args.settings.defaultProviderId, f.args.settings.defaultModel]);
      expect(saves, how).toEqual(kept ? [kept] : []);
      unmount();
    }
    expect(said().filter((t) => t === "Default for new agents saved.")).toHaveLength(3);
  });

  it("keeps a fallback provider left unsaved as Settings close, and says so, as it does the default", async () => {
    render(<Announcer />);
    const onClose = vi.fn();
    render(<SettingsDialog onClose={onClose} />);
    await act(flush);
    fireEvent.change(screen.getByRole("combobox", { name: "Fallback provider" }), { target: { value: "openai" } });
    fireEvent.keyDown(window, { key: "Escape" });
    await act(flush);
    await act(flush);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(shell.sent.filter((f) => f.cmd === "update_settings").map((f) => [f.args.settings.fallbackProviderId, f.args.settings.fallbackModel]))
      .toEqual([["openai", "o-1"]]);
    expect(said()).toContain("Fallback provider saved.");
  });

  it("asks before dropping a default provider it cannot keep, one without a model, and stays open when told to", async () => {
    const { asked, answer } = answerConfirms();
    try {
      const onClose = vi.fn();
      render(<SettingsDialog onClose={onClose} />);
      await act(flush);
      fireEvent.change(screen.getByRole("combobox", { name: "Provider" }), { target: { value: "gemini" } });
      for (const close of [false, true]) {
        answer(close);
        fireEvent.keyDown(window, { key: "Escape" });
        await act(flush);
        await act(flush);
        expect(onClose).toHaveBeenCalledTimes(close ? 1 : 0);
      }
      expect(asked).toEqual(Array(2).fill("Gemini has no model chosen, so Quorvane cannot save this choice. Close Settings without saving?"));
      expect(shell.sent.filter((f) => f.cmd === "update_settings")).toEqual([]);
    } finally {
      setInPageConfirm(null);
    }
  });
});

describe("the Studio section", { timeout: 20_000 }, () => {
  afterEach(cleanup);

  it("says a save of Pair automatically once it is kept, and nothing when it is refused", async () => {
    const shell = fakeShell();
    let refused = false;
    shell.answer((cmd, args) => {
      if (cmd === "get_settings") return { defaultProviderId: "demo", defaultModel: "demo-1", studioAutoConnect: false };
      if (cmd === "list_providers") return [];
      if (cmd === "get_roblox_bridge_status" || cmd === "set_studio_auto_connect") return { state: "disconnected" };
      if (cmd === "update_settings") {
        if (refused) throw { kind: "io", message: "disk full" };
        return args.settings;
      }
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    render(<><Announcer /><SettingsDialog onClose={() => {}} /></>);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Roblox Studio" }));
    await act(flush);
    const said = () => [...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent);
    const toggle = screen.getByRole("checkbox", { name: /Pair automatically/ });
    await act(async () => {
      fireEvent.click(toggle);
      await flush();
    });
    expect(said()).toEqual(["Pair automatically turned on. Saved."]);
    refused = true;
    await act(async () => {
      fireEvent.click(toggle);
      await flush();
    });
    expect(said()).toEqual(["Pair automatically turned on. Saved."]);
  });

  it("names the Studio switches for what they do: the request Studio asks to accept, and Rojo serve", async () => {
    const shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd === "get_settings") return { defaultProviderId: "demo", defaultModel: "demo-1", studioAutoConnect: true, rojoAutoServe: false };
      if (cmd === "list_providers") return [];
      if (cmd === "get_roblox_bridge_status") return { state: "disconnected" };
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    render(<SettingsDialog onClose={() => {}} />);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Roblox Studio" }));
    await act(flush);
    const names = screen.getAllByRole("checkbox").map((c) => c.closest("label")!.textContent);
    expect(names).toContain("Pair automaticallyStudio asks you to accept Quorvane's request each time it opens your place, "
      + "instead of asking for the pairing code.");
    expect(names).toContain("Start Rojo serve by itselfRuns Rojo for a Roblox project as soon as it opens, so its files reach "
      + "Studio without a terminal.");
    // "Code sync" is the built-in mirror the Studio drawer shows, never Rojo.
    expect(names.filter((n) => /code sync/i.test(n ?? ""))).toEqual([]);
  });

  it("shows Rojo's state and buttons for the open Roblox project in the Studio section", async () => {
    const shell = fakeShell();
    const stored = { defaultProviderId: "demo", defaultModel: "demo-1", studioCodeSync: false, rojoAutoServe: true };
    let rojo: Record<string, unknown> = { state: "not_installed", version: null, port: 34872, logTail: [], rojoPluginInstalled: false, quorvanePluginInstalled: false };
    shell.answer((cmd) => {
      if (cmd === "get_settings") return stored;
      if (cmd === "list_providers") return [];
      if (cmd === "get_roblox_bridge_status") return { state: "disconnected" };
      if (cmd === "rojo_status") return rojo;
      if (cmd === "install_rojo") {
        rojo = { ...rojo, state: "stopped", version: "7.7.0", executable: "/data/tools/rojo/rojo" };
        return rojo;
      }
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    const lava = records.project({ id: "p1", name: "Lava Run", engine: "roblox_studio" });
    render(<SettingsDialog onClose={() => {}} project={lava} />);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Roblox Studio" }));
    await act(flush);
    expect(shell.sent.find((f) => f.cmd === "rojo_status")?.args).toEqual({ projectId: "p1" });
    expect(screen.getByRole("button", { name: "Install" })).toBeTruthy();
    // The setting runs Rojo: with none here it says it starts nothing, and how to get Rojo.
    const problem = () => screen.queryByTestId("rojo-problem")?.textContent ?? null;
    expect(problem()).toBe("Rojo is not on this computer, so this starts nothing. Install it from https://rojo.space, "
      + "or with Aftman, Foreman or Rokit: Quorvane finds it by itself.");
    // One switch for auto-serve: the section's own, not a second from the panel.
    expect(screen.queryByRole("checkbox", { name: /Start Rojo by itself/ })).toBeNull();
    expect(screen.getByRole("checkbox", { name: /Start Rojo serve by itself/ })).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Install Rojo" }));
      await flush();
    });
    expect(shell.sent.find((f) => f.cmd === "install_rojo")?.args).toEqual({ projectId: "p1" });
    expect(screen.getByText("Rojo 7.7.0")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Start" })).toBeTruthy();
    expect(problem()).toBeNull();
    cleanup();

    // With no project open, Rojo alone; one that cannot start says why.
    shell.sent.length = 0;
    rojo = { ...rojo, state: "error", executable: "/usr/bin/rojo", error: "Rojo stopped: port 34872 is in use" };
    render(<SettingsDialog onClose={() => {}} project={null} />);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Roblox Studio" }));
    await act(flush);
    expect(shell.sent.find((f) => f.cmd === "rojo_status")?.args).toEqual({ projectId: "" });
    expect(problem()).toBe("Rojo could not start: Rojo stopped: port 34872 is in use");
    cleanup();

    // Without an open Roblox project there is no project to serve: no Rojo status is asked for.
    shell.sent.length = 0;
    render(<SettingsDialog onClose={() => {}} project={records.project({ engine: "unity" })} />);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Roblox Studio" }));
    await act(flush);
    expect(shell.sent.some((f) => f.cmd === "rojo_status")).toBe(false);
    expect(screen.queryByRole("button", { name: "Install Rojo" })).toBeNull();
  });
});

// A new language reloads the page (ending any AI window): stepping through
// the closed list by keyboard only shows a choice, Enter or leaving the list
// takes it, and the reload is told where the dialog was.
describe("the Language select", () => {
  type Step = "down" | "up" | "enter" | "leave";
  const cases: [string, string[], Step[], "fr" | null, boolean][] = [
    ["one arrow changes nothing yet", [], ["down"], null, false],
    ["arrows then Enter take the choice", [], ["down", "down", "enter"], "fr", false],
    ["arrows then leaving the list take the choice", [], ["down", "down", "leave"], "fr", false],
    ["back to the stored choice, leaving does nothing", [], ["down", "up", "leave"], null, false],
    ["with a window running, only Enter asks, and Cancel keeps all", ["Codex #1"], ["down", "down", "enter"], null, true],
  ];
  afterEach(() => {
    cleanup();
    setInPageConfirm(null);
    setLiveWindows([]);
    localStorage.removeItem("quorvane.ui.lang");
    sessionStorage.clear();
    vi.unstubAllGlobals();
  });

  it.each(cases)("%s", async (_, running, steps, switched, asks) => {
    const shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd.startsWith("plugin:")) throw { kind: "invalid", message: `${cmd} is not available in browser mode` };
      return null;
    });
    setInPageConfirm(confirmInPage);
    setLiveWindows(running);
    const reload = vi.fn();
    vi.stubGlobal("location", { ...window.location, reload });
    render(
      <>
        <GeneralSection {...({ settings: {}, save: async () => true } as unknown as Parameters<typeof GeneralSection>[0])} />
        <button type="button">elsewhere</button>
      </>,
    );
    // The voice card has a "Language" of its own: the page's is the one offering Français.
    const select = screen.getByRole("option", { name: "Français" }).closest("select")!;
    const order = ["auto", "en", "fr"];
    select.focus();
    for (const step of steps) {
      await act(async () => {
        if (step === "enter") fireEvent.keyDown(select, { key: "Enter" });
        else if (step === "leave") screen.getByRole("button", { name: "elsewhere" }).focus();
        else {
          // What the browser does for an arrow on a closed list: the key, the change, the key's release.
          const key = step === "down" ? "ArrowDown" : "ArrowUp";
          fireEvent.keyDown(select, { key });
          fireEvent.change(select, { target: { value: order[order.indexOf(select.value) + (step === "down" ? 1 : -1)] } });
          fireEvent.keyUp(select, { key });
        }
      });
      if (step === "down" || step === "up") expect(screen.queryByRole("alertdialog")).toBeNull();
    }
    if (asks) {
      await screen.findByRole("alertdialog", { name: "Switch the language" });
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Keep them running" }));
      });
    }
    await act(flush);
    expect(reload).toHaveBeenCalledTimes(switched ? 1 : 0);
    expect(localStorage.getItem("quorvane.ui.lang")).toBe(switched);
    expect(JSON.parse(sessionStorage.getItem("quorvane.settings.reopen") ?? "null")).toEqual(
      switched ? { section: "general", control: "language" } : null,
    );
    if (!switched) expect(select.value).toBe(steps.length === 1 ? "en" : "auto");
  });
});
