// What every terminal of the page shares, the AI windows' and an account's
// sign-in alike: xterm's options, its texts for a screen reader in the
// page's language, and its output read politely. Imported only by the
// terminals themselves, so xterm loads with the first one shown.
import { Terminal } from "@xterm/xterm";
import { translate } from "../i18n";

export const TERMINAL_OPTIONS = {
  // xterm's own rows and live region in the accessibility tree, for a screen reader.
  screenReaderMode: true,
  cursorBlink: true,
  fontFamily: "Cascadia Mono, Consolas, 'Courier New', monospace",
  fontSize: 13,
  lineHeight: 1.15,
  scrollback: 2000,
  theme: { background: "#0b0d12", foreground: "#e6e8ee", cursor: "#e6e8ee", selectionBackground: "#3a4a6b" },
};

/** Puts what xterm tells a screen reader (its input's name, its note on too much output) in the page's language. */
export function nameTerminalParts(): void {
  const strings = (Terminal as { strings?: { promptLabel: string; tooMuchOutput: string } }).strings;
  if (!strings) return;
  strings.promptLabel = translate("Terminal input");
  strings.tooMuchOutput = translate("Too much output to announce, navigate to rows manually to read");
}

/**
 * xterm reads what a program prints in an assertive live region, which cuts
 * off whatever a screen reader is saying at each line; an agent's output is
 * no alert, so it is read politely, after what is being said.
 */
export function readOutputPolitely(host: HTMLElement): void {
  for (const region of host.querySelectorAll(".live-region[aria-live]")) region.setAttribute("aria-live", "polite");
}
