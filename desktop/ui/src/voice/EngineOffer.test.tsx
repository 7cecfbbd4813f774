import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { fakeShell } from "../test/fakeWire";
import { EngineOffer, OFFER_EVENT } from "./EngineOffer";

afterEach(cleanup);

const REFUSAL = "This build of Quorvane cannot install the local speech engine: it carries no checksum to check the download against.";

describe("the offer of the local speech engine", () => {
  // A build without digests offered "Download: 189 MB · Install", and the install then refused.
  const cases: [string, object, string, string[]][] = [
    ["a build that can install", { recommendedBytes: 198_474_095, installable: true }, "Download: 189 MB", ["Not now", "Install"]],
    ["a build that cannot", { recommendedBytes: 198_474_095, installable: false, notInstallableReason: REFUSAL }, REFUSAL, ["Close"]],
  ];
  it.each(cases)("for %s shows what the status says", async (_, status, shown, buttons) => {
    fakeShell().answer((cmd) => (cmd === "voice_engine_status" ? status : null));
    render(<EngineOffer />);
    act(() => void window.dispatchEvent(new CustomEvent(OFFER_EVENT, { detail: "The local voice engine is not installed yet." })));
    const offer = await screen.findByTestId("voice-engine-offer");
    await waitFor(() => expect(offer.textContent).toContain(shown));
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    expect(offer.textContent).toContain("The local voice engine is not installed yet.");
  });
});
