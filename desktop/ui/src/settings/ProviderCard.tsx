// One provider's card in the AI section, and the model chooser that the
// default and fallback cards share.
import { useEffect, useRef, useState } from "react";
import { Badge, Spinner } from "../components";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { translate } from "../i18n";
import { SignInFeed, SignInTerminal } from "../providers/SignInTerminal";

const SIGN_IN_COLS = 90;
const SIGN_IN_ROWS = 14;

export function ModelField({
  provider, value, onChange, listId, loadLabel,
}: {
  provider: any; value: string; onChange: (v: string) => void; listId: string;
  /** The name of the list's Load button, which says for which card it loads. */
  loadLabel?: string;
}) {
  const [loaded, setLoaded] = useState<any[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    setLoaded(null);
    setError("");
  }, [provider?.id]);
  if (!provider) return null;
  const models: any[] = provider.models ?? [];
  if (!provider.acceptsCustomModels) {
    return (
      <select className="input" aria-label={translate("Model")} value={value} onChange={(e) => onChange(e.target.value)}>
        {models.map((m) => <option key={m.id} value={m.id}>{m.displayName}</option>)}
      </select>
    );
  }
  const suggestions = loaded ?? models;
  const load = async () => {
    setLoading(true);
    setError("");
    try {
      setLoaded((await api.listProviderModels(provider.id)) ?? []);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  };
  return (
    <div className="model-field">
      <div className="row gap-sm">
        <input
          className="input mono"
          aria-label={translate("Model")}
          list={listId}
          spellCheck={false}
          placeholder={models.length > 0 ? translate("Model id") : translate("Type a model id or load the list")}
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
        <datalist id={listId}>
          {suggestions.map((m: any) => <option key={m.id} value={m.id}>{m.displayName ?? m.id}</option>)}
        </datalist>
        {provider.supportsModelDiscovery ? (
          <button
            type="button"
            className="btn"
            disabled={!provider.connected || loading}
            title={provider.connected ? translate("Load the models available to your API key") : translate("Connect the provider first")}
            aria-label={loadLabel}
            onClick={load}
          >
            {loading ? "…" : translate("Load")}
          </button>
        ) : null}
      </div>
      {loaded ? <span className="dim small">{translate("{n} models available to your key.", { n: loaded.length })}</span> : null}
      {error ? <span className="form-error">{error}</span> : null}
    </div>
  );
}

type Mode = "idle" | "paste" | "waiting";

export function ProviderCard({
  provider: p, onChanged, onError, recommended,
}: { provider: any; onChanged: () => void; onError: (m: string | null) => void; recommended: boolean }) {
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [tested, setTested] = useState(false);
  const [mode, setMode] = useState<Mode>("idle");
  const [signInFeed, setSignInFeed] = useState<SignInFeed | null>(null);
  const waiting = useRef(false);
  waiting.current = mode === "waiting";
  useEffect(() => () => {
    if (waiting.current) api.cancelProviderLogin().catch(() => {});
  }, []);

  const names = (p.models ?? []).map((m: any) => m.displayName).join(", ");
  const run = async (f: () => Promise<unknown>, after?: () => void) => {
    onError(null);
    setBusy(true);
    try {
      await f();
      after?.();
    } catch (e) {
      onError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const connectKey = async () => {
    if (!key.trim()) return;
    const typed = key;
    setKey("");
    await run(() => api.connectProvider(p.id, typed), onChanged);
  };
  const signIn = async () => {
    setMode("waiting");
    onError(null);
    const feed = p.accountLogin ? new SignInFeed() : null;
    setSignInFeed(feed);
    try {
      await (feed
        ? api.connectProviderAccount(p.id, feed.handle, SIGN_IN_COLS, SIGN_IN_ROWS)
        : api.connectProviderInBrowser(p.id));
      onChanged();
    } catch (e) {
      const text = errorText(e);
      if (!/cancelled/i.test(text)) onError(text);
    } finally {
      setMode("idle");
      setSignInFeed(null);
    }
  };
  const connect = () => {
    if (p.accountLogin || p.browserLogin) return signIn();
    setMode("paste");
    if (p.hasKeyPage) api.openProviderKeyPage(p.id).catch((e: unknown) => onError(errorText(e)));
  };

  // Each card's buttons say whose they are: a section of several cards has no two of one name.
  const connectName = translate("Connect {name}", { name: p.displayName });
  let row = null;
  if (p.requiresApiKey) {
    if (p.connected) {
      row = (
        <div className="row gap-sm wrap">
          <span className="small muted">
            {p.accountLogin ? translate("Connected to the account signed in on this computer.") : translate("Connected. The key is stored in the system credential store (hidden).")}
          </span>
          {tested ? <Badge tone="success">{translate("Connection OK")}</Badge> : null}
          <span className="spacer" />
          <button type="button" className="btn btn-sm" disabled={busy} aria-label={translate("Test connection to {name}", { name: p.displayName })}
            onClick={() => run(() => api.testProviderConnection(p.id), () => setTested(true))}>
            {busy ? <Spinner /> : null}
            {translate("Test connection")}
          </button>
          <button type="button" className="btn btn-sm btn-danger" disabled={busy} aria-label={translate("Disconnect {name}", { name: p.displayName })}
            onClick={() => run(() => api.disconnectProvider(p.id), onChanged)}>
            {translate("Disconnect")}
          </button>
        </div>
      );
    } else if (mode === "waiting") {
      row = (
        <div className="row gap-sm wrap">
          <Spinner />
          <span className="small">
            {p.accountLogin
              ? p.toolInstalled
                ? translate("Finish signing in: a sign-in window opened and your browser will ask you to log in.")
                : translate("Installing, then signing in: follow the window that opened.")
              : translate("Finish in your browser: sign in to {name} and authorise Quorvane.", { name: p.displayName })}
          </span>
          <span className="spacer" />
          <button type="button" className="btn btn-sm" aria-label={translate("Cancel signing in to {name}", { name: p.displayName })}
            onClick={() => api.cancelProviderLogin().catch(() => {})}>{translate("Cancel")}</button>
          {signInFeed ? <SignInTerminal feed={signInFeed} cols={SIGN_IN_COLS} rows={SIGN_IN_ROWS} /> : null}
        </div>
      );
    } else if (mode === "paste") {
      row = (
        <div className="row gap-sm">
          <input
            className="input mono"
            type="password"
            autoComplete="off"
            spellCheck={false}
            autoFocus
            aria-label={translate("API key")}
            placeholder={p.apiKeyHint || translate("API key")}
            value={key}
            onChange={(e) => setKey(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && connectKey()}
          />
          <button type="button" className="btn btn-primary btn-sm" disabled={busy || !key.trim()} aria-label={connectName} onClick={connectKey}>
            {translate("Connect")}
          </button>
          <button type="button" className="btn btn-sm" aria-label={translate("Back to {name}", { name: p.displayName })}
            onClick={() => setMode("idle")}>{translate("Back")}</button>
        </div>
      );
    } else {
      const tool = p.id === "codex" ? "Codex" : "Claude Code";
      row = (
        <div className="row gap-sm wrap">
          <span className="small muted">
            {p.accountLogin
              ? p.toolInstalled
                ? translate("Uses the account you sign in with. If you are not signed in yet, your browser opens.")
                : translate("Connect installs {tool} on this computer first, then signs you in.", { tool })
              : p.browserLogin
                ? translate("Opens your browser to sign in. Nothing to copy.")
                : translate("Opens the page where you create your key, then you paste it here.")}
          </span>
          {p.browserLogin ? (
            <button type="button" className="link small" aria-label={translate("Paste a key for {name} instead", { name: p.displayName })}
              onClick={() => setMode("paste")}>{translate("Paste a key instead")}</button>
          ) : null}
          <span className="spacer" />
          <button type="button" className="btn btn-primary btn-sm" aria-label={connectName} onClick={connect}>{translate("Connect")}</button>
        </div>
      );
    }
  }

  return (
    <section className="set-card provider-card">
      <div className="set-card-head">
        <h3>
          {p.displayName}
          {recommended && !p.connected ? (
            <span className="muted small">
              {" · "}
              {p.accountLogin ? translate("Sign in with your account, nothing to copy") : translate("One account for Claude, GPT, Gemini and Grok")}
            </span>
          ) : null}
        </h3>
        {p.requiresApiKey ? (
          p.connected ? <Badge tone="success">{translate("Connected")}</Badge> : <Badge tone="warning">{translate("Not connected")}</Badge>
        ) : (
          <Badge>{translate("Local")}</Badge>
        )}
      </div>
      <p className="muted small">{p.privacyNote}</p>
      <p className="dim small">
        {translate("Models:")} {names || translate("any model id available to your key (type it, or load the list once connected)")}
      </p>
      {row}
    </section>
  );
}
