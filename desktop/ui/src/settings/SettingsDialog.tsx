// The settings dialog: its navigation, the data every section shares, and the
// one way a control stores a change.
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { Badge, Dialog, ErrorBanner, Icon, type IconName } from "../components";
import { api } from "../lib/api";
import { errorText, serial } from "../lib/command";
import { focusView } from "../lib/focusView";
import { translate } from "../i18n";
import type { Project } from "../lib/records";
import { AboutSection } from "./AboutSection";
import { AiSection } from "./AiSection";
import { GeneralSection } from "./GeneralSection";
import { ModelsSection } from "./ModelsSection";
import { PrivacySection } from "./PrivacySection";
import { ProfileSection } from "./ProfileSection";
import { StudioSection } from "./StudioSection";
import { useSettingsShownMark } from "./shown";
import "./settings.css";

export type { SectionId } from "./place";
import type { SectionId, SettingsPlace } from "./place";
export interface SectionDef {
  id: SectionId;
  label: string;
  hint: string;
  icon: IconName;
}

const BRAND = "Quorvane";
export const NAVIGATION: { group: string; translated: boolean; sections: SectionDef[] }[] = [
  { group: "Account", translated: true, sections: [
    { id: "profile", label: "Profile", hint: "Your account, your linked Discord and your time in Quorvane.", icon: "user-round" },
  ] },
  { group: "Artificial intelligence", translated: true, sections: [
    { id: "ai", label: "AI", hint: "Connect the AIs, choose how they work and what they remember.", icon: "sparkles" },
  ] },
  { group: "Creation", translated: true, sections: [
    { id: "studio", label: "Roblox Studio", hint: "The link between Quorvane and Roblox Studio, and the checks on your game.", icon: "gamepad-2" },
    { id: "models", label: "3D models", hint: "The 3D models the AIs make, and where they are kept.", icon: "box" },
  ] },
  { group: BRAND, translated: false, sections: [
    { id: "general", label: "General", hint: "Display, language, voice and performance.", icon: "sliders-horizontal" },
    { id: "privacy", label: "Privacy and data", hint: "What leaves this computer, what is kept, and how to delete it.", icon: "shield-check" },
    { id: "about", label: "About", hint: "Version, third-party software and diagnostics.", icon: "info" },
  ] },
];

export type { SaveSettings, SectionProps, Settings } from "./section";
import type { OnClose, SaveSettings, SectionProps, Settings } from "./section";

const SAVED_MS = 1500;

/**
 * The dialog's settings and its save: each change goes through the command
 * layer's queue and is applied to the record the backend answered last, so
 * changes made in quick succession all land and the last one made is stored
 * last. The shown record is the stored one with the changes still queued.
 */
export function useSettingsStore(onError: (message: string | null) => void, onSaved: () => void) {
  const [shown, setShown] = useState<Settings | null>(null);
  const stored = useRef<Settings | null>(null);
  const pending = useRef<((s: Settings) => Settings)[]>([]);

  const show = () => {
    const base = stored.current;
    setShown(base ? pending.current.reduce((s, f) => f(s), base) : null);
  };
  const load = useCallback((s: Settings) => {
    stored.current = s;
    show();
  }, []);

  const save = useCallback<SaveSettings>((change) => {
    if (!stored.current) return Promise.resolve(false);
    pending.current.push(change);
    show();
    onError(null);
    return serial(async () => {
      try {
        const next = change(stored.current!);
        const answer = await api.updateSettings(next);
        stored.current = answer ?? next;
        onSaved();
        return true;
      } catch (e) {
        onError(errorText(e));
        return false;
      } finally {
        pending.current.splice(pending.current.indexOf(change), 1);
        show();
      }
    });
  }, [onError, onSaved]);

  return { settings: shown, load, save };
}

export default function SettingsDialog({
  onClose, project = null, reopen = null,
}: {
  onClose: () => void;
  project?: Project | null;
  /** Where the dialog was when the page reloaded; it opens there again. */
  reopen?: SettingsPlace | null;
}) {
  const [section, setSection] = useState<SectionId>(reopen?.section ?? "ai");
  // The control the dialog reopened on, until the user moves to another section.
  const [focus, setFocus] = useState(reopen?.control ?? null);
  const [providers, setProviders] = useState<any[]>([]);
  const [appInfo, setAppInfo] = useState<any>(null);
  const [about, setAbout] = useState<any>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onSaved = useCallback(() => {
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
  }, []);
  const { settings, load, save } = useSettingsStore(setBanner, onSaved);
  useSettingsShownMark();
  // A section chosen in the navigation is reached at its heading, which says it with its hint.
  const main = useRef<HTMLDivElement>(null);
  const chosen = useRef(false);
  const hint = useId();
  useEffect(() => {
    if (!chosen.current) return;
    chosen.current = false;
    focusView(main.current);
  }, [section]);

  const reloadProviders = useCallback(() => {
    api.listProviders().then(setProviders, (e: unknown) => setBanner(errorText(e)));
  }, []);

  useEffect(() => {
    reloadProviders();
    api.getSettings().then(load, (e: unknown) => setBanner(errorText(e)));
    api.appInfo().then(setAppInfo, () => {});
    api.aboutQuorvane().then(setAbout, () => {});
    return () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, [reloadProviders, load, onClose]);

  // Escape, Close and the backdrop close alike: first each card that holds
  // a change unsaved keeps it, or asks, and a refusal keeps the dialog open.
  const sayers = useRef(new Set<OnClose>());
  const onDialogClose = useCallback((say: OnClose) => {
    sayers.current.add(say);
    return () => void sayers.current.delete(say);
  }, []);
  const closingNow = useRef(false);
  const close = useCallback(() => {
    if (closingNow.current) return;
    const answers = [...sayers.current].map((say) => say());
    if (answers.every((a) => a === true)) return onClose();
    if (answers.includes(false)) return;
    closingNow.current = true;
    void Promise.all(answers).then((all) => all.every(Boolean) && onClose()).finally(() => {
      closingNow.current = false;
    });
  }, [onClose]);

  const def = NAVIGATION.flatMap((g) => g.sections).find((s) => s.id === section)!;
  const props: SectionProps = { settings, save, providers, reloadProviders, setBanner, appInfo, about, project, focus, onDialogClose };
  const bodies: Record<SectionId, ReactNode> = {
    profile: <ProfileSection />,
    ai: <AiSection {...props} />,
    studio: <StudioSection {...props} />,
    models: <ModelsSection {...props} />,
    general: <GeneralSection {...props} />,
    privacy: <PrivacySection {...props} />,
    about: <AboutSection {...props} />,
  };
  const title = translate("Settings");

  return (
    <Dialog className="settings-dialog" label={title} onEscape={close} onBackdrop={close}>
      <nav className="settings-nav" aria-label={title}>
        <div className="settings-nav-title">{title}</div>
        {NAVIGATION.map((g) => (
          <div key={g.group} role="group" aria-label={g.translated ? translate(g.group) : g.group} className="settings-group">
            <div className="settings-group-label">{g.translated ? translate(g.group) : g.group}</div>
            {g.sections.map((s) => (
              <button
                key={s.id}
                type="button"
                className={`settings-nav-item${s.id === section ? " active" : ""}`}
                aria-current={s.id === section ? "page" : undefined}
                onClick={() => {
                  setFocus(null);
                  // The section shown already is reached at its heading too, every time it is chosen.
                  if (s.id === section) focusView(main.current);
                  else {
                    chosen.current = true;
                    setSection(s.id);
                  }
                }}
              >
                <Icon as={s.icon} size={15} />
                <span>{translate(s.label)}</span>
              </button>
            ))}
          </div>
        ))}
      </nav>
      <div className="settings-main" ref={main}>
        <header className="settings-head">
          <div>
            <h2 aria-describedby={hint}>{section === "about" ? translate("About Quorvane") : translate(def.label)}</h2>
            <p className="muted small" id={hint}>{translate(def.hint)}</p>
          </div>
          <div className="row gap-sm">
            {saved ? <Badge tone="success">{translate("Saved")}</Badge> : null}
            <button type="button" className="btn" onClick={close}>{translate("Close")}</button>
          </div>
        </header>
        <ErrorBanner message={banner} onDismiss={() => setBanner(null)} />
        <div className="settings-body">{bodies[section]}</div>
      </div>
    </Dialog>
  );
}
