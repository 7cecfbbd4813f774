import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell, flush, type FakeShell } from "../test/fakeWire";
import { AccountSignIn, signInSentence } from "./AccountSignIn";

describe("the account sign-in", () => {
  let shell: FakeShell;
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
  beforeEach(() => {
    shell = fakeShell();
  });

  it("words every answer of a password sign-in", () => {
    const cases: [any, string | null][] = [
      [{ state: "complete" }, null],
      [{ state: "invalid_credentials" }, "Wrong email or password."],
      [{ state: "account_disabled" }, "This account is disabled. Contact Quorvane support."],
      [{ state: "too_many_attempts", retryAfter: 61 }, "Too many attempts. Try again in 2 min."],
      [{ state: "too_many_attempts", retryAfter: 0 }, "Too many attempts. Try again in 1 min."],
      [{ state: "unreachable", detail: "timed out: x" }, "Quorvane cannot reach its website. Check your internet connection. (timed out: x)"],
      [{ state: "failed", detail: "d" }, "The sign-in could not be completed: d"],
    ];
    for (const [result, want] of cases) expect(signInSentence(result)).toBe(want);
    expect(signInSentence({ state: "email_not_verified" })).toMatch(/^Your email address is not confirmed yet/);
  });

  it("empties the password after wrong credentials", async () => {
    shell.answer((cmd) => (cmd === "account_sign_in" ? { state: "invalid_credentials" } : null));
    render(<AccountSignIn onSignedIn={() => {}} />);
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.c" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await act(flush);
    expect(shell.sent.find((f) => f.cmd === "account_sign_in")?.args).toEqual({ email: "a@b.c", password: "pw" });
    screen.getByText("Wrong email or password.");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
  });

  it("labels its two fields and says which is empty instead of trying the website", async () => {
    shell.answer(() => ({ state: "invalid_credentials" }));
    render(<AccountSignIn onSignedIn={() => {}} />);
    // The label is the field's visible text, not only a name for screen readers.
    expect(screen.getByText("Email").closest("label")?.querySelector("input[type=email]")).toBeTruthy();
    expect(screen.getByText("Password").closest("label")?.querySelector("input[type=password]")).toBeTruthy();
    const cases: [string, string, string][] = [
      ["", "", "Enter your email and your password."],
      ["  ", "pw", "Enter your email."],
      ["a@b.c", "", "Enter your password."],
    ];
    for (const [email, password, sentence] of cases) {
      fireEvent.change(screen.getByLabelText("Email"), { target: { value: email } });
      fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
      fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
      await act(flush);
      expect(screen.getByRole("alert").textContent).toBe(sentence);
    }
    expect(shell.sent.filter((f) => f.cmd === "account_sign_in")).toHaveLength(0);
  });

  it("shows the code, polls after the interval and ends on completion", async () => {
    vi.useFakeTimers();
    const polls: any[] = [{ state: "pending", interval: 2, retrying: false }, { state: "complete" }];
    shell.answer((cmd) => {
      if (cmd === "account_begin_sign_in")
        return { userCode: "ABCD-1234", verificationUri: "u", verificationUriComplete: "uc", expiresIn: 600, interval: 5 };
      if (cmd === "account_poll_sign_in") return polls.shift();
      return null;
    });
    const onSignedIn = vi.fn();
    render(<AccountSignIn onSignedIn={onSignedIn} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with the browser" }));
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(screen.getByTestId("user-code").textContent).toBe("ABCD-1234");
    fireEvent.click(screen.getByRole("button", { name: "Open the page again" }));
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(shell.sent.filter((f) => f.cmd === "account_open_url").map((f) => f.args)).toEqual([{ url: "uc" }]);
    await act(async () => { await vi.advanceTimersByTimeAsync(4900); });
    expect(shell.sent.filter((f) => f.cmd === "account_poll_sign_in")).toHaveLength(0);
    await act(async () => { await vi.advanceTimersByTimeAsync(200); });
    expect(shell.sent.filter((f) => f.cmd === "account_poll_sign_in")).toHaveLength(1);
    await act(async () => { await vi.advanceTimersByTimeAsync(2000); });
    expect(onSignedIn).toHaveBeenCalled();
  });

  it("cancels the code sign-in", async () => {
    shell.answer((cmd) =>
      cmd === "account_begin_sign_in"
        ? { userCode: "C", verificationUri: "u", verificationUriComplete: "u", expiresIn: 600, interval: 5 }
        : null,
    );
    render(<AccountSignIn onSignedIn={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in with the browser" }));
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await act(flush);
    expect(shell.sent.some((f) => f.cmd === "account_cancel_sign_in")).toBe(true);
    screen.getByRole("button", { name: "Sign in" });
  });
});
