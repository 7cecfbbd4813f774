import { afterEach, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(cleanup);

it("contains a failing screen, shows its details and draws it again on request", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  let fail = true;
  function Screen() {
    if (fail) throw new Error("the view broke");
    return <p>the view</p>;
  }
  render(
    <>
      <ErrorBoundary what="the test view">
        <Screen />
      </ErrorBoundary>
      <p>the rest</p>
    </>,
  );
  expect(screen.getByText("Something went wrong in the test view.")).toBeTruthy();
  expect(screen.getByText("the rest")).toBeTruthy();
  expect(screen.getByText(/the view broke/, { selector: "pre" })).toBeTruthy();
  fail = false;
  fireEvent.click(screen.getByText("Reload this screen"));
  expect(screen.getByText("the view")).toBeTruthy();
});
