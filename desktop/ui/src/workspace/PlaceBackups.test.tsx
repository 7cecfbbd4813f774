import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { NO_REPLY, fakeShell, flush } from "../test/fakeWire";
import type { PlaceBackup } from "../lib/records";
import { dateTime } from "../lib/format";
import { PlaceBackupRow, reasonLabel, sizeLabel } from "./PlaceBackups";
import { useSettingsShownMark } from "../settings/shown";
import { RobloxKeyPrompt, RobloxKeyRow } from "./RobloxKey";

const backup = (over: Partial<PlaceBackup>): PlaceBackup => ({
  id: "20260301-100000-abcdef", projectId: "p1", createdAt: "2026-03-01T10:00:00.000Z", place: "Obby",
  placeId: 7, size: 3_000_000, roots: [], reason: "by you", ...over,
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settle = () => act(async () => {
  await flush();
  await flush();
});

describe("the place backup row and dialog", () => {
  it("labels reasons and sizes as the dialog shows them", () => {
    expect(["before an AI change", "by you", "before restoring a backup", "kept by hand"].map(reasonLabel)).toEqual([
      "before an AI change", "by you", "before a restore", "kept by hand",
    ]);
    expect([0, 1, 3_000_000, 1024 * 1024 * 12.34].map(sizeLabel)).toEqual(["0.1 MB", "0.1 MB", "2.9 MB", "12.3 MB"]);
  });

  it("follows the events of its project and says when the last one failed", async () => {
    const shell = fakeShell();
    let list: PlaceBackup[] = [];
    shell.answer((cmd) => (cmd === "list_place_backups" ? list : cmd === "plugin:event|listen" ? 1 : null));
    render(<PlaceBackupRow projectId="p1" />);
    await settle();
    const row = screen.getByTestId("place-backup-row");
    expect(row.textContent).toContain("none yet");

    list = [backup({})];
    shell.push({ t: "event", event: "place-backup", payload: { projectId: "p2", error: "elsewhere" } });
    await settle();
    expect(row.textContent).toContain("none yet");
    shell.push({ t: "event", event: "place-backup", payload: { projectId: "p1", backup: list[0] } });
    await settle();
    expect(row.textContent).toContain(`1, latest ${dateTime(list[0].createdAt)}`);
    // One format per language: the backups write dates as the other views do, not the browser's short form.
    expect(row.textContent).not.toContain(new Date(list[0].createdAt).toLocaleString());
    expect(row.textContent).not.toContain("last one failed");

    shell.push({ t: "event", event: "place-backup", payload: { projectId: "p1", error: "Studio took too long to copy the place." } });
    await settle();
    expect(row.textContent).toContain(" · last one failed");
    expect(screen.getByTitle("Studio took too long to copy the place.")).toBeTruthy();
    shell.push({ t: "event", event: "place-backup", payload: { projectId: "p1", backup: list[0] } });
    await settle();
    expect(row.textContent).not.toContain("last one failed");
  });

  it("says why the last one failed in French on a page loaded in French", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      // The page's modules as a French page loads them, React and the wire included.
      const [rtl, { PlaceBackupRow: Row }, wire] = await Promise.all([
        import("@testing-library/react"), import("./PlaceBackups"), import("../test/fakeWire")]);
      const shell = wire.fakeShell();
      shell.answer((cmd) => (cmd === "list_place_backups" ? [] : cmd === "plugin:event|listen" ? 1 : null));
      const settleFr = () => rtl.act(async () => {
        await wire.flush();
        await wire.flush();
      });
      rtl.render(<Row projectId="p1" />);
      await settleFr();
      shell.push({ t: "event", event: "place-backup", payload: { projectId: "p1", error: "Studio took too long to copy the place." } });
      await settleFr();
      expect(rtl.screen.getByTitle("Studio a mis trop de temps à copier la place.")).toBeTruthy();
      rtl.cleanup();
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
    }
  });

  it("restores after the warning and backs up on demand", async () => {
    const shell = fakeShell();
    const list = [backup({ reason: "before restoring a backup", size: 0 }), backup({ id: "b2" })];
    shell.answer((cmd) => {
      if (cmd === "list_place_backups") return list;
      if (cmd === "plugin:dialog|message") return "Ok";
      if (cmd === "restore_place_backup") return "Restored 3 roots.";
      if (cmd === "take_place_backup") return list[0];
      return null;
    });
    render(<PlaceBackupRow projectId="p1" />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Manage" }));
    await settle();
    const dialog = screen.getByRole("dialog", { name: "Place backups" });
    expect(dialog.textContent).toContain("Obby · before a restore · 0.1 MB");
    expect(dialog.textContent).toContain("Obby · by you · 2.9 MB");

    await act(async () => {
      fireEvent.click(screen.getAllByRole("button", { name: "Restore" })[1]);
      await flush();
      await flush();
    });
    const asked = shell.sent.find((f) => f.cmd === "plugin:dialog|message");
    expect(asked.args.title).toBe("Restore this backup");
    expect(asked.args.message).toBe(
      `Put the place back as it was on ${dateTime(list[1].createdAt)}? Objects and scripts changed since then are replaced. Your place as it is now is backed up first, and Ctrl+Z in Studio undoes the restore.`,
    );
    await settle();
    expect(shell.sent.find((f) => f.cmd === "restore_place_backup").args).toEqual({ projectId: "p1", backupId: "b2" });
    expect(dialog.querySelector(".place-backup-status")?.textContent).toBe("Restored 3 roots.");

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Back up now" }));
      await flush();
      await flush();
    });
    expect(dialog.querySelector(".place-backup-status")?.textContent).toBe("Place backed up.");
  });

  it("shows an empty list when it cannot load", async () => {
    const shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd === "list_place_backups") throw { kind: "io", message: "no" };
      return null;
    });
    render(<PlaceBackupRow projectId="p1" />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Manage" }));
    await settle();
    expect(screen.getByText("No backup yet: one is taken the first time an AI changes the place.")).toBeTruthy();
  });
});

describe("the Roblox key row and dialog", () => {
  it("links a pasted key from the row and shows its name", async () => {
    const shell = fakeShell();
    let status = { linked: false, name: null as string | null };
    shell.answer((cmd, args) => {
      if (cmd === "roblox_key_status") return status;
      if (cmd === "link_roblox_key") {
        if (args.key === "short") throw { kind: "invalid", message: "This does not look like a Roblox API key." };
        status = { linked: true, name: "Shop key" };
        return status;
      }
      return null;
    });
    const notify = vi.fn();
    render(<><RobloxKeyRow projectId="p1" /><RobloxKeyPrompt projectId="p1" notify={notify} /></>);
    await settle();
    const row = screen.getByTestId("roblox-key-row");
    expect(row.textContent).toContain("not linked");
    // Without a key the dialog opens by itself; "Later" closes it and the row opens it again.
    expect(screen.getByTestId("roblox-key-prompt").textContent).toContain(
      "A Roblox API key lets your AIs create what Studio cannot");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByTestId("roblox-key-prompt")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Link an API key" }));
    const prompt = screen.getByTestId("roblox-key-prompt");
    expect(prompt.textContent).toContain("A Roblox API key lets your AIs create what Studio cannot");
    const link = screen.getByTestId("roblox-key-link") as HTMLButtonElement;
    expect(link.disabled).toBe(true);

    fireEvent.change(screen.getByTestId("roblox-key-input"), { target: { value: "short" } });
    await act(async () => {
      fireEvent.click(link);
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toBe("This does not look like a Roblox API key.");

    fireEvent.change(screen.getByTestId("roblox-key-input"), { target: { value: "  a-long-enough-key  " } });
    await act(async () => {
      fireEvent.click(link);
      await flush();
      await flush();
    });
    expect(shell.sent.filter((f) => f.cmd === "link_roblox_key").at(-1).args).toEqual({
      projectId: "p1", key: "  a-long-enough-key  ", windowId: null,
    });
    expect(screen.queryByTestId("roblox-key-prompt")).toBeNull();
    expect(notify).toHaveBeenCalledWith("Roblox API key linked", "Key: Shop key");
    await settle();
    expect(row.textContent).toContain("linked (Shop key)");
    expect(screen.getByRole("button", { name: "Change" })).toBeTruthy();
  });

  it("opens by itself no more for a project after \"Later\", until a key is linked; asked for, it still opens", async () => {
    const shell = fakeShell();
    // The backend keeps "Later" per project, as it does across restarts.
    const putOff = new Set<string>();
    let linked = false;
    shell.answer((cmd, args) => {
      if (cmd === "roblox_key_status") return { linked, name: null, putOff: !linked && putOff.has(args.projectId) };
      if (cmd === "put_off_roblox_key") return void putOff.add(args.projectId);
      if (cmd === "link_roblox_key") {
        linked = true;
        putOff.delete(args.projectId);
        return { linked, name: null, putOff: false };
      }
      return 1;
    });
    const open = async (projectId: string) => {
      const shown = render(<RobloxKeyPrompt projectId={projectId} />);
      await settle();
      return shown;
    };
    const later = async () => {
      fireEvent.click(screen.getByRole("button", { name: "Later" }));
      await settle();
    };
    let shown = await open("p1");
    await later();
    expect(shell.sent.filter((f) => f.cmd === "put_off_roblox_key").map((f) => f.args)).toEqual([{ projectId: "p1" }]);
    shown.unmount();
    // Opened again: nothing by itself; another project still asks.
    shown = await open("p1");
    expect(screen.queryByTestId("roblox-key-prompt")).toBeNull();
    shown.unmount();
    shown = await open("p2");
    expect(screen.getByTestId("roblox-key-prompt")).toBeTruthy();
    shown.unmount();
    // Asked for from the row, or by an agent, it opens all the same.
    await open("p1");
    act(() => void window.dispatchEvent(new Event("quorvane:open-roblox-key")));
    expect(screen.getByTestId("roblox-key-prompt")).toBeTruthy();
    await later();
    shell.push({ t: "event", event: "roblox-key-needed", payload: { projectId: "p1", windowId: "w1" } });
    await settle();
    expect(screen.getByTestId("roblox-key-prompt").textContent).toContain("the AI needs a Roblox API key");
    fireEvent.change(screen.getByTestId("roblox-key-input"), { target: { value: "a-long-enough-key" } });
    await act(async () => {
      fireEvent.click(screen.getByTestId("roblox-key-link"));
      await flush();
    });
    expect(putOff.has("p1")).toBe(false);
  });

  it("stays closed for a linked project and keeps an agent's reason over its own", async () => {
    const shell = fakeShell();
    shell.answer(() => ({ linked: true, name: "Shop key" }));
    const first = render(<RobloxKeyPrompt projectId="p1" />);
    await settle();
    expect(screen.queryByTestId("roblox-key-prompt")).toBeNull();
    first.unmount();

    // The agent's ask arrives while the status read is still out.
    let statusCall = -1;
    shell.answer((cmd, _args, frame) => {
      if (cmd !== "roblox_key_status") return 1;
      statusCall = frame.id;
      return NO_REPLY;
    });
    render(<RobloxKeyPrompt projectId="p1" />);
    await settle();
    shell.push({ t: "event", event: "roblox-key-needed", payload: { projectId: "p1", windowId: "w1" } });
    await settle();
    await act(async () => {
      shell.push({ t: "result", id: statusCall, ok: true, value: { linked: false, name: null } });
      await flush();
    });
    expect(screen.getByTestId("roblox-key-prompt").textContent).toContain("the AI needs a Roblox API key");
  });

  it("waits while Settings is open for its project's missing key, then opens", async () => {
    const shell = fakeShell();
    shell.answer(() => ({ linked: false, name: null }));
    function Settings() {
      useSettingsShownMark();
      return <button type="button">Language</button>;
    }
    const { rerender } = render(<><Settings /><RobloxKeyPrompt projectId="p1" /></>);
    await settle();
    expect(screen.queryByTestId("roblox-key-prompt")).toBeNull();
    rerender(<RobloxKeyPrompt projectId="p1" />);
    await settle();
    expect(screen.getByTestId("roblox-key-prompt")).toBeTruthy();
  });

  it("opens for an agent of its project with that window", async () => {
    const shell = fakeShell();
    shell.answer((cmd) => (cmd === "link_roblox_key" ? { linked: true, name: null } : 1));
    const notify = vi.fn();
    render(<RobloxKeyPrompt projectId="p1" notify={notify} />);
    await settle();
    shell.push({ t: "event", event: "roblox-key-needed", payload: { projectId: "p2", windowId: "w9" } });
    await settle();
    expect(screen.queryByTestId("roblox-key-prompt")).toBeNull();
    shell.push({ t: "event", event: "roblox-key-needed", payload: { projectId: "p1", windowId: "w1" } });
    await settle();
    expect(screen.getByTestId("roblox-key-prompt").textContent).toContain("the AI needs a Roblox API key");
    fireEvent.change(screen.getByTestId("roblox-key-input"), { target: { value: "a-long-enough-key" } });
    await act(async () => {
      fireEvent.click(screen.getByTestId("roblox-key-link"));
      await flush();
    });
    expect(shell.sent.find((f) => f.cmd === "link_roblox_key").args.windowId).toBe("w1");
    expect(notify).toHaveBeenCalledWith("Roblox API key linked", "Your AIs can now create your shop's products.");
  });
});
