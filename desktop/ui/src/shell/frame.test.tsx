import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { NO_REPLY, fakeShell, type FakeShell } from "../test/fakeWire";
import { UpdateGate } from "../prefs/UpdateGate";
import { AppRoot } from "./AppRoot";
import { HomePage } from "./HomePage";
import { StudioDetectedBanner } from "./StudioDetectedBanner";
import { Announcer } from "../lib/announce";
import { keepFocusInTests } from "../test/focusGuard";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  shell = fakeShell();
  replies = {};
  shell.answer((cmd, args) => {
    const r = replies[cmd];
    if (r) return r(args);
    if (cmd.startsWith("plugin:")) throw `${cmd} not allowed`;
    return null;
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const project = (i: number) => ({ id: `p${i}`, name: `Game ${i}`, rootPath: `/g/${i}`, engine: "roblox_studio", target: "pc", available: true });

describe("HomePage", () => {
  it.each([[4, false], [5, true]])("with %s projects the filter box shows: %s", async (n, shown) => {
    replies.list_recent_projects = () => Array.from({ length: n }, (_, i) => project(i + 1));
    render(<HomePage settingsVersion={0} onCreate={() => {}} onOpen={() => {}} onSettings={() => {}} />);
    await screen.findByText(`${n} projects on this machine`);
    expect(screen.queryByPlaceholderText("Filter projects…") !== null).toBe(shown);
  });

  it("shows the offline demo, when it is the default provider, as a connected provider", async () => {
    replies.list_providers = () => [{ id: "demo", displayName: "Offline demo (no AI)", connected: true, requiresApiKey: false }];
    replies.get_settings = () => ({ defaultProviderId: "demo", defaultModel: "demo-echo" });
    render(<HomePage settingsVersion={0} onCreate={() => {}} onOpen={() => {}} onSettings={() => {}} />);
    expect(await screen.findByText("1 provider connected")).toBeTruthy();
    expect(screen.queryByText("No AI provider connected")).toBeNull();
    expect(screen.getByRole("button", { name: "Manage" })).toBeTruthy();
    // It is no account or key of the user's, and it reads no request: the card says what it does.
    expect(screen.getByText("The offline demo proposes a fixed sample module, whatever you ask, and sends nothing anywhere. Connect a provider to have an AI work on your game.")).toBeTruthy();
    expect(screen.queryByText(/Your own account or API key/)).toBeNull();
  });

  it("offers the command-line agent installed here and the demo while no provider is connected, keeping nothing until one is chosen", async () => {
    const claude = (connected: boolean) => ({
      id: "claude-code", displayName: "Claude account", requiresApiKey: true, connected, accountLogin: true, toolInstalled: true,
      models: [{ id: "sonnet", displayName: "Claude Sonnet", description: "", isDefault: true }],
    });
    const anthropic = { id: "anthropic", displayName: "Anthropic (Claude)", requiresApiKey: true, connected: false, models: [] };
    const demo = { id: "demo", displayName: "Offline demo (no AI)", requiresApiKey: false, connected: true,
      models: [{ id: "demo-echo", displayName: "Demo echo", description: "", isDefault: true }] };
    let linked = false;
    replies.list_providers = () => [anthropic, claude(linked), demo];
    replies.get_settings = () => ({ defaultProviderId: "anthropic", defaultModel: "claude-sonnet" });
    replies.connect_provider_account = () => {
      linked = true;
      return claude(true);
    };
    replies.update_settings = (args) => args.settings;
    render(<><Announcer /><HomePage settingsVersion={0} onCreate={() => {}} onOpen={() => {}} onSettings={() => {}} /></>);
    await screen.findByRole("button", { name: "Use Claude Code" });
    expect(screen.getByText("No AI provider connected")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try the offline demo" })).toBeTruthy();
    expect(shell.sent.filter((f) => f.cmd === "update_settings")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Use Claude Code" }));
    expect(await screen.findByText("2 providers connected", {}, { timeout: 10_000 })).toBeTruthy();
    expect(shell.sent.filter((f) => f.cmd === "connect_provider_account").map((f) => f.args.providerId)).toEqual(["claude-code"]);
    expect(shell.sent.filter((f) => f.cmd === "update_settings").map((f) => [f.args.settings.defaultProviderId, f.args.settings.defaultModel]))
      .toEqual([["claude-code", "sonnet"]]);
    const said = [...document.querySelectorAll("[data-announcer] p")].map((l) => l.textContent);
    expect(said).toContain("New agents use Claude Code now.");
  });

  it("names each card by its project alone, and each Remove by its project", async () => {
    replies.list_recent_projects = () => [{ ...project(1), name: "Castle" }, { ...project(2), name: "Tower" }];
    render(<HomePage settingsVersion={0} onCreate={() => {}} onOpen={() => {}} onSettings={() => {}} />);
    const open = await screen.findByRole("button", { name: /^Castle/ });
    expect(open.querySelector(".initials")?.textContent).toBe("CA");
    expect(screen.queryByRole("button", { name: /^CA/ })).toBeNull();
    expect(screen.getAllByRole("button", { name: /from Quorvane$/ }).map((b) => b.getAttribute("aria-label")))
      .toEqual(["Remove Castle from Quorvane", "Remove Tower from Quorvane"]);
  });

  it("shows a failed project list in its banner", async () => {
    replies.list_recent_projects = () => {
      throw { kind: "io", message: "The project list could not be read." };
    };
    render(<HomePage settingsVersion={0} onCreate={() => {}} onOpen={() => {}} onSettings={() => {}} />);
    expect((await screen.findByRole("alert")).textContent).toContain("The project list could not be read.");
  });
});

describe("StudioDetectedBanner", () => {
  it("shows the plugin notice only at the fourth unattached poll", async () => {
    vi.useFakeTimers();
    replies.studio_detection = () => ({ attached: false, studioRunning: true });
    render(<StudioDetectedBanner current={null} lowered={false} hidden={false} onOpen={() => {}} />);
    const notice = () => screen.queryByText("The Quorvane plugin is not connected in Studio.");
    for (let poll = 1; poll <= 4; poll++) {
      await act(async () => {
        if (poll > 1) await vi.advanceTimersByTimeAsync(3000);
        await vi.advanceTimersByTimeAsync(1);
      });
      expect(notice() !== null).toBe(poll === 4);
    }
  });
});

describe("StudioDetectedBanner for a place of another project", () => {
  it("says in one line which project the place belongs to", async () => {
    replies.studio_detection = () => ({
      attached: true, studioRunning: true, placeKey: "place:1", placeName: "Candy", linkedProject: project(7),
    });
    render(<StudioDetectedBanner current={project(1) as never} lowered={false} hidden={false} onOpen={() => {}} />);
    const line = await screen.findByText((_, el) =>
      el?.textContent === "Roblox Studio has “Candy” open. It belongs to your project Game 7." &&
      !!el.parentElement?.classList.contains("studio-text"));
    // The column lays out each of its children on a row of its own: the sentence is one child.
    expect(line.tagName).toBe("DIV");
    expect(screen.getByRole("button", { name: "Open Game 7" })).toBeTruthy();
  });
});

describe("UpdateGate", () => {
  it("shows its checking line from the first drawing for the 8 seconds a check that never answers is given, then the application", async () => {
    vi.useFakeTimers();
    replies["plugin:updater|check"] = () => NO_REPLY;
    render(<UpdateGate><p>the application</p></UpdateGate>);
    expect(screen.getByText("Looking for updates…")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(7900);
    });
    expect(screen.getByText("Looking for updates…")).toBeTruthy();
    expect(screen.queryByText("the application")).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(screen.getByText("the application")).toBeTruthy();
    expect(shell.sent.map((f) => f.cmd)).toContain("plugin:updater|check");
  });

  it("shows a verified update that the shell cannot install, and goes on when asked", async () => {
    replies["plugin:updater|check"] = () => ({ version: "0.6.0", notesUrl: null, installable: false, action: "installing is not offered on Linux" });
    render(<UpdateGate><p>the application</p></UpdateGate>);
    await screen.findByText("Quorvane 0.6.0 is available");
    screen.getByText("Installing is not offered on Linux: download it from the Quorvane website.");
    expect(shell.sent.some((f) => f.cmd === "plugin:updater|download_and_install")).toBe(false);
    expect(screen.queryByText("the application")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    screen.getByText("the application");
  });

  it("shows a full pulsing bar and no total for a download without a content length", async () => {
    replies["plugin:updater|check"] = () => ({ rid: 4, version: "0.6.0" });
    replies["plugin:updater|download_and_install"] = () => NO_REPLY;
    render(<UpdateGate><p>the application</p></UpdateGate>);
    await screen.findByText("Updating Quorvane to version 0.6.0");
    const frame = shell.sent.find((f) => f.cmd === "plugin:updater|download_and_install");
    const channel = Number(String(frame.args.onEvent).split(":")[1]);
    await act(async () => {
      shell.push({ t: "channel", channel, index: 0, message: { event: "Started", data: { contentLength: null } } });
      shell.push({ t: "channel", channel, index: 1, message: { event: "Progress", data: { chunkLength: 1048576 } } });
    });
    expect(screen.getByText("Downloading…")).toBeTruthy();
    expect(document.querySelector(".progress-fill.pulsing")).not.toBeNull();
    expect(screen.getByText(/^1,0 MB/).textContent).not.toContain("/");
    expect(frame.args.rid).toBe(4);
  });
});

describe("AppRoot start-up", () => {
  it("after a crash of a forgotten project, shows the recovery banner on the home page", async () => {
    replies.begin_session = () => ({ afterCrash: true, projectId: "gone", drafts: [], interrupted: [] });
    replies.onboarding_state = () => ({ step: "done", completed: true });
    replies.list_providers = () => [];
    replies.list_recent_projects = () => [project(1)];
    render(<AppRoot />);
    await screen.findByText("Quorvane closed unexpectedly last time. Nothing was lost.");
    await screen.findByText("Game 1");
  });

  it("opens the introduction when onboarding is not completed", async () => {
    replies.onboarding_state = () => ({ step: "provider", completed: false });
    render(<AppRoot />);
    await screen.findByText("Choose your AI.");
  });
});

describe("StudioDetectedBanner for a place no project has", () => {
  keepFocusInTests();
  const unlinked = () => ({ attached: true, studioRunning: true, placeKey: "place:9", placeName: "Candy", linkedProject: null });

  function Page({ current }: { current: ReturnType<typeof project> }) {
    return (
      <>
        <StudioDetectedBanner current={current as never} lowered={false} hidden={false} onOpen={() => {}} />
        <div className="ws-view"><h2>Open an AI in a window</h2></div>
        <Announcer />
      </>
    );
  }

  it("takes the focus into the list it opens, gives it back on Back, and says the place is linked", async () => {
    let linked = false;
    replies.studio_detection = () => (linked ? { ...unlinked(), linkedProject: project(1) } : unlinked());
    replies.list_recent_projects = () => [project(1), project(2)];
    replies.link_studio_to_project = () => {
      linked = true;
      return { ...unlinked(), linkedProject: project(1) };
    };
    render(<Page current={project(1)} />);
    const pick = await screen.findByRole("button", { name: "Link to an existing project" });
    pick.focus();
    fireEvent.click(pick);
    await waitFor(() => expect(document.activeElement?.textContent).toContain("Game 1"));
    expect(document.activeElement?.closest("[role=group]")?.getAttribute("aria-label")).toBe("Link to an existing project");

    const back = screen.getByRole("button", { name: "Back" });
    back.focus();
    fireEvent.click(back);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Link to an existing project" })));

    const link = screen.getByRole("button", { name: "Link it to Game 1" });
    link.focus();
    fireEvent.click(link);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Link it to Game 1" })).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Open an AI in a window" })));
    // The banner said itself once as it came, then what the link did.
    expect([...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent)).toEqual([
      "Roblox Studio has “Candy” open. No Quorvane project is linked to it yet.", "“Candy” is linked to Game 1.",
    ]);
  });

  it("with no project known, opens the project's folder: links one that opens, and sets up one that does not", async () => {
    replies.studio_detection = unlinked;
    replies.list_recent_projects = () => [];
    replies["plugin:dialog|open"] = () => "/home/me/Games/Candy";
    replies.link_studio_to_project = () => ({ ...unlinked(), linkedProject: project(3) });
    for (const outcome of [
      { status: "opened", project: project(3) },
      { status: "needs_setup", rootPath: "/home/me/Games/Candy", suggestedName: "Candy" },
    ]) {
      shell.sent.length = 0;
      replies.open_project_folder = () => outcome;
      const onOpen = vi.fn();
      const onCreate = vi.fn();
      render(<StudioDetectedBanner current={null} lowered={false} hidden={false} onOpen={onOpen} onCreate={onCreate} />);
      fireEvent.click(await screen.findByRole("button", { name: "Link to an existing project" }));
      await screen.findByText("You have no Roblox project yet. Create one for this experience instead.");
      const open = await screen.findByRole("button", { name: "Open its folder" });
      await waitFor(() => expect(document.activeElement).toBe(open));
      fireEvent.click(open);
      if (outcome.status === "opened") {
        await waitFor(() => expect(onOpen).toHaveBeenCalledWith(project(3)));
        expect(shell.sent.find((f) => f.cmd === "link_studio_to_project")?.args).toEqual({ projectId: "p3" });
        expect(onCreate).not.toHaveBeenCalled();
      } else {
        await waitFor(() => expect(onCreate).toHaveBeenCalledWith({ rootPath: "/home/me/Games/Candy", suggestedName: "Candy" }));
        expect(shell.sent.some((f) => f.cmd === "link_studio_to_project")).toBe(false);
        expect(onOpen).not.toHaveBeenCalled();
      }
      expect(shell.sent.find((f) => f.cmd === "open_project_folder")?.args).toEqual({ rootPath: "/home/me/Games/Candy" });
      cleanup();
    }
  });
});
