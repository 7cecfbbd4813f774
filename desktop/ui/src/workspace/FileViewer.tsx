import { useEffect, useState } from "react";
import { Badge, ErrorBanner, Icon } from "../components";
import { Glyph } from "./glyphs";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { translate } from "../i18n";
import { formatBytes } from "../lib/format";
import { fileLines, type FileEntry } from "./files";

export function FileViewer({
  projectId, path, entry, pinned, filesVersion, onTogglePin, onClose,
}: {
  projectId: string;
  path: string;
  entry?: FileEntry;
  pinned: boolean;
  filesVersion: number;
  onTogglePin: () => void;
  onClose: () => void;
}) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    setText(null);
    setError("");
    api.readProjectFile(projectId, path).then(
      (t: string) => live && setText(t ?? ""),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [projectId, path, filesVersion]);

  const lines = text === null ? [] : fileLines(text);
  return (
    <section className="file-viewer" aria-label={path}>
      <header className="file-head">
        <Glyph as="file-text" />
        <span className="mono file-path">{path}</span>
        {entry ? <Badge>{translate(entry.kind.label)}</Badge> : null}
        {entry ? <span className="dim small">{formatBytes(entry.size)}</span> : null}
        <span className="dim small">{translate("Read-only preview")}</span>
        <span className="spacer" />
        <button type="button" className="btn btn-ghost btn-sm" onClick={onTogglePin}>
          <Icon as={pinned ? "pin-off" : "pin"} size={13} />
          {pinned ? translate("Unpin from context") : translate("Pin for agent context")}
        </button>
        <button type="button" className="btn-icon" aria-label={translate("Close file")} title={translate("Close file")} onClick={onClose}>
          <Icon as="x" />
        </button>
      </header>
      <ErrorBanner message={error} />
      {text !== null ? (
        <div className="code-view" role="region" aria-label={translate("File content")}>
          <pre className="code-gutter mono" aria-hidden="true">{lines.map((_, i) => `${i + 1}\n`).join("")}</pre>
          <pre className="code-text mono">{lines.map((l) => `${l === "" ? " " : l}\n`).join("")}</pre>
        </div>
      ) : null}
    </section>
  );
}
