// The page's one polite live region: what is said there, said again, kept
// heard while a dialog is open, and the toasts said there instead of in a
// region of their own.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { Dialog } from "../components";
import { useActivity } from "../workspace/activity";
import { ToastHost } from "../workspace/ToastHost";
import { announce, Announcer } from "./announce";

afterEach(cleanup);

const region = () => document.querySelector<HTMLElement>("[data-announcer]")!;
const lines = () => [...region().children].map((l) => l.textContent);

describe("the page's live region", () => {
  it("says each sentence as a line of its own, the same one twice too, keeping the last three once heard", () => {
    vi.useFakeTimers();
    try {
      render(<Announcer />);
      expect([region().getAttribute("role"), region().getAttribute("aria-live")]).toEqual(["status", "polite"]);
      announce("Applied.");
      const first = region().firstElementChild;
      announce("Applied.");
      expect(lines()).toEqual(["Applied.", "Applied."]);
      expect(region().lastElementChild).not.toBe(first);
      announce("  ");
      // Four said at once all stay until they can have been read.
      for (const s of ["Undone.", "Rejected."]) announce(s);
      expect(lines()).toEqual(["Applied.", "Applied.", "Undone.", "Rejected."]);
      vi.advanceTimersByTime(500);
      announce("Linked.");
      vi.advanceTimersByTime(500);
      expect(lines()).toEqual(["Undone.", "Rejected.", "Linked."]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("stays heard while a dialog makes the rest of the page inert", () => {
    render(
      <>
        <main><button type="button">Behind</button></main>
        <Dialog label="Question"><button type="button">OK</button></Dialog>
        <Announcer />
      </>,
    );
    expect(screen.getByRole("button", { name: "Behind", hidden: true }).closest("[inert]")).not.toBeNull();
    expect(region().closest("[inert]")).toBeNull();
  });

  it("says a toast once, its title and body, while the toasts' host is no live region of its own", () => {
    let raise: ReturnType<typeof useActivity>["toast"] = () => {};
    function Toasts() {
      const { toasts, toast, dismiss } = useActivity();
      raise = toast;
      return <ToastHost toasts={toasts} onDismiss={dismiss} />;
    }
    const { container } = render(<><Toasts /><Announcer /></>);
    act(() => raise("Plugin installed", "Restart Roblox Studio to load it."));
    expect(lines()).toEqual(["Plugin installed. Restart Roblox Studio to load it."]);
    expect(container.querySelector("[aria-live], [role=status], [role=log]")).toBeNull();
    expect(container.textContent).toContain("Plugin installed");
  });
});
