// The page's modal dialog: the focus in it, Tab round it, Escape as its
// cancel, the page behind inert, the focus back on close, and dialogs over
// dialogs, where the top one that is shown holds the keys.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect, useState, type ReactNode } from "react";
import { keepFocusInTests } from "../test/focusGuard";
import { Dialog, useModal } from "./Dialog";

afterEach(cleanup);
keepFocusInTests();

const focused = () => document.activeElement as HTMLElement;
const tab = (shift = false) => fireEvent.keyDown(focused(), { key: "Tab", shiftKey: shift });

/** A page with a button that opens the dialog it is given, and one more control behind it. */
function Page({ dialog }: { dialog: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <header><button type="button">Behind</button></header>
      <main>
        <button type="button" onClick={() => setOpen(true)}>Open</button>
        {open ? dialog(() => setOpen(false)) : null}
      </main>
    </>
  );
}

function open(dialog: (close: () => void) => ReactNode) {
  render(<Page dialog={dialog} />);
  const opener = screen.getByRole("button", { name: "Open" });
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

describe("a modal dialog", () => {
  it("takes the focus on its first field, goes round its controls both ways, and gives the focus back on Escape", () => {
    const cancel = vi.fn();
    const opener = open((close) => (
      <Dialog label="Form" onEscape={() => (cancel(), close())}>
        <button type="button">Help</button>
        <input aria-label="Name" />
        <button type="button" disabled>Never</button>
        <button type="button">Save</button>
      </Dialog>
    ));
    const dialog = screen.getByRole("dialog", { name: "Form" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(focused()).toBe(screen.getByRole("textbox", { name: "Name" }));

    // The browser moves between controls inside; the dialog only turns the corners.
    screen.getByRole("button", { name: "Save" }).focus();
    tab();
    expect(focused().textContent).toBe("Help");
    tab(true);
    expect(focused().textContent).toBe("Save");
    // The header and the page behind are out of reach, the dialog's own line is not.
    expect(document.querySelector("header")!.hasAttribute("inert")).toBe(true);
    expect(opener.hasAttribute("inert")).toBe(true);
    expect(dialog.closest("[inert]")).toBeNull();

    fireEvent.keyDown(focused(), { key: "Escape" });
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelectorAll("[inert]").length).toBe(0);
    expect(focused()).toBe(opener);
  });

  it("keeps a field's own autofocus, and gives the focus back to the opener all the same", () => {
    const opener = open((close) => (
      <Dialog label="Note" onEscape={close}>
        <input aria-label="Title" />
        <textarea aria-label="Text" autoFocus />
      </Dialog>
    ));
    expect(focused()).toBe(screen.getByRole("textbox", { name: "Text" }));
    fireEvent.keyDown(focused(), { key: "Escape" });
    expect(focused()).toBe(opener);
  });

  it("treats a named radio group as one Tab stop, at its checked radio", () => {
    open(() => (
      <Dialog label="Choice">
        <label><input type="radio" name="mode" /> Careful</label>
        <label><input type="radio" name="mode" defaultChecked /> Autonomous</label>
        <button type="button">Continue</button>
      </Dialog>
    ));
    const checked = screen.getByRole("radio", { name: "Autonomous" });
    expect(focused()).toBe(checked);
    // Going back from the group would leave the dialog: it goes round instead.
    tab(true);
    expect(focused().textContent).toBe("Continue");
    tab();
    expect(focused()).toBe(checked);
  });

  it.each([
    ["with no control", () => <p>Working…</p>],
    ["asked to", () => <button type="button">Decline</button>],
  ])("holds the focus on its box %s", (_, body) => {
    open(() => (
      <Dialog label="Box" focusBox>
        {body()}
      </Dialog>
    ));
    const dialog = screen.getByRole("dialog", { name: "Box" });
    expect(focused()).toBe(dialog);
    tab();
    expect(dialog.contains(focused())).toBe(true);
  });

  it("brings the keys back from the page when the focus fell out of it, and Escape without a cancel does nothing", () => {
    const drawer = vi.fn();
    window.addEventListener("keydown", drawer);
    open(() => (
      <Dialog label="Proposal">
        <button type="button">Decline</button>
        <button type="button">Accept</button>
      </Dialog>
    ));
    // A control that becomes disabled drops the focus to the body.
    focused().blur();
    expect(focused()).toBe(document.body);
    tab(true);
    expect(focused().textContent).toBe("Accept");
    fireEvent.keyDown(focused(), { key: "Escape" });
    expect(screen.getByRole("dialog", { name: "Proposal" })).toBeTruthy();
    // The key does not reach what listens behind it (a drawer that Escape closes).
    expect(drawer).not.toHaveBeenCalled();
    window.removeEventListener("keydown", drawer);
  });

  it("closes on a press on its backdrop, not inside", () => {
    const beside = vi.fn();
    open(() => (
      <Dialog label="Pick" onBackdrop={beside}>
        <button type="button">OK</button>
      </Dialog>
    ));
    fireEvent.mouseDown(screen.getByRole("button", { name: "OK" }));
    expect(beside).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(beside).toHaveBeenCalledTimes(1);
  });
});

describe("dialogs over dialogs", () => {
  /** A prompt whose button raises an offer over it, as the team prompt's microphone does. */
  function Prompt({ onClose }: { onClose: () => void }) {
    const [offer, setOffer] = useState(false);
    return (
      <>
        <Dialog label="Prompt" onEscape={onClose}>
          <textarea aria-label="Message" />
          <button type="button" onClick={() => setOffer(true)}>Microphone</button>
        </Dialog>
        {offer ? (
          <Dialog label="Offer" onEscape={() => setOffer(false)}>
            <button type="button">Not now</button>
            <button type="button">Install</button>
          </Dialog>
        ) : null}
      </>
    );
  }

  it("gives the keys to the top one, and on its close the focus goes back into the one beneath", () => {
    const opener = open((close) => <Prompt onClose={close} />);
    const mic = screen.getByRole("button", { name: "Microphone" });
    mic.focus();
    fireEvent.click(mic);
    const offer = screen.getByRole("dialog", { name: "Offer" });
    expect(focused()).toBe(screen.getByRole("button", { name: "Not now" }));
    expect(screen.getByRole("dialog", { name: "Prompt" }).closest("[inert]")).not.toBeNull();
    screen.getByRole("button", { name: "Install" }).focus();
    tab();
    expect(offer.contains(focused())).toBe(true);

    fireEvent.keyDown(focused(), { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Offer" })).toBeNull();
    const prompt = screen.getByRole("dialog", { name: "Prompt" });
    expect(prompt.closest("[inert]")).toBeNull();
    expect(focused()).toBe(mic);

    fireEvent.keyDown(focused(), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelectorAll("[inert]").length).toBe(0);
    expect(focused()).toBe(opener);
  });

  // Two boxes that come by themselves, the one drawn beneath answering last.
  it.each([
    { name: "later in the page, on the same layer", question: 50, proposal: 50, questionFirst: false },
    { name: "on a higher layer, earlier in the page", question: 55, proposal: 48, questionFirst: true },
  ])("gives the keys to the one drawn on top, though it opened first: $name", ({ question, proposal, questionFirst }) => {
    function Both() {
      const [late, setLate] = useState(false);
      useEffect(() => setLate(true), []);
      const proposalBox = (
        <div key="proposal" style={{ position: "fixed", zIndex: proposal }}>
          {late ? (
            <Dialog label="Proposal">
              <textarea aria-label="Change" />
            </Dialog>
          ) : null}
        </div>
      );
      const [questionShown, setQuestionShown] = useState(true);
      const questionBox = (
        <div key="question" style={{ position: "fixed", zIndex: question }}>
          {questionShown ? (
            <Dialog label="Question" onEscape={() => setQuestionShown(false)}>
              <button type="button">Later</button>
              <button type="button">Link</button>
            </Dialog>
          ) : null}
        </div>
      );
      return <>{questionFirst ? [questionBox, proposalBox] : [proposalBox, questionBox]}</>;
    }
    render(<Both />);
    const asked = screen.getByRole("dialog", { name: "Question" });
    expect(focused()).toBe(screen.getByRole("button", { name: "Later" }));
    expect(screen.getByRole("dialog", { name: "Proposal", hidden: true }).closest("[inert]")).not.toBeNull();
    tab();
    tab();
    expect(asked.contains(focused())).toBe(true);
    fireEvent.keyDown(focused(), { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Question" })).toBeNull();
    expect(focused()).toBe(screen.getByRole("textbox", { name: "Change" }));
  });

  it("lets a dialog that opens hidden wait beneath the one shown", () => {
    function Both() {
      const [held, setHeld] = useState(true);
      return (
        <>
          {held ? (
            <Dialog label="Settings" onEscape={() => setHeld(false)}>
              <button type="button">Close</button>
            </Dialog>
          ) : null}
          <div hidden={held}>
            <Dialog label="Model">
              <textarea aria-label="Change" />
            </Dialog>
          </div>
        </>
      );
    }
    render(<Both />);
    expect(focused().textContent).toBe("Close");
    fireEvent.keyDown(focused(), { key: "Escape" });
    expect(focused()).toBe(screen.getByRole("textbox", { name: "Change" }));
  });
});

describe("a box of the caller's own", () => {
  /** A drawer at the side of the main part, over a scrim of its own that leaves the header uncovered. */
  function Drawer({ onClose }: { onClose: () => void }) {
    const modal = useModal<HTMLElement>({ onEscape: onClose, scope: "main" });
    return (
      <div className="scrim">
        <aside {...modal} className="drawer" role="dialog" aria-label="Settings">
          <button type="button">Close</button>
          <select aria-label="Model"><option>One</option></select>
          <button type="button">Save</button>
        </aside>
      </div>
    );
  }

  it("holds the keyboard as a dialog does, leaves what it does not cover live, and gives the focus back to its opener", () => {
    const opener = open((close) => <Drawer onClose={close} />);
    const drawer = screen.getByRole("dialog", { name: "Settings" });
    expect(drawer.tagName).toBe("ASIDE");
    expect(drawer.getAttribute("aria-modal")).toBe("true");
    expect(focused()).toBe(screen.getByRole("combobox", { name: "Model" }));
    expect(opener.closest("[inert]")).not.toBeNull();
    expect(document.querySelector("header")!.closest("[inert]")).toBeNull();
    screen.getByRole("button", { name: "Save" }).focus();
    tab();
    expect(focused().textContent).toBe("Close");
    tab(true);
    expect(focused().textContent).toBe("Save");
    fireEvent.keyDown(focused(), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelectorAll("[inert]").length).toBe(0);
    expect(focused()).toBe(opener);
  });
});

describe("the focus after a box whose opener cannot take it back", () => {
  /** Two views, one shown at a time; the dialog's "Go" shows the other and closes. */
  function Views({ unmount, late }: { unmount: boolean; late: boolean }) {
    const [view, setView] = useState<"first" | "second">("first");
    const [open, setOpen] = useState(false);
    return (
      <>
        <header><button type="button">Home</button></header>
        {unmount && view !== "first" ? null : (
          <div className="ws-view" hidden={view !== "first"}>
            <button type="button" onClick={() => setOpen(true)}>Open</button>
          </div>
        )}
        <div className="ws-view" hidden={view !== "second"}>{view === "second" ? <Second late={late} /> : null}</div>
        {open ? (
          <Dialog label="Jump" onEscape={() => setOpen(false)}>
            <button type="button" onClick={() => (setOpen(false), setView("second"))}>Go</button>
          </Dialog>
        ) : null}
      </>
    );
  }
  function Second({ late }: { late: boolean }) {
    const [ready, setReady] = useState(!late);
    useEffect(() => {
      const t = setTimeout(() => setReady(true), 20);
      return () => clearTimeout(t);
    }, []);
    return ready ? (
      <>
        <p>Intro</p>
        <h2>Second view</h2>
        <input aria-label="Name" />
      </>
    ) : null;
  }

  it.each([
    ["went away", true, false],
    ["is hidden now", false, false],
    ["is hidden and the new view still loads", false, true],
  ])("goes to the shown view's heading when the opener %s", async (_, unmount, late) => {
    render(<Views unmount={unmount} late={late} />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    fireEvent.click(screen.getByRole("button", { name: "Go" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(focused().textContent).toBe("Second view"));
    expect(focused().tagName).toBe("H2");
  });
});

describe("the focus after a box opened while it waited on a view", () => {
  /** A view whose heading is drawn only once a box opened from it. */
  function Loading({ ask }: { ask: boolean }) {
    const [open, setOpen] = useState(false);
    const [drawn, setDrawn] = useState(false);
    useEffect(() => {
      if (!ask) return;
      setOpen(true);
      const t = setTimeout(() => setDrawn(true), 20);
      return () => clearTimeout(t);
    }, [ask]);
    return (
      <div className="page" tabIndex={-1} data-testid="view">
        {drawn ? <h1>Projects</h1> : null}
        {open ? (
          <Dialog label="Choose" onEscape={() => setOpen(false)}>
            <button type="button">Pick</button>
          </Dialog>
        ) : null}
      </div>
    );
  }

  it("goes to where the view begins, not to the view", async () => {
    const { rerender } = render(<Loading ask={false} />);
    screen.getByTestId("view").focus();
    rerender(<Loading ask />);
    await waitFor(() => expect(focused().textContent).toBe("Pick"));
    await screen.findByRole("heading", { name: "Projects", hidden: true });
    fireEvent.keyDown(focused(), { key: "Escape" });
    await waitFor(() => expect(focused().tagName).toBe("H1"));
  });
});
