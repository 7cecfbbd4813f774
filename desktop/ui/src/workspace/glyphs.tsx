// The workspace's few drawings beyond the shared icon set (files, folders,
// the side-panel toggle and "More"), drawn like the shared icons.
import { Ellipsis, FileText, Folder, FolderOpen, PanelLeft } from "lucide-react";
import { Icon, type IconName } from "../components";

const extra = { ellipsis: Ellipsis, "file-text": FileText, folder: Folder, "folder-open": FolderOpen, "panel-left": PanelLeft } as const;
export type GlyphName = IconName | keyof typeof extra;

export function Glyph({ as, size = 15 }: { as: GlyphName; size?: number }) {
  if (as in extra) {
    const Drawn = extra[as as keyof typeof extra];
    return <Drawn size={size} strokeWidth={1.75} aria-hidden="true" focusable="false" />;
  }
  return <Icon as={as as IconName} size={size} />;
}
