// Durations, countdowns and sizes the settings sections show.
import { translate } from "../i18n";
import { decimal } from "../lib/format";

const two = (n: number) => String(n).padStart(2, "0");

/** "{m} min" below an hour, else "{h} h {mm} min". */
export function formatDuration(seconds: number): string {
  const m = Math.floor(Math.max(0, seconds) / 60);
  const h = Math.floor(m / 60);
  if (h === 0) return translate("{m} min", { m });
  return translate("{h} h {m} min", { h, m: two(m % 60) });
}

/** The time left until a moment, rounded up to the minute. */
export function timeUntil(when: string | number, now = Date.now()): string {
  const t = typeof when === "number" ? when : Date.parse(when);
  const r = Math.max(0, Math.ceil((t - now) / 60000));
  const d = Math.floor(r / 1440);
  const h = Math.floor((r % 1440) / 60);
  if (d > 0) return translate("{d} d {h} h", { d, h });
  if (h > 0) return translate("{h} h {m} min", { h, m: two(r % 60) });
  return translate("{m} min", { m: r });
}

export function formatDownloadSize(bytes: number): string {
  if (bytes >= 1024 ** 3) return translate("{n} GB", { n: decimal(bytes / 1024 ** 3, 1) });
  return translate("{n} MB", { n: Math.round(bytes / 1024 ** 2) });
}

/** The first underscore of a stored kind shown as a space. */
export const firstUnderscore = (s: string) => s.replace("_", " ");
export const allUnderscores = (s: string) => s.replace(/_/g, " ");

/** The part of an executable path after the last forward slash. */
export const executableName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** A text padded with spaces to a width (never cut). */
export const padEnd = (s: string, n: number) => s.padEnd(n, " ");
