// Local storage that never throws: an unavailable store reads as absent and
// drops writes, so the UI keeps working with in-memory values.
export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // dropped: storage full or unavailable
  }
}
