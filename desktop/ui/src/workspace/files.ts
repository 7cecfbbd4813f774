// The project's files as the explorer and the file view see them.

export interface FileEntry {
  path: string;
  size: number;
  kind: { label: string; language?: string | null };
}

export interface TreeNode {
  name: string;
  path: string;
  folder: boolean;
  children: TreeNode[];
  file?: FileEntry;
}

const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** The files as a tree split at "/": folders first, then files, each in locale order. */
export function fileTree(files: FileEntry[]): TreeNode[] {
  const root: TreeNode = { name: "", path: "", folder: true, children: [] };
  // Each folder by its path and each folder's children by kind and name, so that a
  // 20,000-file listing finds a file's folder with one lookup instead of a walk.
  const folders = new Map<string, TreeNode>([["", root]]);
  const named = new Map<TreeNode, Map<string, TreeNode>>([[root, new Map()]]);
  const child = (at: TreeNode, name: string, path: string, file?: FileEntry): TreeNode => {
    const known = named.get(at)!;
    const key = (file ? "f:" : "d:") + name;
    let next = known.get(key);
    if (!next) {
      next = file ? { name, path, folder: false, children: [], file } : { name, path, folder: true, children: [] };
      at.children.push(next);
      known.set(key, next);
      if (!file) named.set(next, new Map());
    }
    return next;
  };
  const folder = (path: string): TreeNode => {
    let node = folders.get(path);
    if (!node) {
      const cut = path.lastIndexOf("/");
      node = child(cut < 0 ? root : folder(path.slice(0, cut)), path.slice(cut + 1), path);
      folders.set(path, node);
    }
    return node;
  };
  for (const f of files) {
    // Empty parts ("a//b", a leading or trailing "/") are dropped.
    let path = f.path;
    if (path.startsWith("/") || path.endsWith("/") || path.includes("//")) path = path.split("/").filter(Boolean).join("/");
    if (!path) continue;
    const cut = path.lastIndexOf("/");
    child(cut < 0 ? root : folder(path.slice(0, cut)), path.slice(cut + 1), path, f);
  }
  const sort = (nodes: TreeNode[]) => {
    nodes.sort((a, b) => (a.folder === b.folder ? byName.compare(a.name, b.name) : a.folder ? -1 : 1));
    nodes.forEach((n) => sort(n.children));
  };
  sort(root.children);
  return root.children;
}

export const filterFiles = (files: FileEntry[], text: string) => {
  const q = text.trim().toLowerCase();
  return q ? files.filter((f) => f.path.toLowerCase().includes(q)) : files;
};

export interface FileMark {
  mark: string;
  tone: "server" | "client" | "module" | "warning" | "json" | "plain";
}

export function fileMark(kind: FileEntry["kind"]): FileMark {
  const label = kind?.label ?? "";
  if (label === "Server Script") return { mark: "S", tone: "server" };
  if (label === "LocalScript") return { mark: "L", tone: "client" };
  if (label.startsWith("ModuleScript")) return { mark: "M", tone: "module" };
  if (kind?.language === "luau") return { mark: "L", tone: "warning" };
  if (kind?.language === "json") return { mark: "{}", tone: "json" };
  return { mark: "·", tone: "plain" };
}

/** The lines a file view draws: CRLF counts as one break, a final empty line is not shown. */
export function fileLines(text: string): string[] {
  const lines = text.split(/\r?\n/);
  if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}
