// The "Allow Studio script writes" switch of the agent panel and the Studio
// drawer. It shows what the bridge answers, so a change made in one place is
// seen in the other; the confirmation before turning it on is the caller's.
import { ToggleRow } from "../components";
import { translate } from "../i18n";
import type { BridgeStatus } from "../lib/records";

export function StudioWritesSwitch({ bridge, onToggle }: { bridge: BridgeStatus | null; onToggle: (on: boolean) => void }) {
  // A stopped bridge refuses the switch; it holds no flag to show.
  const running = !!bridge && bridge.state !== "disconnected";
  return (
    <ToggleRow
      label={translate("Allow Studio script writes")}
      checked={running && !!bridge?.writesEnabled}
      disabled={!running}
      onChange={onToggle}
    />
  );
}
