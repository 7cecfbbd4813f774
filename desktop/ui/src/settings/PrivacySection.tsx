import { useState } from "react";
import { ErrorBanner, Icon, ToggleRow } from "../components";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import { translate } from "../i18n";
import { confirmDialog } from "../ipc/plugins";
import { Card, NumberField } from "./controls";
import type { SectionProps } from "./section";

const PROMISES = [
  "Local-first: projects, history and snapshots stay on this computer.",
  "Your code and prompts are never used by Quorvane for training.",
  "Secrets such as .env, *.pem and *.key files are never read by agents.",
  "Add a .zelvadorignore file to hide more files from agents.",
];
export const PRIVACY_TABLED = PROMISES;

export function PrivacySection({ settings, save, appInfo }: SectionProps) {
  const [wipeError, setWipeError] = useState("");
  if (!settings) return null;
  const wipe = async () => {
    const ok = await confirmDialog(
      translate("Delete everything Quorvane keeps on this computer: projects list, history, settings, backups, 3D models, logs and saved keys? Your project folders and their files are not touched. Quorvane closes, and starts afresh next time."),
      { title: translate("Delete all my data"), kind: "warning", okLabel: translate("Delete everything"), cancelLabel: translate("Cancel") },
    );
    if (!ok) return;
    setWipeError("");
    try {
      await api.wipeAllData();
    } catch (e) {
      setWipeError(errorText(e));
    }
  };
  return (
    <>
      <Card title={translate("Privacy by design")}>
        <ul className="check-list">
          {PROMISES.map((p) => (
            <li key={p}>
              <Icon as="check" size={13} />
              <span>{translate(p)}</span>
            </li>
          ))}
        </ul>
      </Card>
      <Card title={translate("What is sent to the AI provider")}>
        <p className="muted small">
          {translate("Only for the prompts you send: your prompt, the agent's instructions, and a small set of relevant files chosen within the limits below. Every task shows exactly which files were shared.")}
        </p>
        <div className="set-grid">
          <NumberField
            label={translate("Context size limit (KB)")}
            value={Number(settings.contextBudgetKb ?? 0)}
            min={8}
            max={2000}
            onSave={(contextBudgetKb) => save((s) => ({ ...s, contextBudgetKb }))}
          />
          <NumberField
            label={translate("Maximum files per prompt")}
            value={Number(settings.maxContextFiles ?? 0)}
            min={1}
            max={100}
            onSave={(maxContextFiles) => save((s) => ({ ...s, maxContextFiles }))}
          />
        </div>
        <ToggleRow
          label={translate("Share the project file list")}
          description={translate("Sends file paths only (no contents) so the agent understands the project layout.")}
          checked={!!settings.shareFileTree}
          onChange={(shareFileTree) => save((s) => ({ ...s, shareFileTree }))}
        />
      </Card>
      <Card title={translate("Local history")}>
        <ToggleRow
          label={translate("Keep prompt and plan text in history")}
          description={translate("When off, Quorvane keeps only task metadata. ChangeSets are always kept so changes can be undone.")}
          checked={!!settings.storePromptHistory}
          onChange={(storePromptHistory) => save((s) => ({ ...s, storePromptHistory }))}
        />
        <p className="dim small">{translate("You can clear a project's history from its History tab.")}</p>
      </Card>
      <Card title={translate("Your data")}>
        <p className="muted small">
          {translate("Quorvane keeps everything on this computer: its database (projects list, history, settings), backups, 3D models made by the AIs and logs, in the folder below. Your keys and your Quorvane sign-in are in the system's Secret Service (GNOME Keyring, KWallet). Your projects are never sent to Quorvane.")}
        </p>
        <p className="mono small data-dir">{appInfo?.dataDir || "—"}</p>
        <ErrorBanner message={wipeError} onDismiss={() => setWipeError("")} />
        <div>
          <button type="button" className="btn btn-danger" onClick={wipe}>
            {translate("Delete all my data")}
          </button>
        </div>
      </Card>
    </>
  );
}
