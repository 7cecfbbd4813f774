// Where a new project goes: a folder of its own that does not exist yet, so
// that two projects never share one and a template is never laid over a
// folder that already holds something.
import { listFolders } from "../ipc/plugins";
import { folderNameFrom, joinPath } from "../lib/format";

/** `base`, else `base 2`, `base 3`, … : the first name not taken. */
export function nextFreeName(base: string, taken: ReadonlySet<string>): string {
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base} ${n}`)) return `${base} ${n}`;
}

/** The folder name of a title; a title that cleans to nothing takes the fallback's. */
export function folderBase(title: string, fallback: string): string {
  return folderNameFrom(title) || folderNameFrom(fallback);
}

/**
 * The folder for a new project titled `title` in `location`, and the number
 * it took ("" when none). When the location cannot be listed (it does not
 * exist yet, or lies outside the home folder) the plain name is used; the
 * backend still refuses a folder that already is a project.
 */
export async function freeProjectFolder(location: string, title: string, fallback: string): Promise<{ folder: string; suffix: string }> {
  const base = folderBase(title, fallback);
  let taken = new Set<string>();
  try {
    const listing = await listFolders(location, true);
    taken = new Set(listing.folders.map((f) => f.name));
  } catch {
    // nothing known to be in the way
  }
  const name = nextFreeName(base, taken);
  return { folder: joinPath(location, name), suffix: name.slice(base.length) };
}
