// The settings overlay. Its sections mount here as they are built; the
// interface language is chosen here.
import { Icon } from "../components";
import { setUiLanguage, storedUiLanguage, translate, type UiLanguagePreference } from "../i18n";

export default function SettingsDialog({ onClose }: { onClose: () => void }) {
  const title = translate("Settings");
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dialog settings-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <div className="dialog-head">
          <h2>{title}</h2>
          <button type="button" className="btn-icon" aria-label={translate("Close")} title={translate("Close")} onClick={onClose}>
            <Icon as="x" />
          </button>
        </div>
        <label className="field">
          <span className="field-label">{translate("Language")}</span>
          <select
            className="input"
            value={storedUiLanguage()}
            onChange={(e) => setUiLanguage(e.target.value as UiLanguagePreference)}
          >
            <option value="auto">{translate("Automatic (system language)")}</option>
            <option value="en">English</option>
            <option value="fr">Français</option>
          </select>
        </label>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {translate("Close")}
          </button>
        </div>
      </div>
    </div>
  );
}
