import { useEffect, useId, useRef, useState } from "react";
import { FailureText, ToggleRow } from "../components";
import { Channel, errorText, invoke } from "../lib/command";
import { confirmEndingWindows } from "../lib/liveWindows";
import { setUiLanguage, storedUiLanguage, translate, type UiLanguagePreference } from "../i18n";
import { readAppearance, saveAppearance, SCALE_STEPS, THEMES, type Appearance } from "../prefs/appearance";
import { listMicrophones, readMicrophone, watchDevices, writeMicrophone, type Microphone } from "../prefs/microphone";
import { Card, SelectRow } from "./controls";
import { formatDownloadSize } from "./format";
import { keepSettingsPlace } from "./place";
import type { SectionProps, Settings } from "./section";

function DisplayCard() {
  const [a, setA] = useState<Appearance>(readAppearance);
  // Each group is one set of the browser's own radios: one Tab stop, arrows choose.
  const group = useId();
  useEffect(() => {
    const follow = () => setA(readAppearance());
    window.addEventListener("quorvane:appearance", follow);
    return () => window.removeEventListener("quorvane:appearance", follow);
  }, []);
  return (
    <Card title={translate("Display")}>
      <div className="field-label">{translate("Text size")}</div>
      <div className="scale-steps" role="radiogroup" aria-label={translate("Text size")}>
        {SCALE_STEPS.map((s) => (
          <label key={s} className={`scale-step${a.scale === s ? " selected" : ""}`} style={{ fontSize: Math.round(11 * s) }}>
            <input
              type="radio" className="choice-input" name={`${group}-scale`} checked={a.scale === s}
              onChange={() => saveAppearance({ scale: s, theme: a.theme })}
            />
            {`${Math.round(s * 100)} %`}
          </label>
        ))}
      </div>
      <p className="dim small">{translate("Everything grows together: text, buttons and icons. Shortcuts: Ctrl + to enlarge, Ctrl - to reduce, Ctrl 0 to reset.")}</p>
      <div className="field-label">{translate("Colour theme")}</div>
      <div className="theme-grid" role="radiogroup" aria-label={translate("Colour theme")}>
        {THEMES.map((t) => (
          <label key={t.id} className={`theme-choice${a.theme === t.id ? " selected" : ""}`}>
            <input
              type="radio" className="choice-input" name={`${group}-theme`} checked={a.theme === t.id}
              onChange={() => saveAppearance({ scale: a.scale, theme: t.id })}
            />
            <span className="swatch" style={{ background: `linear-gradient(135deg, ${t.swatch[0]} 50%, ${t.swatch[1]} 50%)` }} />
            <span>{translate(t.name)}</span>
          </label>
        ))}
      </div>
      <p className="dim small">{translate("High contrast is the easiest to read for low vision.")}</p>
    </Card>
  );
}

interface VoiceStatus {
  engine?: boolean;
  fast?: boolean;
  accurate?: boolean;
  gpu?: boolean;
  gpuAvailable?: boolean;
  recommended?: "fast" | "accurate";
  fastBytes?: number;
  accurateBytes?: number;
  recommendedBytes?: number;
  // Why this build cannot install each model, absent where it can.
  fastNotInstallableReason?: string;
  accurateNotInstallableReason?: string;
}

/** The model the engine uses for a stored choice: the recommended one for auto. */
export function effectiveVoiceModel(choice: string, status: VoiceStatus | null): "fast" | "accurate" {
  if (choice === "fast" || choice === "accurate") return choice;
  return status?.recommended ?? "fast";
}

export function voiceReady(choice: string, status: VoiceStatus | null): boolean {
  if (!status?.engine) return false;
  const model = effectiveVoiceModel(choice, status);
  if (!status[model]) return false;
  return !(model === "accurate" && status.gpuAvailable && !status.gpu);
}

function VoiceCard({ settings, save }: { settings: Settings; save: SectionProps["save"] }) {
  const [status, setStatus] = useState<VoiceStatus | null>(null);
  const [mics, setMics] = useState<Microphone[]>([]);
  const [mic, setMic] = useState(readMicrophone);
  const [progress, setProgress] = useState<number | null>(null);
  const [installError, setInstallError] = useState("");
  const readStatus = () => invoke<VoiceStatus>("voice_engine_status").then(setStatus, () => setStatus(null));
  useEffect(() => {
    readStatus();
    const list = () => listMicrophones().then(setMics, () => setMics([]));
    list();
    const stop = watchDevices(list);
    const follow = () => setMic(readMicrophone());
    window.addEventListener("quorvane:microphone", follow);
    return () => {
      stop();
      window.removeEventListener("quorvane:microphone", follow);
    };
  }, []);
  const v = settings.voice ?? {};
  const set = (patch: Settings) => save((s) => ({ ...s, voice: { ...s.voice, ...patch } }));
  const choice = v.localModel === "fast" || v.localModel === "accurate" ? v.localModel : "auto";
  const model = effectiveVoiceModel(choice, status);
  const ready = voiceReady(choice, status);
  // The card installs the model itself, so it is that model's refusal that counts.
  const refusal = (model === "fast" ? status?.fastNotInstallableReason : status?.accurateNotInstallableReason) ?? null;
  const size = (n?: number) => (n ? ` · ${formatDownloadSize(n)}` : "");
  const install = async () => {
    setInstallError("");
    setProgress(0);
    try {
      const onProgress = new Channel<[number, number]>(([received, total]) => setProgress(Math.round((received / Math.max(total, 1)) * 100)));
      await invoke("install_voice_engine", { model, onProgress });
      await readStatus();
    } catch (e) {
      setInstallError(errorText(e));
    } finally {
      setProgress(null);
    }
  };
  return (
    <Card title={translate("Voice dictation")}>
      <p className="muted small">{translate("Click the microphone, speak, click it again: your words are written in the box.")}</p>
      <ToggleRow label={translate("Voice input")} description={translate("Show microphone buttons in the Agent, AI Team and UI Design composers.")} checked={v.enabled !== false} onChange={(enabled) => set({ enabled })} />
      <div className="set-grid">
        <SelectRow
          label={translate("Microphone")}
          value={mics.some((m) => m.id === mic) ? mic : ""}
          options={[["", translate("Computer's default microphone")], ...mics.map((m) => [m.id, m.label] as [string, string])]}
          onChange={(id) => {
            writeMicrophone(id);
            setMic(id);
          }}
          hint={translate("Right-click the microphone button to change it at any time.")}
        />
        <SelectRow
          label={translate("Language")}
          value={v.language ?? "auto"}
          options={[["auto", translate("Auto (detected; no translation)")], ["french", translate("French")], ["english", translate("English")]]}
          onChange={(language) => set({ language })}
        />
      </div>
      <SelectRow
        label={translate("Speech recognition on this computer")}
        value={choice}
        onChange={(localModel) => set({ localModel })}
        options={[
          ["auto", `${translate("Automatic: the most accurate this PC runs quickly")}${size(status?.recommendedBytes)}`],
          ["fast", `${translate("Fast: light, a little less exact")}${size(status?.fastBytes)}`],
          ["accurate", `${status?.gpuAvailable
            ? translate("Accurate: the most exact, about a second per sentence on your graphics card")
            : translate("Accurate: the most exact, but 5 seconds or more per sentence without a dedicated graphics card")}${size(status?.accurateBytes)}`],
        ]}
      />
      {ready ? (
        <p className="ok small">
          {`✓ ${translate("Installed: free, offline, your voice never leaves your PC.")}`}
          {status?.gpu && model === "accurate" ? ` ${translate("Your graphics card does the work.")}` : ""}
        </p>
      ) : refusal !== null ? (
        <p className="small muted">{translate(refusal)}</p>
      ) : (
        <div className="row gap-sm">
          <span className="small muted">{translate("Not installed yet.")}</span>
          <button type="button" className="btn btn-primary btn-sm" disabled={progress !== null} onClick={install}>
            {progress !== null ? translate("Installing… {percent} %", { percent: progress }) : translate("Install")}
          </button>
        </div>
      )}
      <FailureText text={installError} />
      <ToggleRow
        label={translate("Write it as typed")}
        description={`${translate("Hesitations (euh, um) are removed, a spoken correction replaces what it corrects (")}"at 2, no, at 3" → "at 3"${translate("), and names almost heard are spelled right.")}`}
        checked={v.cleanup !== false}
        onChange={(cleanup) => set({ cleanup })}
      />
      <WordsField words={v.personalWords ?? []} onSave={(personalWords) => set({ personalWords })} />
      <ToggleRow label={translate("Project vocabulary")} description={translate("Spoken script and system names are written the way your project spells them (“combat service” → CombatService).")} checked={v.projectVocabulary !== false} onChange={(projectVocabulary) => set({ projectVocabulary })} />
      <ToggleRow label={translate("Keep audio recordings")} description={translate("Off: recordings are deleted right after transcription. On: kept under the app data folder (voice/recordings).")} checked={!!v.keepAudio} onChange={(keepAudio) => set({ keepAudio })} />
    </Card>
  );
}

function WordsField({ words, onSave }: { words: string[]; onSave: (w: string[]) => void }) {
  const [text, setText] = useState(words.join("\n"));
  useEffect(() => setText(words.join("\n")), [words.join("\n")]);
  return (
    <label className="field set-field">
      <span className="field-label">{translate("My words")}</span>
      <textarea
        className="input"
        rows={3}
        placeholder={translate("One per line: your game's name, characters, jargon…")}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => onSave(text.split("\n").map((l) => l.trim()).filter(Boolean))}
      />
    </label>
  );
}

const RAM_STEPS = [1024, 2048, 3072, 4096, 6144, 8192];

function PerformanceCard({ settings, save }: { settings: Settings; save: SectionProps["save"] }) {
  const team = settings.team ?? {};
  const perf = settings.performance ?? {};
  const setTeam = (patch: Settings) => save((s) => ({ ...s, team: { ...s.team, ...patch } }));
  const setPerf = (patch: Settings) => save((s) => ({ ...s, performance: { ...s.performance, ...patch } }));
  return (
    <Card title={translate("Performance")}>
      <p className="muted small">
        {translate("Quorvane's ResourceManager schedules AI agents, Studio operations and future local workers from the machine budget (cores, free RAM, current load, Roblox Studio). It keeps headroom for the OS, the Quorvane UI and Studio, and reduces local concurrency under pressure. Remote AI requests are tracked apart from local CPU work. Nothing here is sent anywhere.")}
      </p>
      <div className="set-grid">
        <SelectRow
          label={translate("Performance mode")}
          value={team.performanceMode ?? "balanced"}
          options={[
            ["eco", translate("ECO — lowest local usage, 1 heavy worker, conservative agents")],
            ["balanced", translate("BALANCED — adaptive, keeps the system responsive (default)")],
            ["performance", translate("PERFORMANCE — more concurrency, still within safety limits")],
          ]}
          onChange={(performanceMode) => setTeam({ performanceMode })}
        />
        <SelectRow
          label={translate("Agent concurrency")}
          value={team.maxConcurrent == null ? "" : String(team.maxConcurrent)}
          options={[["", translate("Auto (cores, RAM, load, Studio)")], ...[1, 2, 3, 4, 5, 6].map((n) => [String(n), String(n)] as [string, string])]}
          onChange={(v) => setTeam({ maxConcurrent: v === "" ? null : Number(v) })}
        />
        <SelectRow
          label={translate("Reserve RAM for the system")}
          value={perf.reserveRamMb == null ? "" : String(perf.reserveRamMb)}
          options={[["", translate("Auto (15% of RAM, 1.5–6 GB)")], ...RAM_STEPS.map((n) => [String(n), translate("{n} GB", { n: n / 1024 })] as [string, string])]}
          onChange={(v) => setPerf({ reserveRamMb: v === "" ? null : Number(v) })}
        />
      </div>
      <ToggleRow label={translate("Allow heavy background work")} description={translate("Future Blender renders, local models and other heavy background jobs may run when resources allow. Off: they wait in the queue.")} checked={perf.allowHeavyBackground !== false} onChange={(allowHeavyBackground) => setPerf({ allowHeavyBackground })} />
      <ToggleRow label={translate("Pause heavy work when Studio is busy")} description={translate("New heavy local jobs wait while a Roblox Studio write is in flight.")} checked={perf.pauseHeavyWhenStudioBusy !== false} onChange={(pauseHeavyWhenStudioBusy) => setPerf({ pauseHeavyWhenStudioBusy })} />
      <p className="dim small">{translate("Open the performance indicator in the workspace header to see pressure, active and queued jobs, agent workers and provider requests.")}</p>
    </Card>
  );
}

export function GeneralSection({ settings, save, focus }: SectionProps) {
  // The control the dialog was reopened on takes the focus once, as it first shows.
  const focused = useRef(false);
  if (!settings) return null;
  return (
    <>
      <DisplayCard />
      <Card title={translate("Language")}>
        <SelectRow
          label={translate("Language")}
          value={storedUiLanguage()}
          options={[["auto", translate("Automatic (system language)")], ["en", "English"], ["fr", "Français"]]}
          actsWhenChosen
          selectRef={(el) => {
            if (el && focus === "language" && !focused.current) {
              focused.current = true;
              el.focus();
            }
          }}
          onChange={async (v) => {
            // The new language needs a reload, which would end the AI windows.
            if (!(await confirmEndingWindows(translate("Switch the language")))) return;
            keepSettingsPlace({ section: "general", control: "language" });
            setUiLanguage(v as UiLanguagePreference);
          }}
        />
      </Card>
      <Card title={translate("Community")}>
        <ToggleRow
          label={translate("Share the models I create with the community")}
          description={translate("Each 3D model you accept is shared with every Quorvane player, signed with your name, so they can like it and use it in their games. Already shared models stay shared: remove them from Asset Bank → Community.")}
          checked={settings.shareAssetsWithCommunity === true}
          onChange={(shareAssetsWithCommunity) => save((s) => ({ ...s, shareAssetsWithCommunity }))}
        />
      </Card>
      <VoiceCard settings={settings} save={save} />
      <PerformanceCard settings={settings} save={save} />
    </>
  );
}
