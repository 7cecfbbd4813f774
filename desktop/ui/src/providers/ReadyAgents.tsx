// The AI that is ready on this computer, offered where no provider is
// connected: each command-line agent found installed (as the introduction
// finds them), which runs with the user's own account, and the offline demo.
// A choice links the agent's account when Quorvane does not use it yet (the
// tool's own sign-in, in a terminal here), then hands the provider to the
// caller, which keeps it; nothing is stored before the user chooses.
import { lazy, Suspense, useState } from "react";
import { Spinner } from "../components";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { translate } from "../i18n";
import type { ProviderEntry } from "../lib/records";

// The terminal draws with xterm: loaded only when a sign-in shows it (and
// so, like its feed, never a static import of this shared module).
const SignInTerminal = lazy(() => import("./SignInTerminal").then((m) => ({ default: m.SignInTerminal })));
type SignInFeed = InstanceType<typeof import("./SignInTerminal").SignInFeed>;
const SIGN_IN_COLS = 90;
const SIGN_IN_ROWS = 14;

/** The command-line agents by the provider they run as, named as the introduction names them. */
const AGENT_TOOLS: Readonly<Record<string, string>> = { "claude-code": "Claude Code", codex: "Codex" };

/** What the offer reads of a provider entry (the home page holds no more of some). */
export type Offered = Pick<ProviderEntry, "id" | "displayName" | "connected" | "requiresApiKey">
  & Partial<Pick<ProviderEntry, "accountLogin" | "toolInstalled" | "models">>;

/** The command-line agents installed here whose account Quorvane does not use yet. */
export function readyAgents<P extends Offered>(providers: P[]): { provider: P; name: string }[] {
  return providers
    .filter((p) => p.accountLogin && p.toolInstalled && !p.connected && AGENT_TOOLS[p.id])
    .map((p) => ({ provider: p, name: AGENT_TOOLS[p.id] }));
}

/** The offline demo, which needs nothing; none when this build lists none. */
export const offlineDemo = <P extends Offered>(providers: P[]) => providers.find((p) => p.id === "demo");

/** The model a provider starts with: its default, else its first, else none. */
export const startingModel = (p: Offered) => (p.models?.find((m) => m.isDefault) ?? p.models?.[0])?.id ?? "";

/**
 * One button per ready agent ("Use Claude Code") and one for the demo; the
 * first agent's is the primary one when `primary` is set.
 */
export function ReadyAgentChoices<P extends Offered>({
  providers, onChosen, primary = false,
}: {
  providers: P[];
  /** Keeps the choice (the default for new agents, or this agent's provider) and says so. */
  onChosen: (provider: P, name: string) => Promise<void>;
  primary?: boolean;
}) {
  const [busy, setBusy] = useState(false);
  const [signing, setSigning] = useState<{ feed: SignInFeed; name: string } | null>(null);
  const [error, setError] = useState("");
  const agents = readyAgents(providers);
  const demo = offlineDemo(providers);
  if (agents.length === 0 && !demo) return null;

  const choose = async (p: P, name: string) => {
    setError("");
    setBusy(true);
    try {
      if (p.requiresApiKey && !p.connected) {
        const { SignInFeed } = await import("./SignInTerminal");
        const feed = new SignInFeed();
        setSigning({ feed, name });
        await api.connectProviderAccount(p.id, feed.handle, SIGN_IN_COLS, SIGN_IN_ROWS);
      }
      await onChosen(p, name);
    } catch (e) {
      const text = errorText(e);
      if (!/cancelled/i.test(text)) setError(text);
    } finally {
      setBusy(false);
      setSigning(null);
    }
  };

  return (
    <div className="ready-agents">
      <div className="row gap-sm wrap">
        {agents.map((a, i) => (
          <button key={a.provider.id} type="button" className={`btn btn-sm${primary && i === 0 ? " btn-primary" : ""}`}
            aria-disabled={busy} onClick={() => !busy && void choose(a.provider, a.name)}>
            {translate("Use {name}", { name: a.name })}
          </button>
        ))}
        {demo ? (
          <button type="button" className={`btn btn-sm${primary && agents.length === 0 ? " btn-primary" : ""}`}
            aria-disabled={busy} onClick={() => !busy && void choose(demo, demo.displayName)}>
            {translate("Try the offline demo")}
          </button>
        ) : null}
      </div>
      {signing ? (
        <div className="row gap-sm wrap">
          <Spinner />
          <span className="small">{translate("Finish signing in: a sign-in window opened and your browser will ask you to log in.")}</span>
          <button type="button" className="btn btn-sm" aria-label={translate("Cancel signing in to {name}", { name: signing.name })}
            onClick={() => api.cancelProviderLogin().catch(() => {})}>{translate("Cancel")}</button>
          <Suspense fallback={null}>
            <SignInTerminal feed={signing.feed} cols={SIGN_IN_COLS} rows={SIGN_IN_ROWS} />
          </Suspense>
        </div>
      ) : null}
      {error ? <div className="form-error" role="alert">{error}</div> : null}
    </div>
  );
}
