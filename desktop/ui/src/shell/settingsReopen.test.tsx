// A reload made for a new language reopens Settings: while the dialog's code
// is still loading, nothing that opens by itself (the Roblox key prompt of a
// project with none) takes the screen in front of where it is coming back.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeShell, flush } from "../test/fakeWire";
import * as records from "../test/records";
import { writeReopen } from "./reopen";

const gate = vi.hoisted(() => {
  let open = () => {};
  const held = new Promise<void>((r) => (open = r));
  return { held, open: () => open() };
});
vi.mock("../settings/SettingsDialog", async (actual) => {
  await gate.held;
  return actual();
});

import { AppRoot } from "./AppRoot";

configure({ asyncUtilTimeout: 10_000 });

beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  const shell = fakeShell();
  const replies: Record<string, () => unknown> = {
    onboarding_state: () => ({ step: "done", completed: true }),
    list_recent_projects: () => [records.project({ id: "p1", name: "Coin Rush" })],
    begin_session: () => ({ afterCrash: false, projectId: null, drafts: [] }),
    roblox_key_status: () => ({ linked: false, name: null }),
    get_settings: () => ({}),
    voice_engine_status: () => ({}),
  };
  shell.answer((cmd) => {
    const r = replies[cmd];
    if (r) return r();
    if (cmd.startsWith("plugin:")) throw `${cmd} is not available in browser mode`;
    if (cmd.startsWith("list_")) return [];
    throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
  });
});
afterEach(cleanup);

describe("a reload that reopens Settings", () => {
  it("keeps the Roblox key prompt back while the dialog's code loads, and opens it once Settings closes", async () => {
    writeReopen({ projectId: "p1", tab: "doctor" });
    sessionStorage.setItem("quorvane.settings.reopen", JSON.stringify({ section: "general", control: "language" }));
    render(<AppRoot />);
    await screen.findByRole("tab", { name: /Doctor/, hidden: true });
    for (let i = 0; i < 5; i++) await act(flush);
    expect(screen.queryByTestId("roblox-key-prompt")).toBeNull();

    gate.open();
    await screen.findByRole("dialog", { name: "Settings" });
    expect(screen.queryByTestId("roblox-key-prompt")).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(screen.getByTestId("roblox-key-prompt")).toBeTruthy());
  });
});
