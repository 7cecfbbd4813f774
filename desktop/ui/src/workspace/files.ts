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
  for (const f of files) {
    const parts = f.path.split("/").filter(Boolean);
    let at = root;
    parts.forEach((part, i) => {
      const path = parts.slice(0, i + 1).join("/");
      const leaf = i === parts.length - 1;
      let next = at.children.find((c) => c.name === part && c.folder === !leaf);
      if (!next) {
        next = { name: part, path, folder: !leaf, children: [], ...(leaf ? { file: f } : {}) };
        at.children.push(next);
      }
      at = next;
    });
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
