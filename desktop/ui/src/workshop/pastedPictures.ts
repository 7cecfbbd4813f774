// Pictures pasted into a change request: images from the clipboard read as
// data URLs, the first six kept.
import { useCallback, useState, type ClipboardEvent } from "react";

export const MAX_PICTURES = 6;

export interface PastedPicture {
  dataUrl: string;
  base64: string;
}

/** What follows the first comma of a data URL. */
export function base64Part(dataUrl: string): string {
  const at = dataUrl.indexOf(",");
  return at < 0 ? "" : dataUrl.slice(at + 1);
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export function usePastedPictures() {
  const [pictures, setPictures] = useState<PastedPicture[]>([]);
  const onPaste = useCallback((e: ClipboardEvent) => {
    const files = Array.from(e.clipboardData?.files ?? []).filter((f) => f.type.startsWith("image/"));
    if (files.length === 0) return;
    e.preventDefault();
    void Promise.all(files.map(readAsDataUrl)).then((urls) =>
      setPictures((list) =>
        [...list, ...urls.map((dataUrl) => ({ dataUrl, base64: base64Part(dataUrl) }))].slice(0, MAX_PICTURES),
      ),
    );
  }, []);
  const remove = useCallback((i: number) => setPictures((list) => list.filter((_, k) => k !== i)), []);
  const clear = useCallback(() => setPictures([]), []);
  return { pictures, onPaste, remove, clear };
}
