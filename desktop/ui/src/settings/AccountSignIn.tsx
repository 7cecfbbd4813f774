import { useEffect, useRef, useState } from "react";
import { api } from "../lib/api";
import { translate } from "../i18n";
import { Card } from "./controls";

/** The sentence the form shows for a password sign-in's answer; none for "complete". */
export function signInSentence(result: any): string | null {
  switch (result?.state) {
    case "complete":
      return null;
    case "invalid_credentials":
      return translate("Wrong email or password.");
    case "email_not_verified":
      return translate(
        "Your email address is not confirmed yet: open the email Quorvane sent you, or sign in on the website to get a new code.",
      );
    case "account_disabled":
      return translate("This account is disabled. Contact Quorvane support.");
    case "too_many_attempts":
      return translate("Too many attempts. Try again in {minutes} min.").replace(
        "{minutes}",
        String(Math.max(1, Math.ceil((result.retryAfter ?? 0) / 60))),
      );
    case "unreachable":
      return translate("Quorvane cannot reach its website. Check your internet connection. ({detail})").replace(
        "{detail}",
        result.detail ?? "",
      );
    default:
      return translate("The sign-in could not be completed: {detail}").replace("{detail}", result?.detail ?? "");
  }
}

/** What the form says before a sign-in when a field is empty; none when both are filled. */
export function emptyFieldsSentence(email: string, password: string): string | null {
  const noEmail = email.trim() === "";
  if (noEmail && password === "") return translate("Enter your email and your password.");
  if (noEmail) return translate("Enter your email.");
  if (password === "") return translate("Enter your password.");
  return null;
}

/** The sentence the code screen shows for a poll's final answer. */
function pollSentence(result: any): string | null {
  if (result?.state === "denied") return translate("The sign-in was refused on the website.");
  if (result?.state === "expired") return translate("The code has expired. Start again.");
  if (result?.state === "failed") return signInSentence(result);
  return null;
}

export function AccountSignIn({ onSignedIn }: { onSignedIn: () => void }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [code, setCode] = useState<any>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const poll = (seconds: number) => {
    timer.current = setTimeout(async () => {
      try {
        const r: any = await api.accountPollSignIn();
        if (r?.state === "pending") return poll(r.interval);
        setCode(null);
        if (r?.state === "complete") return onSignedIn();
        setMessage(pollSentence(r));
      } catch (e: any) {
        setCode(null);
        setMessage(String(e?.message ?? e));
      }
    }, seconds * 1000);
  };

  if (code) {
    return (
      <Card title={translate("Continue in your browser")}>
        <div className="identity-name" data-testid="user-code">{code.userCode}</div>
        <div className="row gap-sm">
          <button type="button" className="btn" onClick={() => api.accountOpenUrl(code.verificationUriComplete).catch(() => {})}>
            {translate("Open the page again")}
          </button>
          <button
            type="button"
            className="btn"
            onClick={() => {
              if (timer.current) clearTimeout(timer.current);
              setCode(null);
              api.accountCancelSignIn().catch(() => {});
            }}
          >
            {translate("Cancel")}
          </button>
        </div>
      </Card>
    );
  }

  return (
    <Card title={translate("Sign in to Quorvane")}>
      <form
        className="col gap-sm"
        onSubmit={async (e) => {
          e.preventDefault();
          // Empty fields are not wrong credentials: say which field wants filling, and ask nothing of the website.
          const missing = emptyFieldsSentence(email, password);
          if (missing) return setMessage(missing);
          setBusy(true);
          setMessage(null);
          try {
            const r: any = await api.accountSignIn(email, password);
            if (r?.state === "complete") return onSignedIn();
            if (r?.state === "invalid_credentials") setPassword("");
            setMessage(signInSentence(r));
          } finally {
            setBusy(false);
          }
        }}
      >
        <label className="field">
          <span>{translate("Email")}</span>
          <input type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <label className="field">
          <span>{translate("Password")}</span>
          <input type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        {message ? <div role="alert" className="muted small">{message}</div> : null}
        <div className="row gap-sm">
          <button type="submit" className="btn primary" disabled={busy}>{translate("Sign in")}</button>
          <button
            type="button"
            className="btn"
            onClick={async () => {
              setMessage(null);
              try {
                const start: any = await api.accountBeginSignIn("discord");
                setCode(start);
                poll(start.interval);
              } catch (e: any) {
                setMessage(String(e?.message ?? e));
              }
            }}
          >
            {translate("Sign in with the browser")}
          </button>
        </div>
        <div className="row gap-sm small">
          <button type="button" className="btn link" onClick={() => api.accountOpenPage("signup").catch(() => {})}>
            {translate("Create an account")}
          </button>
          <button type="button" className="btn link" onClick={() => api.accountOpenPage("forgot_password").catch(() => {})}>
            {translate("Forgot your password?")}
          </button>
        </div>
      </form>
    </Card>
  );
}
