import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { changeset } from "../test/agentRun";
import { ChangesetCard } from "./TurnView";

afterEach(cleanup);

describe("a turn's change set card", () => {
  // An applied change was said to be unwritten until approved; each state says what happened to the files.
  const cases: [string, string][] = [
    ["proposed", "1 file(s) · nothing is written until you approve the diff."],
    ["applied", "1 file(s) · written to the project."],
    ["rejected", "1 file(s) · rejected, nothing was written."],
    ["reverted", "1 file(s) · undone, the files are back as they were."],
    ["failed", "1 file(s) · the apply failed."],
  ];
  it.each(cases)("%s says what happened to the files", (status, line) => {
    render(<ChangesetCard cs={changeset({ status: status as never })} />);
    expect(screen.getByText(line)).toBeTruthy();
  });
});
