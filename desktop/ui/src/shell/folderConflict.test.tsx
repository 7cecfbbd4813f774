// Opening a project whose folder's manifest the register disagrees with:
// the page says what was found, in a dialog read with its text, and opens
// the project only as the user chooses; Escape changes nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeShell, type FakeShell } from "../test/fakeWire";
import { keepFocusInTests } from "../test/focusGuard";
import { Announcer } from "../lib/announce";
import { HomePage } from "./HomePage";
import { ProjectSwitcher } from "./ProjectSwitcher";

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
afterEach(cleanup);
keepFocusInTests();

const project = (id: string, name: string, rootPath: string) =>
  ({ id, name, rootPath, engine: "roblox_studio", target: "pc", available: true }) as const;
const castle = project("c1", "Castle", "/games/castle");
const keep = project("k1", "Keep", "/games/castle");
const found = "/games/castle now holds the manifest of another project (k1); Castle's history is kept";

const said = () => document.querySelector("[data-announcer]")?.textContent ?? "";
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd).map((f) => f.args);

function home(onOpen = vi.fn()) {
  render(
    <>
      <HomePage settingsVersion={0} onCreate={() => {}} onOpen={onOpen} onSettings={() => {}} />
      <Announcer />
    </>,
  );
  return onOpen;
}

/** The dialog drawn, checked to be read with its text and to hold the focus on its box. */
async function theDialog(name: string, text: string) {
  const dialog = await screen.findByRole("dialog", { name });
  expect(document.getElementById(dialog.getAttribute("aria-describedby") ?? "")?.textContent).toBe(text);
  await waitFor(() => expect(document.activeElement).toBe(dialog));
  return dialog;
}

describe("a project whose folder now holds another project's manifest", () => {
  it.each([
    ["Escape", null, null, "Nothing was changed."],
    ["Cancel", null, null, "Nothing was changed."],
    ["Keep this folder as Castle", "keep_registered", castle, "Castle is open; its folder's manifest names it again."],
    ["Open it as the other project", "follow_manifest", keep, "Keep is open; Castle is kept, without a folder."],
  ])("opened from Home, answered with %s, opens as chosen and says so", async (press, choice, opened, outcome) => {
    replies.list_recent_projects = () => [castle];
    replies.open_project = (args) => {
      if (!args.choice) throw { kind: "conflict", message: found };
      return args.choice === "keep_registered" ? castle : keep;
    };
    const onOpen = home();
    const card = await screen.findByRole("button", { name: /^Castle/ });
    card.focus();
    fireEvent.click(card);
    await theDialog("This folder holds another project", found);
    if (press === "Escape") fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    else fireEvent.click(screen.getByRole("button", { name: press }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(said()).toBe(outcome));
    expect(sent("open_project")).toEqual(choice ? [{ projectId: "c1" }, { projectId: "c1", choice }] : [{ projectId: "c1" }]);
    if (opened) expect(onOpen).toHaveBeenCalledWith(opened);
    else {
      expect(onOpen).not.toHaveBeenCalled();
      // Nothing opened: the card is usable again and has the focus back.
      await waitFor(() => expect(document.activeElement).toBe(card));
      expect((card as HTMLButtonElement).disabled).toBe(false);
    }
  });

  it("asks the same from the project switcher", async () => {
    replies.list_recent_projects = () => [project("t1", "Tower", "/games/tower"), castle];
    replies.open_project = (args) => {
      if (!args.choice) throw { kind: "conflict", message: found };
      return keep;
    };
    const onSwitch = vi.fn();
    render(
      <ProjectSwitcher project={project("t1", "Tower", "/games/tower") as never} onSwitch={onSwitch} onNew={() => {}} onHome={() => {}} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Tower" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /Castle/ }));
    await theDialog("This folder holds another project", found);
    fireEvent.click(screen.getByRole("button", { name: "Open it as the other project" }));
    await waitFor(() => expect(onSwitch).toHaveBeenCalledWith(keep));
    expect(sent("open_project").at(-1)).toEqual({ projectId: "c1", choice: "follow_manifest" });
  });
});

describe("a folder linked from Home", () => {
  const elsewhere = {
    status: "conflict", reason: "registered_elsewhere", rootPath: "/games/copy", project: castle,
    message: "/games/copy holds the manifest of Castle, registered at /games/castle; nothing moves until you choose",
  };

  it.each([
    ["Open Castle from this folder", true],
    ["Keep Castle where it is", false],
  ])("whose project is registered elsewhere, answered with %s, moves it only then", async (press, moves) => {
    const moved = { ...castle, rootPath: "/games/copy" };
    replies.list_recent_projects = () => [castle];
    replies["plugin:dialog|open"] = () => "/games/copy";
    replies.open_project_folder = (args) => (args.choice ? { status: "opened", project: moved } : elsewhere);
    const onOpen = home();
    fireEvent.click(await screen.findByRole("button", { name: "Link existing" }));
    await theDialog("Castle is registered at another folder", elsewhere.message);
    fireEvent.click(screen.getByRole("button", { name: press }));
    await waitFor(() => expect(said()).toBe(moves ? "Castle is open from /games/copy." : "Nothing was changed."));
    expect(sent("open_project_folder")).toEqual(
      moves ? [{ rootPath: "/games/copy" }, { rootPath: "/games/copy", choice: "follow_manifest" }] : [{ rootPath: "/games/copy" }],
    );
    expect(onOpen.mock.calls).toEqual(moves ? [[moved]] : []);
  });

  it("whose manifest another user made says why it does not open, in French too", async () => {
    const refused =
      "/tmp/castle's .zelvador/project.json was made by another user: Quorvane does not open it as your project";
    replies.list_recent_projects = () => [castle];
    replies["plugin:dialog|open"] = () => "/tmp/castle";
    replies.open_project_folder = () => {
      throw { kind: "permission", message: refused };
    };
    home();
    fireEvent.click(await screen.findByRole("button", { name: "Link existing" }));
    expect((await screen.findByRole("alert")).textContent).toContain(refused);
    expect(screen.queryByRole("dialog")).toBeNull();

    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const { folderSaid } = await import("./folderConflict");
      expect(folderSaid(refused)).toBe(
        "Le fichier .zelvador/project.json de /tmp/castle a été créé par un autre utilisateur : Quorvane ne l'ouvre pas comme ton projet",
      );
      expect(folderSaid(found)).toBe(
        "/games/castle contient maintenant le manifeste d'un autre projet (k1) ; l'historique de Castle est conservé",
      );
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
    }
  });

  it.each([
    ["kept aside, its folder another project's now", { folderState: "kept_aside", folderNowHolds: "k1" },
      "kept aside: /games/castle now holds Keep", null],
    ["with nothing at its folder", { folderState: "missing" }, "folder missing", null],
    ["with another folder at its path", { folderState: "replaced" }, "folder replaced",
      "/games/castle is no longer the folder of Castle: something else stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it Castle's again"],
  ])("lists a project %s by its folder, saying what stands there", async (_, state, label, sentence) => {
    replies.list_recent_projects = () => [{ ...castle, available: false, ...state }, { ...keep, folderState: "present" }];
    home();
    const card = (await screen.findByText("Castle")).closest(".project-card") as HTMLElement;
    expect(card.querySelector(".project-path")?.textContent).toBe("/games/castle");
    expect(card.querySelector(".badge-warning")?.textContent).toBe(label);
    expect(card.querySelector(".project-note")?.textContent ?? null).toBe(sentence);
    expect(card.querySelector("button.project-open")).toHaveProperty("disabled", true);
  });

  it("says in French what stands at a project's folder and why a folder is refused", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      const { folderSaid } = await import("./folderConflict");
      const { folderStateLabel } = await import("../lib/format");
      expect(folderSaid("/tmp/theirs belongs to another user: choose a folder of your own")).toBe(
        "/tmp/theirs appartient à un autre utilisateur : choisis un dossier à toi",
      );
      expect(
        folderSaid(
          "/games/castle is no longer the folder of Castle: a link stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it Castle's again",
        ),
      ).toBe(
        "/games/castle n'est plus le dossier de Castle : un lien se trouve à son emplacement, donc Quorvane n'y lit et n'y écrit rien ; choisir de nouveau le dossier, ce qui vérifie son manifeste et son propriétaire, en refait le dossier de Castle",
      );
      expect(folderStateLabel({ ...castle, folderState: "kept_aside", folderNowHolds: "k1" }, [keep])).toBe(
        "mis de côté : /games/castle contient maintenant Keep",
      );
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
    }
  });
});
