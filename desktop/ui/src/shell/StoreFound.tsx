// What the page says when the start took the store as it found it but the
// user must know what it found: two lines of one store, each holding what
// the other lacks, or a store holding less than the last session left. The
// shell says it as the start finds it and again to a page that begins its
// session later; the event log keeps it too.
import { translate } from "../i18n";
import { saidFromBackend } from "../lib/backendSaid";
import { NoticeBanner, useShellNotice } from "./BackupSkipped";

export const STORE_FOUND = "store-found";

/** The banner's sentence, in the page's language. */
export function storeFoundText(message: string): string {
  return translate("As it started, Quorvane found that {what}", { what: saidFromBackend(message) });
}

/** The last such sentence the shell said, and the way to put it away. */
export function useStoreFound(): [string | null, () => void] {
  return useShellNotice(STORE_FOUND);
}

export function StoreFoundBanner({ message, onHide }: { message: string; onHide: () => void }) {
  return <NoticeBanner text={storeFoundText(message)} onHide={onHide} />;
}
