// The reading of a place comes in the backend's English sentences: each is
// written in the page's language, the system names as they came.
import { translate, translateIn } from "../i18n";

/** The reading's sentences that hold no number. */
export const SCAN_FIXED_TEXTS = [
  "Connect Roblox Studio and Quorvane can read what is already there.",
  "Roblox Studio is not connected, so nothing has been read.",
  "Nothing has been read from this project yet.",
  "No system could be recognised from the script names.",
];

/** The systems a reading names from the scripts' names, as the backend labels them. */
export const SCAN_SYSTEMS = [
  "Inventory", "Combat", "Quests", "Shop", "Keeping player progress", "Currency", "Enemies", "Bosses", "Crafting", "Pets",
  "Mining",
];

/** A system the reading names, in the page's language; one not known stays as it came. */
export const scanSystem = (label: string): string => (SCAN_SYSTEMS.includes(label) ? translateIn(label, "system") : label);

/** A sentence of the place's reading (its summary or a gap), in the page's language; one not known stays as it came. */
export function scanSentence(sentence: string): string {
  let m = /^(\d+) scripts\. It looks like this project already has: (.*)\.$/s.exec(sentence);
  if (m) {
    const systems = m[2].split(", ").map(scanSystem).join(", ");
    return translate("{n} scripts. It looks like this project already has: {systems}.", { n: m[1], systems });
  }
  m = /^(\d+) scripts, none of which name a system Quorvane recognises\.$/.exec(sentence);
  if (m) return translate("{n} scripts, none of which name a system Quorvane recognises.", { n: m[1] });
  m = /^(\d+) of (\d+) scripts have not been read, so this is based on their names\.$/.exec(sentence);
  if (m) return translate("{unread} of {n} scripts have not been read, so this is based on their names.", { unread: m[1], n: m[2] });
  return SCAN_FIXED_TEXTS.includes(sentence) ? translate(sentence) : sentence;
}
