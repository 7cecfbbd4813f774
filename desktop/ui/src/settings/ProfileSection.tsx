import { useEffect, useState } from "react";
import { Badge, Spinner } from "../components";
import { api } from "../lib/api";
import { translate } from "../i18n";
import { dateOnly } from "../lib/format";
import { AccountSignIn } from "./AccountSignIn";
import { Card, Fact } from "./controls";
import { formatDuration, timeUntil } from "./format";

const USAGE_MS = 30_000;

/** The stored account with the time of its last sign-in: undefined while loading, null when none. */
function useCurrentAccount(): { account: any; lastVerifiedAt: string | null } | null | undefined {
  const [current, setCurrent] = useState<any>(undefined);
  useEffect(() => {
    let live = true;
    api.accountCurrent().then(
      (r: any) => live && setCurrent(r?.account ? { account: r.account, lastVerifiedAt: r.lastVerifiedAt ?? null } : null),
      () => live && setCurrent(null),
    );
    return () => {
      live = false;
    };
  }, []);
  return current;
}

function useAccount() {
  const current = useCurrentAccount();
  return current === undefined ? undefined : (current?.account ?? null);
}

/** "Last checked {date}." for a readable time, else nothing. */
export function lastCheckedText(at: string | null | undefined): string | null {
  if (!at) return null;
  const when = new Date(at);
  if (Number.isNaN(when.getTime())) return null;
  return translate("Last checked {date}.", { date: dateOnly(when.getTime()) });
}

/** The name the identity card shows: the Discord link's, else the account's. */
export function shownName(account: any): string {
  if (!account) return "";
  const d = account.discord;
  if (d) return d.globalName || d.username || "";
  return account.displayName || account.email || "";
}

/** "globalName (@username)" when both exist, else the user name. */
export function discordLabel(d: any): string {
  if (!d) return "";
  return d.globalName && d.username ? `${d.globalName} (@${d.username})` : d.username || d.globalName || "";
}

function IdentityCard() {
  const account = useAccount();
  if (account === undefined) return <Card><Spinner /></Card>;
  const name = shownName(account);
  return (
    <Card>
      <div className="identity">
        <span className="avatar">{name ? [...name][0].toUpperCase() : "?"}</span>
        <div>
          <div className="identity-name">{account ? name : translate("Not signed in")}</div>
          {account ? (
            <div className="muted small">
              {account.discord ? `Discord · @${account.discord.username}` : translate("No Discord account linked")}
              {account.email ? <div>{account.email}</div> : null}
            </div>
          ) : null}
        </div>
      </div>
    </Card>
  );
}

function UsageCard() {
  const [usage, setUsage] = useState<any>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    const read = () =>
      api.usageSummary().then(
        (u: any) => {
          if (!live) return;
          setUsage(u);
          setFailed(false);
        },
        () => live && setFailed(true),
      );
    read();
    const timer = setInterval(read, USAGE_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return (
    <Card title={translate("Time in Quorvane")}>
      {usage ? (
        <>
          <div className="figures">
            <Fact label={translate("In all")}>{formatDuration(usage.totalSeconds ?? 0)}</Fact>
            <Fact label={translate("This week")}>{formatDuration(usage.weekSeconds ?? 0)}</Fact>
            <Fact label={translate("Last week")}>{formatDuration(usage.lastWeekSeconds ?? 0)}</Fact>
          </div>
          {usage.nextResetAt ? (
            <p className="dim small">{translate("The week resets every Monday at 1:00 (Paris time), in {time}.", { time: timeUntil(usage.nextResetAt) })}</p>
          ) : null}
          {usage.since ? (
            <p className="dim small">
              {translate("Counted on this computer since {date}, while Quorvane is open.", { date: dateOnly(usage.since) })}
            </p>
          ) : null}
        </>
      ) : failed ? (
        <p className="muted small">{translate("The time spent could not be read.")}</p>
      ) : (
        <Spinner />
      )}
    </Card>
  );
}

function AccountCard() {
  const current = useCurrentAccount();
  const [signingOut, setSigningOut] = useState(false);
  if (current === undefined) return <Card><Spinner /></Card>;
  if (!current) return <AccountSignIn onSignedIn={() => location.reload()} />;
  const { account } = current;
  const checked = lastCheckedText(current.lastVerifiedAt);
  return (
    <Card title={`${translate("Quorvane account")} · ${account.displayName || account.email || ""}`}>
      <div className="set-facts">
        <Fact label={translate("Email")}>
          {account.email} {account.emailVerified === false ? <Badge tone="warning">{translate("Not verified")}</Badge> : null}
        </Fact>
        <Fact label="Discord">{account.discord ? discordLabel(account.discord) : translate("Not linked")}</Fact>
      </div>
      {checked ? <p className="dim small">{checked}</p> : null}
      <div className="row gap-sm">
        {account.accountUrl ? (
          <button type="button" className="btn" onClick={() => api.accountOpenUrl(account.accountUrl).catch(() => {})}>
            {translate("Manage my account")}
          </button>
        ) : null}
        <button
          type="button"
          className="btn"
          disabled={signingOut}
          onClick={async () => {
            setSigningOut(true);
            try {
              await api.accountSignOut();
            } finally {
              location.reload();
            }
          }}
        >
          {translate("Sign out")}
        </button>
      </div>
    </Card>
  );
}

export function ProfileSection() {
  return (
    <>
      <IdentityCard />
      <UsageCard />
      <AccountCard />
    </>
  );
}
