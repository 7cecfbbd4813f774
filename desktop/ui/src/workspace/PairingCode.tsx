// The bridge's pairing code in the Studio drawer, for a plugin that cannot
// pair by itself: one built without this desktop's install key, or any plugin
// while automatic pairing is off.
import { useState } from "react";
import { translate } from "../i18n";
import type { BridgeStatus } from "../lib/records";

export function PairingCodeRow({ bridge }: { bridge: BridgeStatus | null }) {
  const [copied, setCopied] = useState<"yes" | "no" | null>(null);
  const code = bridge?.pairingToken;
  if (!code || bridge?.state === "connected") return null;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
      setCopied("yes");
    } catch {
      setCopied("no");
    }
  };
  return (
    <section className="pairing-code" aria-label={translate("Pairing code")}>
      <div className="row gap-sm">
        <strong className="small">{translate("Pairing code")}</strong>
        <button type="button" className="btn btn-sm" onClick={() => void copy()}>
          {translate("Copy")}
        </button>
        {copied ? (
          <span className="muted small" role="status">
            {copied === "yes" ? translate("Copied") : translate("Select the code and copy it.")}
          </span>
        ) : null}
      </div>
      <code className="mono small pairing-code-text" data-testid="pairing-code">{code}</code>
      <div className="muted small">
        {bridge?.autoConnect === false
          ? translate("Automatic pairing is off: paste this code into the Quorvane Bridge widget in Studio, then click Connect.")
          : translate("Use it when the plugin cannot pair by itself (a plugin not installed from this computer): paste it into the Quorvane Bridge widget in Studio, then click Connect.")}
      </div>
    </section>
  );
}
