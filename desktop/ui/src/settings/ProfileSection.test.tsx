import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { fakeShell, flush, type FakeShell } from "../test/fakeWire";
import { ProfileSection, lastCheckedText } from "./ProfileSection";

const ACCOUNT = { id: "u1", email: "ana@example.com", displayName: "Ana", emailVerified: true, discord: null };

describe("the profile section", () => {
  let shell: FakeShell;
  afterEach(cleanup);
  beforeEach(() => {
    shell = fakeShell();
  });

  function answerAccount(current: unknown) {
    shell.answer((cmd) => {
      if (cmd === "account_current") return current;
      if (cmd === "usage_summary") return { totalSeconds: 0, weekSeconds: 0, lastWeekSeconds: 0 };
      return null;
    });
  }

  it("says when the account was last checked, as a date", async () => {
    answerAccount({ account: ACCOUNT, lastVerifiedAt: "2026-12-03T09:15:00.000Z" });
    render(<ProfileSection />);
    await act(flush);
    const date = new Date("2026-12-03T09:15:00.000Z").toLocaleDateString(undefined, { dateStyle: "medium" });
    screen.getByText(`Last checked ${date}.`);
  });

  it("says nothing of a check the session does not hold", async () => {
    answerAccount({ account: ACCOUNT, lastVerifiedAt: null });
    render(<ProfileSection />);
    await act(flush);
    screen.getByText("Sign out");
    expect(screen.queryByText(/^Last checked/)).toBeNull();
    expect([lastCheckedText(undefined), lastCheckedText(""), lastCheckedText("not a time")]).toEqual([null, null, null]);
  });
});
