import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { Badge, ErrorBanner, Icon, Logo, ToggleRow, WithCode, icons, plainOfCode } from ".";

afterEach(cleanup);

describe("shared controls", () => {
  it("ErrorBanner draws nothing without a message and no button without onDismiss", () => {
    expect(render(<ErrorBanner message="" />).container.innerHTML).toBe("");
    const { getByRole, queryByRole } = render(<ErrorBanner message={"line one\nline two"} />);
    expect(getByRole("alert").textContent).toBe("line one\nline two");
    expect(queryByRole("button")).toBeNull();
  });

  it.each([
    ["Install it with `npm install -g @google/gemini-cli`, then open it again.", "Install it with |npm install -g @google/gemini-cli|, then open it again."],
    ["`a` and `b`", "|a| and |b|"],
    ["no code here", "no code here"],
    ["a lone ` stays", "a lone ` stays"],
    ["`x` then a lone ` too", "|x| then a lone ` too"],
  ])("WithCode draws %j's backquoted parts as code, without the backquotes", (text, drawn) => {
    const { container } = render(<p><WithCode text={text} /></p>);
    const p = container.querySelector("p")!;
    const shown = [...p.childNodes].map((n) => (n.nodeName === "CODE" ? `|${n.textContent}|` : n.textContent)).join("");
    expect(shown).toBe(drawn);
    expect(plainOfCode(text)).toBe(drawn.replaceAll("|", ""));
  });

  it("Logo names the product once", () => {
    const plain = render(<Logo />).container;
    expect(plain.querySelector("img")!.getAttribute("alt")).toBe("Quorvane");
    cleanup();
    const lockup = render(<Logo wordmark />).container;
    expect(lockup.querySelector("img")!.getAttribute("alt")).toBe("");
    expect(lockup.querySelector(".qv-wordmark")!.textContent).toBe("Quorvane");
    expect(lockup.querySelector(".qv-wordmark-accent")!.textContent).toBe("vane");
  });

  it("Badge defaults to the neutral tone; Icon to 15 px at 1.75", () => {
    expect(render(<Badge>x</Badge>).container.firstElementChild!.className).toBe("badge badge-neutral");
    const svg = render(<Icon as="bell" />).container.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("stroke-width"), svg.getAttribute("aria-hidden")]).toEqual(["15", "1.75", "true"]);
    expect(Object.keys(icons)).toHaveLength(53);
  });

  it("ToggleRow flips from a click on its label or description", () => {
    function Harness() {
      const [on, setOn] = useState(false);
      return <ToggleRow checked={on} onChange={setOn} label="Sync" description="Keeps files in step" />;
    }
    const { getByText, getByRole } = render(<Harness />);
    fireEvent.click(getByText("Keeps files in step"));
    expect((getByRole("checkbox") as HTMLInputElement).checked).toBe(true);
    fireEvent.click(getByText("Sync"));
    expect((getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
  });
});
