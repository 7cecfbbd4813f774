import { useEffect, useMemo, useRef, useState } from "react";
import { Icon } from "../components";
import { translate } from "../i18n";
import { paletteMatches, type PaletteEntry } from "./palette";

export function CommandPalette({ entries, onClose }: { entries: PaletteEntry[]; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => paletteMatches(entries, query, translate), [entries, query]);
  const at = Math.min(selected, Math.max(0, rows.length - 1));

  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-row="${at}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [at]);

  const run = (e: PaletteEntry | undefined) => {
    if (!e) return;
    onClose();
    e.run();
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
    } else if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    }
  };

  return (
    <div className="backdrop palette-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="palette" role="dialog" aria-label={translate("Search commands")}>
        <div className="palette-input">
          <Icon as="search" />
          <input
            ref={input}
            className="palette-field"
            placeholder={translate("Search commands…")}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKey}
            role="combobox"
            aria-expanded="true"
            aria-controls="palette-list"
          />
        </div>
        <div className="palette-list" id="palette-list" role="listbox" ref={list}>
          {rows.length === 0 ? (
            <div className="palette-empty muted">{translate("No command matches “{query}”.", { query: query.trim() })}</div>
          ) : (
            rows.map((e, i) => (
              <div key={e.id}>
                {i === 0 || rows[i - 1].group !== e.group ? <div className="palette-group">{translate(e.group)}</div> : null}
                <div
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
              </div>
            ))
          )}
        </div>
        <div className="palette-foot dim small">{translate("↑↓ navigate · ↵ run · esc close")}</div>
      </div>
    </div>
  );
}
