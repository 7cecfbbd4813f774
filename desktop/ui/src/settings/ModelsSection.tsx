import { useEffect, useState } from "react";
import { Badge, ToggleRow } from "../components";
import { api } from "../lib/api";
import { translate } from "../i18n";
import { ipcInvoke } from "../ipc";
import { OptionCards } from "../components/cards";
import { formatBytes } from "../lib/format";
import { AdvancedOptions, Card, SelectRow } from "./controls";
import { allUnderscores, executableName } from "./format";
import type { SectionProps, Settings } from "./section";

/** The shell's open-file dialog for one Blender executable; null when cancelled. */
async function pickBlender(): Promise<string | null> {
  try {
    const chosen = await ipcInvoke("plugin:dialog|open", {
      options: { directory: false, multiple: false, filters: [{ name: "Blender", extensions: ["exe", "app", ""] }] },
    });
    return typeof chosen === "string" && chosen ? chosen : null;
  } catch {
    const typed = window.prompt(translate("Path to the Blender program"), "");
    return typed && typed.trim() ? typed.trim() : null;
  }
}

/** "blender (4.2)" style names of the discovered installations. */
export function discoveredList(found: any[]): string {
  return found
    .map((d) => `${executableName(String(d.executable ?? d.path ?? ""))} (${d.version ?? "?"}${d.supported === false ? translate(", unsupported") : ""})`)
    .join(", ");
}

function BlenderCard({ settings, save }: { settings: Settings; save: SectionProps["save"] }) {
  const [status, setStatus] = useState<any>(null);
  const [notice, setNotice] = useState<any>(null);
  useEffect(() => {
    api.getBlenderStatus().then(setStatus, () => setStatus(null));
    api.blenderThirdPartyNotice().then(setNotice, () => setNotice(null));
  }, [settings]);
  const b = settings.blender ?? {};
  const set = (patch: Settings) => save((s) => ({ ...s, blender: { ...s.blender, ...patch } }));
  const tone = status?.state === "ready" || status?.state === "running" ? "success" : status?.state === "not_installed" ? "warning" : "neutral";
  return (
    <Card title={translate("Quorvane 3D Engine (Blender)")}>
      <p className="muted small">
        {translate("Quorvane runs Blender as a managed local 3D engine, headless — you never install, configure or open Blender yourself. It generates Roblox-ready assets from a text prompt, versions them and exports GLB. The AI only proposes validated structured operations; it never runs arbitrary Blender code.")}
      </p>
      {status ? (
        <div className="row gap-sm small wrap">
          <span>{translate("Runtime:")}</span>
          <Badge tone={tone}>{allUnderscores(String(status.state ?? ""))}</Badge>
          {status.version ? <span>Blender {status.version}</span> : null}
          {status.executable ? <span className="mono dim">· {status.executable}</span> : null}
          {status.storageMb > 0 ? <span className="dim">{` · ${status.storageMb} MB`}</span> : null}
          {status.message ? <span className="warn-text">{status.message}</span> : null}
        </div>
      ) : null}
      <div className="field-label">{translate("3D Engine")}</div>
      <OptionCards
        label={translate("3D engine mode")}
        value={b.mode ?? "managed"}
        onChange={(mode) => set({ mode })}
        options={[
          { value: "managed", label: translate("Managed Blender"), description: translate("Quorvane installs and runs it — you never open Blender") },
          { value: "existing", label: translate("Existing installation"), description: translate("Advanced: point Quorvane at your own Blender") },
        ]}
      />
      <div className="field-label">{translate("Preview quality")}</div>
      <OptionCards
        label={translate("Preview quality")}
        columns={3}
        value={b.previewQuality ?? "standard"}
        onChange={(previewQuality) => set({ previewQuality })}
        options={[
          { value: "fast", label: translate("Fast"), description: translate("384 px · iterating") },
          { value: "standard", label: translate("Standard"), description: translate("640 px · default") },
          { value: "high", label: translate("High"), description: translate("1024 px · on demand") },
        ]}
      />
      <SelectRow
        label={translate("Keep warm (minutes)")}
        value={Number(b.keepWarmMinutes ?? 4)}
        options={[1, 2, 4, 8, 15].map((n) => [n, String(n)] as [number, string])}
        onChange={(keepWarmMinutes) => set({ keepWarmMinutes })}
      />
      {b.mode === "existing" ? (
        <div className="row gap-sm">
          <input
            className="input mono"
            aria-label={translate("Path to blender.exe")}
            placeholder={translate("Path to blender.exe")}
            value={b.existingPath ?? ""}
            onChange={(e) => set({ existingPath: e.target.value })}
          />
          <button
            type="button"
            className="btn"
            onClick={async () => {
              const path = await pickBlender();
              if (path) set({ mode: "existing", existingPath: path });
            }}
          >
            {translate("Choose…")}
          </button>
        </div>
      ) : null}
      {status?.discovered?.length > 0 ? <p className="dim small">{translate("Discovered: {list}", { list: discoveredList(status.discovered) })}</p> : null}
      <ToggleRow label={translate("Auto-optimize for target")} description={translate("Decimate generated assets toward the Roblox target's triangle budget before export.")} checked={!!b.autoOptimizeForTarget} onChange={(autoOptimizeForTarget) => set({ autoOptimizeForTarget })} />
      <ToggleRow label={translate("3D Visual Critic")} description={translate("Qualitative critique of render previews (silhouette, proportions, style match, Roblox appropriateness).")} checked={!!b.visualCritic} onChange={(visualCritic) => set({ visualCritic })} />
      <ToggleRow label={translate("Show advanced Blender logs")} description={translate("Raw Blender output in the 3D job console. Off by default.")} checked={!!b.showAdvancedLogs} onChange={(showAdvancedLogs) => set({ showAdvancedLogs })} />
      {notice ? (
        <p className="dim small">
          <strong>{translate("Third-party software:")}</strong> {notice.name}
          {notice.version ? ` ${notice.version}` : ""} — {notice.license}. {notice.note}{" "}
          {notice.licenseUrl ? <a href={notice.licenseUrl} target="_blank" rel="noreferrer">{translate("Licence")}</a> : null}
        </p>
      ) : null}
    </Card>
  );
}

function AssetBankCard({ settings, save }: { settings: Settings; save: SectionProps["save"] }) {
  const [storage, setStorage] = useState<any>(null);
  useEffect(() => {
    api.assetBankStorage().then(setStorage, () => setStorage(null));
  }, [settings]);
  const bank = settings.bank ?? {};
  const set = (patch: Settings) => save((s) => ({ ...s, bank: { ...s.bank, ...patch } }));
  const n = (v: unknown) => Number(v ?? 0);
  return (
    <Card title={translate("Asset Bank")}>
      <p className="muted small">
        {translate("Your local library of reusable assets: models, UI components, materials and imports. It lives on this computer only — nothing is uploaded, nothing is shared with anyone, and no asset is ever sent to an AI provider. Assets you import are treated as data: Quorvane never runs a script, plugin or macro that comes with them.")}
      </p>
      {storage ? (
        <p className="small">
          {[
            translate(n(storage.assetCount) === 1 ? "{n} asset" : "{n} assets", { n: n(storage.assetCount) }),
            translate(n(storage.versionCount) === 1 ? "{n} version" : "{n} versions", { n: n(storage.versionCount) }),
            translate("{n} archived", { n: n(storage.archivedCount) }),
            translate("{size} of previews on disk", { size: formatBytes(n(storage.previewBytes) + n(storage.thumbnailBytes)) }),
          ].join(" · ")}
        </p>
      ) : null}
      <ToggleRow
        label={translate("Save approved 3D assets automatically")}
        description={translate("When you approve an asset in the 3D Studio, file it in the Asset Bank without asking. Re-approving updates the same entry instead of creating a second one. Off by default — the library is yours to fill.")}
        checked={!!bank.autoSaveGenerated}
        onChange={(autoSaveGenerated) => set({ autoSaveGenerated })}
      />
      <ToggleRow
        label={translate("Show archived assets by default")}
        description={translate("Archived assets stay in the library and keep working where they are already used; this only decides whether they are visible when you open the Asset Bank.")}
        checked={!!bank.showArchived}
        onChange={(showArchived) => set({ showArchived })}
      />
    </Card>
  );
}

export function ModelsSection({ settings, save }: SectionProps) {
  if (!settings) return null;
  return (
    <>
      <Card title={translate("3D models made by the AIs")}>
        <ToggleRow
          label={translate("Add models without the preview")}
          description={translate("A 3D model an AI makes goes straight into your game, without asking you to accept it first. Off: you see each model in 3D and choose.")}
          checked={!!settings.autoAcceptModels}
          onChange={(autoAcceptModels) => save((s) => ({ ...s, autoAcceptModels }))}
        />
      </Card>
      <AdvancedOptions>
        <BlenderCard settings={settings} save={save} />
        <AssetBankCard settings={settings} save={save} />
      </AdvancedOptions>
    </>
  );
}
