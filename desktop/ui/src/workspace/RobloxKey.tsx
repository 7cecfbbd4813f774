// The project's Roblox Open Cloud key: the row of the Studio connection
// panel and the dialog that links a pasted key (opened when the project view
// opens without a key, from the row, or when an agent needs a key and says so
// with "roblox-key-needed").
import { useCallback, useEffect, useId, useState } from "react";
import { Dialog } from "../components";
import { translate } from "../i18n";
import { api } from "../lib/api";
import { errorText, listen } from "../lib/command";
import type { RobloxKeyStatus } from "../lib/records";
import { useSettingsShown } from "../settings/shown";

export const OPEN_KEY_EVENT = "quorvane:open-roblox-key";
export const KEY_CHANGED_EVENT = "quorvane:roblox-key-changed";

const raise = (name: string) => window.dispatchEvent(new Event(name));

export function RobloxKeyRow({ projectId }: { projectId: string }) {
  const [status, setStatus] = useState<RobloxKeyStatus | null>(null);
  const load = useCallback(async () => {
    try {
      setStatus(await api.robloxKeyStatus(projectId));
    } catch {
      setStatus(null);
    }
  }, [projectId]);
  useEffect(() => {
    void load();
    const onChange = () => void load();
    window.addEventListener(KEY_CHANGED_EVENT, onChange);
    return () => window.removeEventListener(KEY_CHANGED_EVENT, onChange);
  }, [load]);

  const linked = !!status?.linked;
  const unlink = async () => {
    try {
      await api.unlinkRobloxKey(projectId);
    } finally {
      raise(KEY_CHANGED_EVENT);
    }
  };
  return (
    <div className="row gap-sm roblox-key-row" data-testid="roblox-key-row">
      <span>{translate("Roblox API key")}</span>
      <span className="muted small">
        {linked
          ? status?.name
            ? translate("linked ({name})", { name: status.name })
            : translate("linked")
          : translate("not linked")}
      </span>
      <button type="button" className="btn-link small" onClick={() => raise(OPEN_KEY_EVENT)}>
        {linked ? translate("Change") : translate("Link an API key")}
      </button>
      {linked ? (
        <button type="button" className="btn-link small" onClick={unlink}>
          {translate("Unlink")}
        </button>
      ) : null}
    </div>
  );
}

interface KeyNeeded {
  projectId: string;
  windowId?: string | null;
}

// `unasked`: it came by itself (the project opening, an agent's ask), not from the user's click.
type Reason = { kind: "open"; unasked: boolean } | { kind: "ai"; unasked: true; windowId: string | null };

/** The key dialog of a Roblox project; `notify` shows the success notice. */
export function RobloxKeyPrompt({ projectId, notify }: {
  projectId: string;
  notify?: (title: string, detail: string) => void;
}) {
  const [reason, setReason] = useState<Reason | null>(null);
  const [key, setKey] = useState("");
  const [linking, setLinking] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // A project without a key asks for one as its view opens, unless the user
  // said "Later" to it since its last key; an agent's ask that came first
  // keeps its own reason.
  useEffect(() => {
    let gone = false;
    api.robloxKeyStatus(projectId)
      .then((status) => {
        if (!gone && status?.linked === false && !status.putOff) setReason((r) => r ?? { kind: "open", unasked: true });
      })
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, [projectId]);

  useEffect(() => {
    const onOpen = () => setReason({ kind: "open", unasked: false });
    window.addEventListener(OPEN_KEY_EVENT, onOpen);
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<KeyNeeded>("roblox-key-needed", (e) => {
      if (e.payload?.projectId === projectId) setReason({ kind: "ai", unasked: true, windowId: e.payload.windowId ?? null });
    })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
      window.removeEventListener(OPEN_KEY_EVENT, onOpen);
    };
  }, [projectId]);

  // Asked for while Settings is open (as a reload from Settings reopens the
  // project), it waits for it to close rather than taking the keys from it.
  const held = useSettingsShown();
  const text = useId();

  if (!reason || held) return null;
  // Kept for the project: it opens by itself no more until a key is linked.
  const later = () => {
    setReason(null);
    void api.putOffRobloxKey(projectId).catch(() => {});
  };
  const link = async () => {
    setLinking(true);
    setError(null);
    try {
      const status = await api.linkRobloxKey(projectId, key, reason.kind === "ai" ? reason.windowId : null);
      setReason(null);
      setKey("");
      raise(KEY_CHANGED_EVENT);
      notify?.(
        translate("Roblox API key linked"),
        status?.name ? translate("Key: {name}", { name: status.name }) : translate("Your AIs can now create your shop's products."),
      );
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLinking(false);
    }
  };
  return (
    // Come by itself, it takes the keys on its box, so that what is typed elsewhere never lands in its field.
    <Dialog className="dialog roblox-key-prompt" data-testid="roblox-key-prompt" focusBox={reason.unasked}
      label={translate("Roblox API key")} aria-describedby={`${text}-head ${text}-why ${text}-how`}
      onEscape={linking ? undefined : later}>
      <h2 id={`${text}-head`}>{translate("No API key is linked to your project")}</h2>
      <p id={`${text}-why`}>
        {reason.kind === "ai"
          ? translate("To create your shop (developer products, game passes), the AI needs a Roblox API key linked to this project.")
          : translate("A Roblox API key lets your AIs create what Studio cannot, such as your shop's developer products and game passes.")}
      </p>
      <button type="button" className="btn" data-testid="roblox-key-open" onClick={() => void api.openRobloxKeyPage()}>
        {translate("Link an API key")}
      </button>
      <p className="muted small" id={`${text}-how`}>
        {translate("On the page that opens: Create API Key, add your experience, then copy the key and paste it below.")}
      </p>
      <label>
        {translate("API key")}
        <input type="password" autoComplete="off" spellCheck={false} data-testid="roblox-key-input"
          placeholder={translate("Paste your API key here")} value={key} onChange={(e) => setKey(e.target.value)} />
      </label>
      {error ? <div className="error small" role="alert">{error}</div> : null}
      <div className="row gap-sm dialog-actions">
        <button type="button" className="btn" disabled={linking} onClick={later}>{translate("Later")}</button>
        <button type="button" className="btn btn-primary" data-testid="roblox-key-link"
          disabled={linking || key.trim() === ""} onClick={link}>
          {linking ? translate("Checking the key…") : translate("Link the API key")}
        </button>
      </div>
    </Dialog>
  );
}
