// Opening a project whose folder's manifest the register disagrees with:
// the page says what was found, that a folder is one project and what each
// choice does to each folder, in a dialog read with its text, and opens the
// project only as the user chooses, sending back the conflict the choice
// answers; Escape changes nothing.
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

const project = (id: string, name: string, rootPath: string, more: object = {}) =>
  ({ id, name, rootPath, engine: "roblox_studio", target: "pc", available: true, folderState: "present", ...more }) as const;
const castle = project("c1", "Castle", "/games/castle");
const keep = project("k1", "Keep", "/games/castle");
const found = "/games/castle now holds the manifest of another project, Keep; Castle's history is kept";
const another = {
  status: "conflict", reason: "another_project", rootPath: "/games/castle", project: castle, message: found,
  manifestId: "k1", manifestName: "Keep", registeredHere: castle, choices: ["keep_registered", "follow_manifest"],
};
const refusedWith = (conflict: object) => ({ kind: "conflict", message: (conflict as { message: string }).message, conflict });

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

/** A way out's button, checked to be described by what it does. */
function way(name: string, effect: string) {
  const button = screen.getByRole("button", { name });
  expect(document.getElementById(button.getAttribute("aria-describedby") ?? "")?.textContent).toBe(`${name}: ${effect}`);
  return button;
}

const anotherText =
  `${found}In Quorvane a folder is one project. What each choice does:` +
  "Keep this folder as Castle: /games/castle stays Castle's, with its history; its manifest names Castle again instead of Keep." +
  "Open it as Keep: /games/castle becomes Keep's folder; Castle keeps its history, without a folder." +
  "Cancel: Nothing changes.";

describe("a project whose folder now holds another project's manifest", () => {
  it.each([
    ["Escape", null, null, "Nothing was changed."],
    ["Cancel", null, null, "Nothing was changed."],
    ["Keep this folder as Castle", "keep_registered", castle, "Castle is open; its folder's manifest names it again."],
    ["Open it as Keep", "follow_manifest", keep, "Keep is open; Castle is kept, without a folder."],
  ])("opened from Home, answered with %s, opens as chosen, naming the project the conflict named", async (press, choice, opened, outcome) => {
    replies.list_recent_projects = () => [castle];
    replies.open_project = (args) => {
      if (!args.choice) throw refusedWith(another);
      return args.choice === "keep_registered" ? castle : keep;
    };
    const onOpen = home();
    const card = await screen.findByRole("button", { name: /^Castle/ });
    card.focus();
    fireEvent.click(card);
    await theDialog("This folder holds another project", anotherText);
    if (press === "Escape") fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    else fireEvent.click(screen.getByRole("button", { name: press }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(said()).toBe(outcome));
    expect(sent("open_project")).toEqual(
      choice ? [{ projectId: "c1" }, { projectId: "c1", choice, expectedId: "k1", answers: "another_project" }] : [{ projectId: "c1" }],
    );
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
      if (!args.choice) throw refusedWith(another);
      return keep;
    };
    const onSwitch = vi.fn();
    render(
      <ProjectSwitcher project={project("t1", "Tower", "/games/tower") as never} onSwitch={onSwitch} onNew={() => {}} onHome={() => {}} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Tower" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /Castle/ }));
    await theDialog("This folder holds another project", anotherText);
    fireEvent.click(way("Open it as Keep", "/games/castle becomes Keep's folder; Castle keeps its history, without a folder."));
    await waitFor(() => expect(onSwitch).toHaveBeenCalledWith(keep));
    expect(sent("open_project").at(-1)).toEqual({ projectId: "c1", choice: "follow_manifest", expectedId: "k1", answers: "another_project" });
  });

  describe("where the project it names is registered at a folder still its own, from the switcher", () => {
    // Keep is registered at a folder of its own, still whole; git tracks the
    // manifest. The first question says that following the manifest takes
    // Keep from its folder, and "Open it as Keep" asks again, as a move, with
    // the same three ways.
    const kept = project("k1", "Keep", "/games/keep");
    const rewrites = " This rewrites .zelvador/project.json, a file git tracks.";
    const first = {
      ...another, manifestProject: kept, manifestTracked: true, suggestedName: "castle",
      choices: ["keep_registered", "follow_manifest", "new_project"],
    };
    const elsewhere = {
      status: "conflict", reason: "registered_elsewhere", rootPath: "/games/castle", project: kept,
      message: "/games/castle holds the manifest of Keep, registered at /games/keep; nothing moves until you choose",
      manifestId: "k1", manifestName: "Keep", registeredHere: castle, choices: ["keep_registered", "follow_manifest", "new_project"],
      suggestedName: "castle", manifestProject: null, manifestTracked: true,
    };
    const keepIt = `/games/castle stays Castle's, with its history; its manifest names Castle again instead of Keep.${rewrites}`;
    const ownIt =
      `/games/castle becomes a new project, castle, whose history starts empty; Castle keeps its history, without a folder, and Keep stays at /games/keep, unchanged.${rewrites}`;
    const own = project("n1", "castle", "/games/castle");
    it.each([
      ["Open Keep from this folder", "follow_manifest", keep, "Keep is open; Castle is kept, without a folder."],
      ["Keep this folder as Castle", "keep_registered", castle, "Castle is open; its folder's manifest names it again."],
      ["Make this folder a project of its own", "new_project", own, "castle is open, a project of its own; Castle is kept, without a folder."],
    ])("answered with %s, acts as chosen", async (press, choice, opened, outcome) => {
      const tower = project("t1", "Tower", "/games/tower");
      replies.list_recent_projects = () => [tower, castle, kept];
      replies.open_project = (args) => {
        if (!args.choice) throw refusedWith(first);
        if (args.answers === "another_project") throw refusedWith(elsewhere);
        return opened;
      };
      const onSwitch = vi.fn();
      render(
        <>
          <ProjectSwitcher project={tower as never} onSwitch={onSwitch} onNew={() => {}} onHome={() => {}} />
          <Announcer />
        </>,
      );
      fireEvent.click(screen.getByRole("button", { name: "Tower" }));
      fireEvent.click(await screen.findByRole("menuitem", { name: /Castle/ }));
      await theDialog(
        "This folder holds another project",
        `${found}In Quorvane a folder is one project. What each choice does:` +
          `Keep this folder as Castle: ${keepIt}` +
          "Open it as Keep: /games/castle becomes Keep's folder, and Keep leaves its own folder, /games/keep; Castle keeps its history, without a folder." +
          `Make this folder a project of its own: ${ownIt}` +
          "Cancel: Nothing changes.",
      );
      fireEvent.click(screen.getByRole("button", { name: "Open it as Keep" }));
      await theDialog(
        "Keep is registered at another folder",
        `${elsewhere.message}In Quorvane a folder is one project. What each choice does:` +
          "Open Keep from this folder: Keep moves to /games/castle with its history, and /games/keep is no longer listed; Castle keeps its history, without a folder." +
          `Keep this folder as Castle: ${keepIt}` +
          `Make this folder a project of its own: ${ownIt}` +
          "Keep Keep where it is: Nothing changes: Keep stays at /games/keep, and /games/castle is not opened.",
      );
      fireEvent.click(screen.getByRole("button", { name: press }));
      await waitFor(() => expect(onSwitch).toHaveBeenCalledWith(opened));
      expect(sent("open_project")).toEqual([
        { projectId: "c1" },
        { projectId: "c1", choice: "follow_manifest", expectedId: "k1", answers: "another_project" },
        { projectId: "c1", choice, expectedId: "k1", answers: "registered_elsewhere" },
      ]);
      await waitFor(() => expect(said()).toBe(outcome));
    });
  });

  it("tells apart another project of the same name as the other one", async () => {
    const twin = "/games/castle now holds the manifest of another project also named Castle; Castle's history is kept";
    replies.list_recent_projects = () => [castle];
    replies.open_project = () => {
      throw refusedWith({ ...another, manifestId: "c2", manifestName: "Castle", message: twin });
    };
    home();
    fireEvent.click(await screen.findByRole("button", { name: /^Castle/ }));
    await theDialog(
      "This folder holds another project",
      `${twin}In Quorvane a folder is one project. What each choice does:` +
        "Keep this folder as Castle: /games/castle stays Castle's, with its history; its manifest names Castle again instead of the other Castle." +
        "Open it as the other Castle: /games/castle becomes the other Castle's folder; Castle keeps its history, without a folder." +
        "Cancel: Nothing changes.",
    );
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("shows the conflict the backend answers again when the folder's manifest changed, and sends no choice for it unasked", async () => {
    const tower = "/games/castle now holds the manifest of another project, Tower; Castle's history is kept";
    const again = { ...another, manifestId: "t1", manifestName: "Tower", message: tower };
    replies.list_recent_projects = () => [castle];
    replies.open_project = (args) => {
      throw refusedWith(args.choice ? again : another);
    };
    const onOpen = home();
    fireEvent.click(await screen.findByRole("button", { name: /^Castle/ }));
    await theDialog("This folder holds another project", anotherText);
    fireEvent.click(screen.getByRole("button", { name: "Open it as Keep" }));
    const dialog = await screen.findByRole("dialog", { name: "This folder holds another project" });
    await waitFor(() => expect(dialog.textContent).toContain(tower));
    expect(screen.getByRole("button", { name: "Open it as Tower" })).toBeTruthy();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(said()).toBe("Nothing was changed."));
    expect(sent("open_project")).toHaveLength(2);
    expect(onOpen).not.toHaveBeenCalled();
  });
});

describe("a folder linked from Home", () => {
  const elsewhere = {
    status: "conflict", reason: "registered_elsewhere", rootPath: "/games/copy", project: castle,
    message: "/games/copy holds the manifest of Castle, registered at /games/castle; nothing moves until you choose",
    manifestId: "c1", manifestName: "Castle", registeredHere: null, choices: ["follow_manifest", "new_project"], suggestedName: "copy",
  };
  const effects = {
    "Open Castle from this folder": "Castle moves to /games/copy with its history, and /games/castle is no longer listed.",
    "Make this folder a project of its own":
      "/games/copy becomes a new project, copy, whose history starts empty; Castle stays at /games/castle, unchanged.",
    "Keep Castle where it is": "Nothing changes: Castle stays at /games/castle, and /games/copy is not opened.",
  };
  const copy = project("n1", "copy", "/games/copy");

  it.each([
    ["Open Castle from this folder", "follow_manifest", { ...castle, rootPath: "/games/copy" }, "Castle is open from /games/copy."],
    ["Make this folder a project of its own", "new_project", copy, "copy is open, a project of its own; Castle stays at /games/castle."],
    ["Keep Castle where it is", null, null, "Nothing was changed."],
  ])("whose project is registered elsewhere, answered with %s, says what each choice does and acts only as chosen", async (press, choice, opened, outcome) => {
    replies.list_recent_projects = () => [castle];
    replies["plugin:dialog|open"] = () => "/games/copy";
    replies.open_project_folder = (args) => (args.choice ? { status: "opened", project: opened } : elsewhere);
    const onOpen = home();
    fireEvent.click(await screen.findByRole("button", { name: "Link existing" }));
    await theDialog(
      "Castle is registered at another folder",
      `${elsewhere.message}In Quorvane a folder is one project. What each choice does:` +
        Object.entries(effects).map(([name, effect]) => `${name}: ${effect}`).join(""),
    );
    for (const [name, effect] of Object.entries(effects)) way(name, effect);
    fireEvent.click(screen.getByRole("button", { name: press }));
    await waitFor(() => expect(said()).toBe(outcome));
    expect(sent("open_project_folder")).toEqual(
      choice
        ? [{ rootPath: "/games/copy" }, { rootPath: "/games/copy", choice, expectedId: "c1", answers: "registered_elsewhere" }]
        : [{ rootPath: "/games/copy" }],
    );
    expect(onOpen.mock.calls).toEqual(opened ? [[opened]] : []);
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
        "/games/castle contient maintenant le manifeste d'un autre projet, Keep ; l'historique de Castle est conservé",
      );
      expect(
        folderSaid("/games/copy's manifest changed before your choice arrived: it now names Keep; nothing was changed, choose the folder again"),
      ).toBe("Le manifeste de /games/copy a changé avant que ton choix n'arrive : il désigne maintenant Keep ; rien n'a été modifié, choisis de nouveau le dossier");
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
    }
  });
});

describe("Home's cards", () => {
  it("say what stands at each project's folder, naming the projects, and folder missing only where nothing is there", async () => {
    const tower = project("t1", "Tower", "/games/tower");
    const noLonger =
      "/games/castle is no longer the folder of Castle: something else stands at its path, so Quorvane reads and writes nothing there; choosing the folder again, which checks its manifest and owner, makes it Castle's again";
    // What the card lists, its mark, and the sentence under it.
    const cases: [Record<string, unknown> & { rootPath: string; available: boolean }, string | null, string | null][] = [
      [{ ...castle }, null, null],
      [{ ...castle, otherManifest: { id: "t1", name: "Tower" } }, "folder now holds Tower", null],
      [{ ...castle, otherManifest: { id: "z9", name: "Moat" } }, "folder now holds Moat", null],
      [{ ...castle, folderState: "missing", available: false }, "folder missing", null],
      [{ ...castle, folderState: "replaced", available: false }, "folder replaced", noLonger],
      [{ ...castle, folderState: "unreadable", available: false }, "folder not readable", null],
      [{ ...castle, rootPath: "/games/tower", folderState: "kept_aside", folderNowHolds: "t1", available: false }, "kept aside: /games/tower now holds Tower", null],
      [{ ...castle, folderState: "kept_aside", folderNowHolds: null, available: false }, "kept aside, without a folder", null],
    ];
    for (const [listed, mark, note] of cases) {
      replies.list_recent_projects = () => [listed, tower];
      home();
      const card = (await screen.findByText("Castle")).closest(".project-card") as HTMLElement;
      expect(card.querySelector(".project-path")?.textContent).toBe(listed.rootPath);
      expect(card.querySelector(".project-mark")?.textContent ?? null).toBe(mark);
      expect(card.querySelector(".project-note")?.textContent ?? null).toBe(note);
      expect(card.querySelector<HTMLButtonElement>(".project-open")!.disabled).toBe(listed.available === false);
      expect(document.body.textContent).not.toMatch(/\bt1\b|\bz9\b/);
      cleanup();
    }
  });

  it("say in French what stands at a project's folder and why a folder is refused", async () => {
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
      expect(folderStateLabel({ ...castle, folderState: "kept_aside", folderNowHolds: "k1", otherManifest: null }, [keep])).toBe(
        "mis de côté : /games/castle contient maintenant Keep",
      );
      expect(folderStateLabel({ ...castle, folderNowHolds: null, otherManifest: { id: "k1", name: "Keep" } }, [keep])).toBe(
        "le dossier contient maintenant Keep",
      );
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
    }
  });
});
