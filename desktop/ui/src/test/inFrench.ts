import { vi } from "vitest";

/** What `load` imports, loaded afresh as a page whose stored language is French loads it. */
export async function inFrench<T>(load: () => Promise<T>): Promise<T> {
  localStorage.setItem("quorvane.ui.lang", "fr");
  vi.resetModules();
  try {
    return await load();
  } finally {
    localStorage.removeItem("quorvane.ui.lang");
  }
}
