// One page of Quorvane at a time. The program serves one work session: one
// open project, one Studio bridge, one Rojo serve and one set of AI windows,
// and a page that starts begins the session anew (closing the AI windows of
// the page before it). So a second tab of the browser starts nothing while
// the first is open: it says so, and starts by itself once that one is gone.
import { useSyncExternalStore, type ReactNode } from "react";
import { Logo } from "../components";
import { translate } from "../i18n";

const LOCK = "quorvane.page";
// A reload's old page may keep the lock for a moment after the new one asks.
export const ELSEWHERE_AFTER_MS = 1000;

export type PageState = "asking" | "held" | "elsewhere";

export interface PageClaim {
  state(): PageState;
  subscribe(onChange: () => void): () => void;
}

/**
 * Asks for the page's lock, held from then on for as long as this page
 * lives; `elsewhere` while another page holds it. A grant can come late on a
 * busy machine, so past a moment the lock manager is asked who holds the lock,
 * and a page alone keeps waiting for its own. Asked at the start, beside the
 * update check, so that the only page waits for nothing.
 */
export function claimPage(locks: LockManager | undefined = globalThis.navigator?.locks): PageClaim {
  let state: PageState = "asking";
  const watchers = new Set<() => void>();
  const become = (next: PageState) => {
    if (state === "held" || state === next) return;
    state = next;
    watchers.forEach((w) => w());
  };
  if (!locks) {
    // A web view without locks runs the page as it always did.
    state = "held";
  } else {
    let check: ReturnType<typeof setTimeout> | undefined;
    const lookLater = () => {
      check = setTimeout(() => void lookWhoHolds(), ELSEWHERE_AFTER_MS);
    };
    const granted = () => state === "held";
    const lookWhoHolds = async () => {
      if (granted()) return;
      // Until this page's grant comes, any holder of the lock is another page.
      const heldElsewhere = await locks.query().then(
        (snapshot) => snapshot.held?.some((l) => l.name === LOCK) ?? false,
        () => false,
      );
      if (granted()) return;
      // Once said, the page waits for its grant, which comes when that page goes.
      if (heldElsewhere) become("elsewhere");
      else lookLater();
    };
    lookLater();
    locks
      .request(LOCK, () => {
        clearTimeout(check);
        become("held");
        return new Promise<void>(() => {});
      })
      .catch(() => {
        // the browser refused the lock: the page runs
        clearTimeout(check);
        become("held");
      });
  }
  return {
    state: () => state,
    subscribe: (onChange) => {
      watchers.add(onChange);
      return () => watchers.delete(onChange);
    },
  };
}

export function OnePage({ claim, children }: { claim: PageClaim; children: ReactNode }) {
  const state = useSyncExternalStore(claim.subscribe, claim.state);
  if (state === "held") return <>{children}</>;
  if (state === "asking") return <div className="start-cover" aria-label={translate("Starting Quorvane")} />;
  return (
    <div className="update-screen">
      <div className="update-card" role="status">
        <Logo size={48} wordmark />
        <h1>{translate("Quorvane is open in another tab")}</h1>
        <p className="muted">{translate("Close that tab to use Quorvane here: this one then starts by itself.")}</p>
      </div>
    </div>
  );
}
