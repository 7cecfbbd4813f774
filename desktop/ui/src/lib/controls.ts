// Characters that show nothing, or act, where a text reaches an agent.
//
// C0, DEL and C1: in a name they would be keys to the agent (Enter, Ctrl+C,
// the end of a bracketed paste), and the terminal's paste passes them on.
// Line and paragraph separators and direction marks make a name read as
// another, in the terminal and in the note alike. Format characters and the
// other default-ignorables (zero-width spaces and joiners, tags, variation
// selectors, fillers) show nothing, yet an agent reads them: tags alone can
// spell a whole sentence. By code point, so astral ones go as a whole.
export const CONTROLS = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}]/gu;

/** The text with every control character taken out: all the page pastes into a terminal goes through it. */
export function withoutControls(text: string): string {
  return text.replace(CONTROLS, "");
}

/** The text with every control character written as its escape (\x07, \u200b), to name it without acting on it. */
export function withEscapes(text: string): string {
  return text.replace(CONTROLS, (c) => {
    const code = c.codePointAt(0) ?? 0;
    if (code <= 0xff) return `\\x${code.toString(16).padStart(2, "0")}`;
    return code <= 0xffff ? `\\u${code.toString(16).padStart(4, "0")}` : `\\u{${code.toString(16)}}`;
  });
}
