import { memo, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ErrorBanner, Icon, Spinner } from "../components";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { isOne, translate } from "../i18n";
import { Glyph } from "./glyphs";
import { fileMark, fileTree, filterFiles, type FileEntry, type TreeNode } from "./files";

/** The backend lists at most this many files, and searches only those. */
export const LISTING_CAP = 20000;

/** The notice a listing at the cap gets (files past it are neither listed nor searched), else none. */
export const cutNotice = (listed: number): string | null =>
  listed >= LISTING_CAP ? translate("The list stops at 20,000 files: files past them are not listed or searched.") : null;

/** Every row of the tree is this tall (the stylesheet's `.tree-row`). */
const ROW_HEIGHT = 26;
/** Rows drawn above and below the ones in view, so that a scroll shows no gap. */
const OVERSCAN = 12;
/** Rows drawn while the body has no height after layout (a page without one). */
const UNMEASURED_ROWS = 400;

interface Row {
  node: TreeNode;
  depth: number;
  open: boolean;
}

/** The rows the tree shows, top to bottom: a closed folder hides what is in it. */
function visibleRows(tree: TreeNode[], closed: Set<string>, filtering: boolean): Row[] {
  const rows: Row[] = [];
  const walk = (nodes: TreeNode[], depth: number) => {
    for (const node of nodes) {
      const open = node.folder ? filtering || !closed.has(node.path) : false;
      rows.push({ node, depth, open });
      if (open) walk(node.children, depth + 1);
    }
  };
  walk(tree, 0);
  return rows;
}

interface Hit {
  path: string;
  line?: number | null;
  preview: string;
}

// Drawn again only when its own inputs change, not on every poll of the workspace.
export const ProjectExplorer = memo(function ProjectExplorer({
  projectId, files, loading, pinned, onOpen, onTogglePin, onRefresh,
}: {
  projectId: string;
  files: FileEntry[];
  loading: boolean;
  pinned: string[];
  onOpen: (path: string) => void;
  onTogglePin: (path: string) => void;
  onRefresh: () => void;
}) {
  const [filter, setFilter] = useState("");
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const [hits, setHits] = useState<Hit[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState("");
  const tree = useMemo(() => fileTree(filterFiles(files, filter)), [files, filter]);
  const filtering = filter.trim() !== "";
  const rows = useMemo(() => visibleRows(tree, closed, filtering), [tree, closed, filtering]);
  const pinnedSet = useMemo(() => new Set(pinned), [pinned]);
  // Only the rows in view are drawn: a 20,000-file tree stays a few dozen nodes.
  const body = useRef<HTMLDivElement>(null);
  // Nothing is drawn before the body is measured (as it mounts, before the first paint), so
  // that opening the explorer does not lay out hundreds of rows only to drop them.
  const [view, setView] = useState({ top: 0, height: 0, measured: false });
  const measure = () => {
    const el = body.current;
    if (el) {
      const top = el.scrollTop;
      const height = el.clientHeight;
      setView((v) => (v.measured && v.top === top && v.height === height ? v : { top, height, measured: true }));
    }
  };
  useLayoutEffect(() => {
    measure();
    const el = body.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  const search = async () => {
    if (!filtering) return;
    setSearching(true);
    setSearchError("");
    try {
      const found: Hit[] = await api.searchProjectFiles(projectId, filter.trim());
      setHits(found ?? []);
    } catch (e) {
      setHits([]);
      setSearchError(errorText(e));
    } finally {
      setSearching(false);
    }
  };

  const toggle = (path: string) =>
    setClosed((s) => {
      const n = new Set(s);
      if (n.has(path)) n.delete(path);
      else n.add(path);
      return n;
    });

  const row = ({ node, depth, open }: Row): React.ReactNode => {
    const indent = { paddingLeft: 10 + depth * 14 };
    if (node.folder) {
      return (
        <button key={`d:${node.path}`} type="button" className="tree-row tree-folder" style={indent} onClick={() => toggle(node.path)} aria-expanded={open}>
          <Icon as={open ? "chevron-down" : "chevron-right"} size={13} />
          <Glyph as={open ? "folder-open" : "folder"} size={14} />
          <span className="tree-name">{node.name}</span>
        </button>
      );
    }
    const f = node.file!;
    const m = fileMark(f.kind);
    const isPinned = pinnedSet.has(f.path);
    const pinLabel = isPinned ? translate("Remove from agent context") : translate("Add to agent context");
    return (
      <div key={`f:${node.path}`} className={`tree-file${isPinned ? " pinned" : ""}`}>
        <button type="button" className="tree-row" style={indent} title={`${f.path}\n${translate(f.kind.label)}`} onClick={() => onOpen(f.path)}>
          <span className={`file-mark mark-${m.tone}`}>{m.mark}</span>
          <span className="tree-name">{node.name}</span>
        </button>
        <button type="button" className="btn-icon tree-pin" aria-label={pinLabel} title={pinLabel} onClick={() => onTogglePin(f.path)}>
          <Icon as={isPinned ? "pin-off" : "pin"} size={13} />
        </button>
      </div>
    );
  };

  return (
    <aside className="explorer" aria-label={translate("Project Explorer")}>
      <div className="explorer-head">
        <span className="explorer-title">{translate("Project Explorer")}</span>
        <button type="button" className="btn-icon" aria-label={translate("Refresh")} title={translate("Refresh")} onClick={onRefresh}>
          <Icon as="refresh-cw" size={13} />
        </button>
      </div>
      <div className="explorer-filter">
        <input
          className="input input-sm"
          placeholder={translate("Filter files…")}
          value={filter}
          onChange={(e) => {
            setFilter(e.target.value);
            setHits(null);
            setSearchError("");
          }}
          onKeyDown={(e) => e.key === "Enter" && search()}
        />
        {filtering && hits === null ? (
          <button type="button" className="link small" onClick={search}>
            {translate("Search inside files (Enter)")}
          </button>
        ) : null}
      </div>
      {cutNotice(files.length) ? <div className="explorer-note muted small" role="note">{cutNotice(files.length)}</div> : null}
      <div className="explorer-body" ref={body} onScroll={measure}>
        {searching ? (
          <div className="explorer-note"><Spinner /></div>
        ) : hits !== null ? (
          <div className="search-hits">
            <div className="row gap-sm explorer-note">
              <span className="small">{translate(isOne(hits.length) ? "{n} result" : "{n} result(s)", { n: hits.length })}</span>
              <button type="button" className="link small" onClick={() => setHits(null)}>{translate("Back to tree")}</button>
            </div>
            <ErrorBanner message={searchError} />
            {hits.map((h, i) => (
              <button key={`${h.path}:${h.line ?? ""}:${i}`} type="button" className="search-hit" onClick={() => onOpen(h.path)}>
                <span className="mono small">{h.line != null ? `${h.path}:${h.line}` : h.path}</span>
                <span className="dim small search-preview">{h.preview}</span>
              </button>
            ))}
          </div>
        ) : loading && files.length === 0 ? (
          <div className="explorer-note"><Spinner /></div>
        ) : files.length === 0 ? (
          <div className="explorer-note muted small">{translate("No readable files.")}</div>
        ) : (
          <TreeWindow rows={rows} top={view.top} height={view.height} measured={view.measured} row={row} />
        )}
      </div>
      <div className="explorer-foot dim small">
        {translate(isOne(files.length) ? "{files} file · {pinned} pinned for context" : "{files} files · {pinned} pinned for context", {
          files: files.length, pinned: pinned.length,
        })}
      </div>
    </aside>
  );
});

/** The rows in view (and a few around them), placed in a box as tall as all of them. */
function TreeWindow({ rows, top, height, measured, row }: {
  rows: Row[];
  top: number;
  height: number;
  measured: boolean;
  row: (r: Row) => React.ReactNode;
}) {
  const first = height > 0 ? Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN) : 0;
  const count = !measured ? 0 : height > 0 ? Math.ceil(height / ROW_HEIGHT) + 2 * OVERSCAN : UNMEASURED_ROWS;
  const shown = rows.slice(first, first + count);
  return (
    <div className="tree-window" style={{ height: rows.length * ROW_HEIGHT }}>
      <div style={{ transform: `translateY(${first * ROW_HEIGHT}px)` }}>{shown.map(row)}</div>
    </div>
  );
}
