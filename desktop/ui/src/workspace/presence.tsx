// The engine presence pills of the header and the "Project status" panel.
import { formTemplates, sayByForm, translate, type SaidForm } from "../i18n";
import { dateTime, timeAgo } from "../lib/format";
import type { Presence } from "../lib/records";

export type { Presence } from "../lib/records";

const TONE: Record<string, string> = {
  disconnected: "neutral", connecting: "active", connected: "active", syncing: "active", ready: "success", error: "error",
};
const pulses = (state: string) => state === "connecting" || state === "syncing";

/** The backend's details that carry names, each said by its form. */
const DETAIL_FORMS: SaidForm[] = [
  [/^Roblox Studio has “(.*)” open, which belongs to your project (.+), not to this one\.$/s,
    "Roblox Studio has “{place}” open, which belongs to your project {project}, not to this one.", ["place", "project"]],
  [/^Update the Quorvane Studio plugin to (\S+) to continue\.$/, "Update the Quorvane Studio plugin to {version} to continue.", ["version"]],
];
export const PRESENCE_FORM_TEXTS = formTemplates(DETAIL_FORMS);

/** Headlines come as parts joined by " • ", each translated on its own. */
export const localizePresence = (p: Presence): Presence => ({
  ...p,
  headline: p.headline.split(" • ").map((part) => translate(part)).join(" • "),
  detail: p.detail ? sayByForm(p.detail, DETAIL_FORMS) ?? translate(p.detail) : "",
});

const PAIRED: ReadonlySet<string> = new Set(["ready", "connected", "syncing"]);

/**
 * The toast a change of state raises, or null (first poll, connecting →
 * disconnected, and an exchange's own coming and going: into "syncing" and
 * from it back to "ready", where what the exchange brought is what is said).
 * A paired Studio that gives way to another's ask is said gone first.
 */
export function presenceToast(previous: Presence | undefined, now: Presence): { title: string; body: string; tone: "error" | "success" | "info" } | null {
  if (!previous || previous.state === now.state) return null;
  if (previous.state === "connecting" && now.state === "disconnected") return null;
  if (now.state === "syncing" || (previous.state === "syncing" && now.state === "ready")) return null;
  const gone = PAIRED.has(previous.state) && now.state === "connecting";
  const body = gone ? `${translate("Roblox Studio stopped answering: it was closed, or it is busy.")} ${now.detail}` : now.detail;
  return { title: now.headline, body, tone: now.state === "error" ? "error" : now.state === "ready" ? "success" : "info" };
}

/**
 * What the live region says of a change the toasts leave out: a plugin's ask
 * that ends without a pairing (connecting → disconnected), or that turns into
 * another while Studio still connects. Null otherwise.
 */
export function presenceSaid(previous: Presence | undefined, now: Presence): string | null {
  if (previous?.state !== "connecting") return null;
  const ended = now.state === "disconnected";
  const changed = now.state === "connecting" && previous.detail !== now.detail;
  return ended || changed ? `${now.headline}. ${now.detail}` : null;
}

/**
 * The pills of the engines; with `expanded`, each opens the "Project status"
 * panel and says so (whether the panel is open), else it only shows its state.
 */
export function PresencePills({ entries, onClick, expanded }: { entries: Presence[]; onClick: () => void; expanded?: boolean }) {
  const shown = entries.filter((e, i) => i === 0 || e.state !== "disconnected");
  return (
    <>
      {shown.map((e) => (
        <button key={e.target} type="button" className={`presence-pill tone-${TONE[e.state] ?? "neutral"}${pulses(e.state) ? " pulse" : ""}`} title={e.detail}
          aria-haspopup={expanded === undefined ? undefined : "dialog"} aria-expanded={expanded} onClick={onClick}>
          <span className="dot" />
          <span>{e.headline}</span>
        </button>
      ))}
    </>
  );
}

export function EngineStatusPanel({
  entries, onReconnect, onOpen, onSync,
}: { entries: Presence[]; onReconnect: (p: Presence) => void; onOpen: (p: Presence) => void; onSync: (p: Presence) => void }) {
  return (
    <div className="menu status-panel" role="dialog" aria-label={translate("Project status")} tabIndex={-1}>
      <div className="menu-title">{translate("Project status")}</div>
      {entries.length === 0 ? <div className="menu-note">{translate("No engine status yet.")}</div> : null}
      {entries.map((e) => (
        <div key={e.target} className="status-entry">
          <div className="row gap-sm">
            <span className={`dot tone-${TONE[e.state] ?? "neutral"}${pulses(e.state) ? " pulse" : ""}`} />
            <span className="status-headline">{e.headline}</span>
            {e.supported === false ? <span className="badge">{translate("no editor link yet")}</span> : null}
          </div>
          <div className="muted small">{e.error || e.detail}</div>
          <div className="dim small row gap-sm">
            {e.sessionName ? <span title={translate("Detected session")}>{e.sessionName}</span> : null}
            {e.lastSync ? (
              <span title={dateTime(e.lastSync)}>{translate("synced {when}", { when: timeAgo(e.lastSync) })}</span>
            ) : e.lastHeartbeat ? (
              <span title={dateTime(e.lastHeartbeat)}>{translate("connected {when}", { when: timeAgo(e.lastHeartbeat) })}</span>
            ) : null}
          </div>
          <div className="row gap-sm">
            {e.actions?.canReconnect ? <button type="button" className="btn btn-sm" onClick={() => onReconnect(e)}>{translate("Reconnect")}</button> : null}
            {e.actions?.canFocus ? <button type="button" className="btn btn-sm" onClick={() => onOpen(e)}>{translate("Open engine")}</button> : null}
            {e.actions?.canSync ? <button type="button" className="btn btn-sm" onClick={() => onSync(e)}>{translate("Sync the Studio hierarchy")}</button> : null}
          </div>
        </div>
      ))}
    </div>
  );
}
