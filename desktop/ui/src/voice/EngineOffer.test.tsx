import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { fakeShell } from "../test/fakeWire";
import { EngineOffer, OFFER_EVENT } from "./EngineOffer";

afterEach(cleanup);

const REFUSAL = "This build of Quorvane cannot install the local speech engine: it carries no checksum to check the download against.";

describe("the offer of the local speech engine", () => {
  const REASON = "The local voice engine is not installed yet. Install it in Settings → General → Dictation.";
  const WHISPER = "Dictation then runs on this computer with Whisper";
  // A build without digests offered "Download: 189 MB · Install", and the install then refused;
  // then it kept the reason that sends to Settings and the line on what an installation brings.
  const cases: [string, object, string[], string[], string[]][] = [
    ["a build that can install", { recommendedBytes: 198_474_095, installable: true }, [REASON, WHISPER, "Download: 189 MB"], [REFUSAL], ["Not now", "Install"]],
    ["a build that cannot", { recommendedBytes: 198_474_095, installable: false, notInstallableReason: REFUSAL }, [REFUSAL], [REASON, WHISPER, "Download"], ["Close"]],
  ];
  it.each(cases)("for %s shows what the status says", async (_, status, shown, hidden, buttons) => {
    fakeShell().answer((cmd) => (cmd === "voice_engine_status" ? status : null));
    render(<EngineOffer />);
    act(() => void window.dispatchEvent(new CustomEvent(OFFER_EVENT, { detail: REASON })));
    const offer = await screen.findByTestId("voice-engine-offer");
    await waitFor(() => expect(offer.textContent).toContain(shown[shown.length - 1]));
    for (const text of shown) expect(offer.textContent).toContain(text);
    for (const text of hidden) expect(offer.textContent).not.toContain(text);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
  });
});
