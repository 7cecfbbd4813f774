// The Quorvane plugin's side of the Studio bridge over raw HTTP, as Studio's
// HTTP client sends it, for the flows that play the plugin by hand.
import { pairingProof } from "./harness";

export class PluginLink {
  session = "";
  port = 0;

  /** One request on the current port, with the session once paired; status 0 when it did not get through. */
  async post(path: string, body: unknown): Promise<{ status: number; json: any }> {
    try {
      const headers: Record<string, string> = { "Content-Type": "application/json", "User-Agent": "RobloxStudio/WinInet" };
      if (this.session) headers["X-Quorvane-Session"] = this.session;
      const r = await fetch(`http://127.0.0.1:${this.port}${path}`, { method: "POST", headers, body: JSON.stringify(body) });
      const text = await r.text();
      return { status: r.status, json: text ? JSON.parse(text) : null };
    } catch {
      return { status: 0, json: null };
    }
  }

  /**
   * Pairs automatically on the first of the bridge's five ports from `base`
   * that takes it, answering the bridge's challenge under the install key;
   * whether it paired.
   */
  async pair(base: number, studio: unknown, installKey: string): Promise<boolean> {
    for (let p = base; p < base + 5 && !this.session; ++p) {
      this.port = p;
      let paired = await this.post("/v1/handshake", { protocolVersion: 1, auto: true, studio });
      const challenge = paired.json?.challenge;
      if (paired.status === 403 && typeof challenge === "string")
        paired = await this.post("/v1/handshake", { protocolVersion: 1, auto: true, studio, challenge, proof: pairingProof(installKey, challenge) });
      if (paired.status === 200) this.session = paired.json.sessionId;
    }
    return this.session !== "";
  }
}
