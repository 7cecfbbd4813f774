// The state of the agent's provider as the provider list reports it: usable
// (no key needed, or connected), not connected, or not known to this build.
import { translate } from "../i18n";
import type { Agent, ProviderEntry } from "../lib/records";

export interface ProviderState {
  /** "ready": a run can start; "missing": it needs a connection first. */
  tone: "ready" | "missing" | "unknown";
  label: string;
  /** The provider's display name, else the agent's model. */
  name: string;
}

export function providerState(agent: Pick<Agent, "providerId" | "model">, providers: ProviderEntry[]): ProviderState {
  const p = providers.find((x) => x.id === agent.providerId);
  if (!p) return { tone: "unknown", label: providers.length ? translate("Not available") : "", name: agent.model || agent.providerId };
  if (p.requiresApiKey && !p.connected) {
    return { tone: "missing", label: translate("{name} is not connected.", { name: p.displayName }), name: p.displayName };
  }
  return { tone: "ready", label: translate("Ready"), name: p.displayName };
}
