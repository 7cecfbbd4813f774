// The bridge's pairing code in the Studio drawer, for a plugin that cannot
// pair by itself: one built without this desktop's install key, or any plugin
// while automatic pairing is off.
import { useState } from "react";
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import type { BridgeStatus } from "../lib/records";
import { CODE_REFUSED } from "./hooks/useStudioSaid";

export function PairingCodeRow({ bridge }: { bridge: BridgeStatus | null }) {
  const [copied, setCopied] = useState<"yes" | "no" | null>(null);
  const code = bridge?.pairingToken;
  if (!code || bridge?.state === "connected") return null;
  // Said in the page's live region; the line beside the button stays for the eye.
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
      setCopied("yes");
      announce(translate("Pairing code copied."));
    } catch {
      setCopied("no");
      announce(translate("Select the code and copy it."));
    }
  };
  return (
    <section className="pairing-code" aria-label={translate("Pairing code")}>
      <div className="row gap-sm">
        <strong className="small">{translate("Pairing code")}</strong>
        <button type="button" className="btn btn-sm" aria-label={translate("Copy the pairing code")} onClick={() => void copy()}>
          {translate("Copy")}
        </button>
        {copied ? (
          <span className="muted small">
            {copied === "yes" ? translate("Pairing code copied.") : translate("Select the code and copy it.")}
          </span>
        ) : null}
      </div>
      {(bridge?.codeRefusals ?? 0) > 0 ? <div className="small pairing-refused">{translate(CODE_REFUSED)}</div> : null}
      <code className="mono small pairing-code-text" data-testid="pairing-code">{code}</code>
      <div className="muted small">
        {bridge?.autoConnect === false
          ? translate("Automatic pairing is off: paste this code into the Quorvane Bridge widget in Studio, then click Connect.")
          : translate("Use it when the plugin cannot pair by itself (a plugin not installed from this computer): paste it into the Quorvane Bridge widget in Studio, then click Connect.")}
      </div>
    </section>
  );
}
