// The account sign-in screens of the profile section against the real
// backend and a fake account service over TLS (a certificate made here for
// 127.0.0.1, which the backend trusts for its account site only).
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOCK, cannotRun, reachHome, startKeyring, startSession, type Keyring, type Session } from "./harness";

const missing =
  (MOCK ? "the fake account site answers the real backend only" : "") ||
  cannotRun("account_sign_in", "account_begin_sign_in", "account_poll_sign_in", "account_cancel_sign_in") ||
  (spawnSync("openssl", ["version"]).status === 0 ? "" : "openssl is needed to make the fake's certificate");
if (missing) console.warn(`Account sign-in flows skipped: ${missing}`);

/** What the fake answers a password sign-in, by the e-mail given. */
const LOGIN: Record<string, { status: number; body?: unknown }> = {
  "wrong@example.com": { status: 401, body: { error: "invalid_credentials" } },
  "new@example.com": { status: 403, body: { error: "email_not_verified" } },
  "gone@example.com": { status: 403, body: { error: "account_disabled" } },
  "busy@example.com": { status: 429, body: { error: "too_many_attempts", retryAfter: 120 } },
  "down@example.com": { status: 503 },
  "odd@example.com": { status: 400, body: { error: "captcha_required" } },
};
const ANN = { email: "ann@example.com", displayName: "Ann Lee", emailVerified: true };

class FakeAccountSite {
  server!: Server;
  origin = "";
  readonly dir = mkdtempSync(join(tmpdir(), "quorvane-account-"));
  readonly cert = join(this.dir, "cert.pem");
  /** When each code poll came, and how many pending answers are left before the token. */
  polls: number[] = [];
  pendingPolls = 2;
  starts = 0;

  async start(): Promise<void> {
    const key = join(this.dir, "key.pem");
    const made = spawnSync("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", this.cert,
    ], { stdio: "ignore" });
    if (made.status !== 0) throw new Error("openssl could not make the certificate");
    this.server = createServer({ key: readFileSync(key), cert: readFileSync(this.cert) }, (req, res) => {
      let text = "";
      req.on("data", (c) => (text += c));
      req.on("end", () => {
        const send = (status: number, body?: unknown) => {
          res.writeHead(status, { "Content-Type": "application/json" });
          res.end(body === undefined ? "" : JSON.stringify(body));
        };
        const body = text ? JSON.parse(text) : {};
        if (req.url === "/api/app/login") {
          if (body.email === ANN.email) return send(200, { accessToken: "tok-ann", tokenType: "Bearer", account: ANN });
          const scripted = LOGIN[body.email];
          return scripted ? send(scripted.status, scripted.body) : send(401, { error: "invalid_credentials" });
        }
        if (req.url === "/api/app/device/start") {
          this.starts += 1;
          return send(200, {
            deviceCode: `dev-${this.starts}`, userCode: "QRVN-2046", verificationUri: `${this.origin}/app/connect`,
            verificationUriComplete: `${this.origin}/app/connect?code=QRVN-2046`, expiresIn: 600, interval: 1,
          });
        }
        if (req.url === "/api/app/device/token") {
          this.polls.push(Date.now());
          if (this.pendingPolls > 0) {
            this.pendingPolls -= 1;
            return send(400, { error: "authorization_pending" });
          }
          return send(200, { accessToken: "tok-code", tokenType: "Bearer", account: ANN });
        }
        if (req.url === "/api/app/logout") return send(204);
        send(404, { error: "not_found" });
      });
    });
    await new Promise<void>((r) => this.server.listen(0, "127.0.0.1", () => r()));
    this.origin = `https://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  async stop(): Promise<void> {
    await new Promise((r) => this.server?.close(r));
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** The profile section of the settings dialog, opening the dialog when it is closed. */
async function openSignIn(page: Page) {
  const dialog = page.getByRole("dialog", { name: "Settings" });
  if (!(await dialog.isVisible())) await page.getByRole("button", { name: "Settings", exact: true }).click();
  await dialog.getByRole("button", { name: "Profile", exact: true }).click();
  return dialog;
}

describe.skipIf(missing !== "")("account sign-in screens", () => {
  let s: Session;
  let site: FakeAccountSite;
  let keyring: Keyring | null = null;

  beforeAll(async () => {
    site = new FakeAccountSite();
    await site.start();
    keyring = startKeyring();
    s = await startSession({
      prepare: (env) => {
        env.QUORVANE_ACCOUNT_URL = site.origin;
        env.SSL_CERT_FILE = site.cert;
        if (keyring) env.DBUS_SESSION_BUS_ADDRESS = keyring.address;
      },
    });
    await reachHome(s.page);
  }, 60_000);

  afterAll(async () => {
    await s?.stop();
    keyring?.stop();
    await site?.stop();
  });

  it("says each refused sign-in in its own sentence", async () => {
    const dialog = await openSignIn(s.page);
    const cases: [string, string][] = [
      ["wrong@example.com", "Wrong email or password."],
      ["new@example.com", "Your email address is not confirmed yet: open the email Quorvane sent you, or sign in on the website to get a new code."],
      ["gone@example.com", "This account is disabled. Contact Quorvane support."],
      ["busy@example.com", "Too many attempts. Try again in 2 min."],
      ["down@example.com", "Quorvane cannot reach its website. Check your internet connection. (the account site answered 503)"],
      ["odd@example.com", "The sign-in could not be completed: the account site refused the sign-in (captcha_required)"],
    ];
    for (const [email, sentence] of cases) {
      await dialog.getByRole("textbox", { name: "Email" }).fill(email);
      await dialog.getByLabel("Password", { exact: true }).fill("secret-1");
      await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
      await expect.poll(() => dialog.getByRole("alert").textContent()).toBe(sentence);
    }
    // A wrong password is cleared for the next try; other refusals keep it.
    await dialog.getByRole("textbox", { name: "Email" }).fill("wrong@example.com");
    await dialog.getByRole("button", { name: "Sign in", exact: true }).click();
    await expect.poll(() => dialog.getByLabel("Password", { exact: true }).inputValue()).toBe("");
    expect(s.problems).toEqual([]);
  });

  it("shows the code, polls after the interval and cancels", async () => {
    const dialog = await openSignIn(s.page);
    site.polls = [];
    site.pendingPolls = 100;
    await dialog.getByRole("button", { name: "Sign in with the browser" }).click();
    await expect.poll(() => dialog.getByTestId("user-code").textContent()).toBe("QRVN-2046");
    await dialog.getByRole("button", { name: "Open the page again" }).click();
    await expect.poll(() => site.polls.length, { timeout: 10_000 }).toBeGreaterThanOrEqual(3);
    // One poll a second, as the service asked; none sooner.
    const gaps = site.polls.slice(1).map((t, i) => t - site.polls[i]);
    for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(900);
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await dialog.getByRole("button", { name: "Sign in with the browser" }).waitFor();
    const after = site.polls.length;
    await new Promise((r) => setTimeout(r, 2500));
    expect(site.polls.length).toBeLessThanOrEqual(after + 1);
    expect(s.problems).toEqual([]);
  });

  it("signs in with the code and shows the account", async (ctx) => {
    if (!keyring) ctx.skip("no dbus-daemon and gnome-keyring-daemon for the credential store");
    const dialog = await openSignIn(s.page);
    site.pendingPolls = 1;
    await dialog.getByRole("button", { name: "Sign in with the browser" }).click();
    await dialog.getByTestId("user-code").waitFor();
    // The page reloads once signed in; the profile then names the account.
    await s.page.waitForEvent("load", { timeout: 15_000 });
    await reachHome(s.page);
    const again = await openSignIn(s.page);
    await again.getByText(`Quorvane account · ${ANN.displayName}`).waitFor();
    await again.getByText(ANN.email).first().waitFor();
    expect(await again.getByRole("button", { name: "Sign in with the browser" }).count()).toBe(0);
    expect(s.problems).toEqual([]);
  });
});

