// The reading of a place comes in the backend's English sentences: each is
// written in the page's language, the system names as they came.
import { translate } from "../i18n";

/** The reading's sentences that hold no number. */
export const SCAN_FIXED_TEXTS = [
  "Connect Roblox Studio and Quorvane can read what is already there.",
  "Roblox Studio is not connected, so nothing has been read.",
  "Nothing has been read from this project yet.",
  "No system could be recognised from the script names.",
];

/** A sentence of the place's reading (its summary or a gap), in the page's language; one not known stays as it came. */
export function scanSentence(sentence: string): string {
  let m = /^(\d+) scripts\. It looks like this project already has: (.*)\.$/s.exec(sentence);
  if (m) return translate("{n} scripts. It looks like this project already has: {systems}.", { n: m[1], systems: m[2] });
  m = /^(\d+) scripts, none of which name a system Quorvane recognises\.$/.exec(sentence);
  if (m) return translate("{n} scripts, none of which name a system Quorvane recognises.", { n: m[1] });
  m = /^(\d+) of (\d+) scripts have not been read, so this is based on their names\.$/.exec(sentence);
  if (m) return translate("{unread} of {n} scripts have not been read, so this is based on their names.", { unread: m[1], n: m[2] });
  return SCAN_FIXED_TEXTS.includes(sentence) ? translate(sentence) : sentence;
}
