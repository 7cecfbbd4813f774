// The command palette: a modal box over the workspace, and over any dialog
// it was opened on. Its input is a combobox over a list of commands; the
// arrows choose a row, which the input names to assistive technology.
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { Icon, useModal } from "../components";
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import { paletteMatches, type PaletteEntry } from "./palette";

/** How long typing pauses before an empty list is said. */
const SAY_EMPTY_MS = 400;

/** Rows that follow one another in one group; `first` is the index of its first row. */
interface Run {
  group: string;
  first: number;
  rows: PaletteEntry[];
}

/** The rows in runs of one group each, a heading drawn before every run. */
function runsOf(rows: PaletteEntry[]): Run[] {
  const runs: Run[] = [];
  rows.forEach((e, i) => {
    const last = runs[runs.length - 1];
    if (last && last.group === e.group) last.rows.push(e);
    else runs.push({ group: e.group, first: i, rows: [e] });
  });
  return runs;
}

export function CommandPalette({ entries, onClose }: { entries: PaletteEntry[]; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  // Its input is its first field, which takes the focus as it opens.
  const modal = useModal<HTMLDivElement>({ onEscape: onClose });
  // The chosen entry runs once the palette is gone and has given the focus
  // back to its opener: after the box's own clean-up, declared above this
  // one, so that a view the entry opens takes the focus from there.
  const chosen = useRef<PaletteEntry | null>(null);
  useEffect(() => () => chosen.current?.run(), []);
  const list = useRef<HTMLDivElement>(null);
  const base = useId();
  const rows = useMemo(() => paletteMatches(entries, query, translate), [entries, query]);
  const at = Math.min(selected, Math.max(0, rows.length - 1));
  const rowId = (i: number) => `${base}-row-${i}`;

  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-row="${at}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [at]);

  // The list's rows are read as the arrows reach them; an empty list has
  // none, so it is said, once typing pauses on what found nothing.
  const empty = rows.length === 0;
  const typed = query.trim();
  useEffect(() => {
    if (!empty) return;
    const timer = setTimeout(() => announce(translate("No command matches “{query}”.", { query: typed })), SAY_EMPTY_MS);
    return () => clearTimeout(timer);
  }, [empty, typed]);

  const run = (e: PaletteEntry | undefined) => {
    if (!e || chosen.current) return;
    chosen.current = e;
    onClose();
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (rows.length === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setSelected((at + step + rows.length) % rows.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      run(rows[at]);
    }
  };

  return (
    <div className="backdrop palette-backdrop" onMouseDown={(e) => {
      if (e.target !== e.currentTarget) return;
      // The focus stays in the box as it closes, which gives it back to its opener.
      e.preventDefault();
      onClose();
    }}>
      <div {...modal} className="palette" role="dialog" aria-label={translate("Search commands")} aria-describedby={`${base}-keys`}>
        <div className="palette-input">
          <Icon as="search" />
          <input
            className="palette-field"
            placeholder={translate("Search commands…")}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKey}
            role="combobox"
            aria-autocomplete="list"
            aria-expanded="true"
            aria-controls={`${base}-list`}
            aria-activedescendant={rows.length > 0 ? rowId(at) : undefined}
          />
        </div>
        <div className="palette-list" id={`${base}-list`} role="listbox" aria-label={translate("Search commands")} ref={list}>
          {rows.length === 0 ? (
            <div className="palette-empty muted">{translate("No command matches “{query}”.", { query: query.trim() })}</div>
          ) : (
            runsOf(rows).map((r) => (
              <div key={`${r.group}-${r.first}`} role="group" aria-labelledby={`${base}-group-${r.first}`}>
                <div className="palette-group" id={`${base}-group-${r.first}`}>{translate(r.group)}</div>
                {r.rows.map((e, j) => {
                  const i = r.first + j;
                  return (
                    <div
                      key={e.id}
                      id={rowId(i)}
                      role="option"
                      aria-selected={i === at}
                      data-row={i}
                      className={`palette-row${i === at ? " selected" : ""}`}
                      onMouseMove={() => i !== at && setSelected(i)}
                      onClick={() => run(e)}
                    >
                      <span>{translate(e.label)}</span>
                      {e.hint ? <span className="dim small">{translate(e.hint)}</span> : null}
                    </div>
                  );
                })}
              </div>
            ))
          )}
        </div>
        <div className="palette-foot dim small" id={`${base}-keys`}>{translate("↑↓ navigate · ↵ run · esc close")}</div>
      </div>
    </div>
  );
}
