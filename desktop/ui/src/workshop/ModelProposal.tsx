// The model an agent presented, for the user to answer: the 3D view with the
// report's facts and colour variants, then "Add to my game", a change
// request with words and pasted pictures, or "Decline".
import { lazy, Suspense, useEffect, useId, useMemo, useRef, useState } from "react";
import { Dialog } from "../components";
import { translate, translateCount } from "../i18n";
import { decimal } from "../lib/format";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import type { AppSettings, ModelJob } from "../lib/records";
import { isRgb, type ColourTable, type Rgb } from "../threed/recolor";
import { ChangeRequest, ProposalActions, useDecision } from "./ChangeRequest";
import { usePastedPictures } from "./pastedPictures";
import { useProposalQueue } from "./proposalQueue";
import "./workshop.css";

const ModelViewer = lazy(() => import("../threed/ModelViewer"));

export type Notify = (title: string, text: string, kind: "success" | "info" | "error") => void;

interface Variant {
  name: string;
  colors: ColourTable;
}

interface Report {
  triangles?: number;
  sizeStuds?: number[];
  robloxParts?: number;
  palette: ColourTable;
  variants: Variant[];
  warnings: string[];
}

function table(v: unknown): ColourTable {
  const out: ColourTable = {};
  if (v && typeof v === "object" && !Array.isArray(v))
    for (const [k, c] of Object.entries(v as Record<string, unknown>)) if (isRgb(c)) out[k] = c.slice(0, 3) as Rgb;
  return out;
}

/** The parts of a job's report the dialog reads; anything mistyped is left out. */
export function readReport(report: unknown): Report {
  const r = (report && typeof report === "object" ? report : {}) as Record<string, unknown>;
  const variants = Array.isArray(r.variants)
    ? r.variants.flatMap((v) =>
        v && typeof v === "object" && typeof (v as Variant).name === "string"
          ? [{ name: (v as Variant).name, colors: table((v as Variant).colors) }]
          : [],
      )
    : [];
  return {
    triangles: typeof r.triangles === "number" ? r.triangles : undefined,
    sizeStuds: Array.isArray(r.sizeStuds) ? r.sizeStuds.filter((n): n is number => typeof n === "number") : undefined,
    robloxParts: typeof r.robloxParts === "number" ? r.robloxParts : undefined,
    palette: table(r.palette),
    variants,
    warnings: Array.isArray(r.warnings) ? r.warnings.filter((w): w is string => typeof w === "string") : [],
  };
}

const swatch = (c: Rgb) => `rgb(${c.map((v) => Math.round(v * 255)).join(", ")})`;

export function ModelProposalDialog({ job, waiting, onAnswered, notify }: {
  job: ModelJob;
  waiting: number;
  onAnswered: (id: string) => void;
  notify: Notify;
}) {
  const [glb, setGlb] = useState<string | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [variant, setVariant] = useState("");
  const colourGroup = useId();
  const about = useId();
  const [changing, setChanging] = useState(false);
  const [text, setText] = useState("");
  const { pictures, onPaste, remove, clear } = usePastedPictures();
  const report = useMemo(() => readReport(job.report), [job.report]);

  useEffect(() => {
    let gone = false;
    setGlb(null);
    setPreview(null);
    setVariant("");
    api.readModelFile(job.id, "glb").then((b) => !gone && setGlb(b as string), () => {});
    api.readModelFile(job.id, "preview").then((b) => !gone && setPreview(`data:image/png;base64,${b as string}`), () => {});
    return () => {
      gone = true;
    };
  }, [job.id, job.createdAt]);

  const chosen = report.variants.find((v) => v.name === variant);
  const recolor = useMemo(() => (chosen ? { from: report.palette, to: chosen.colors } : null), [chosen, report.palette]);

  const { busy, error, decide } = useDecision(
    (decision) => api.decideModel(job.id, decision, decision === "accept" ? variant : decision === "change" ? text : "",
      decision === "change" ? pictures.map((p) => p.base64) : []),
    () => onAnswered(job.id), notify, job.name, translate("Model declined"));
  const back = () => {
    setChanging(false);
    setText("");
    clear();
  };
  const share = useShareQuestion(() => void decide("accept"));
  const facts = [
    translate("{count} triangles (max {max})", {
      count: (report.triangles ?? 0).toLocaleString(),
      max: "20 000",
    }),
    report.sizeStuds ? translate("{size} studs", { size: report.sizeStuds.map((n) => decimal(n, 1)).join(" × ") }) : null,
    report.robloxParts !== undefined ? translate("{count} parts", { count: report.robloxParts }) : null,
  ].filter(Boolean);
  const disabled = busy !== null;

  return (
    // It comes while the user may be typing elsewhere: the box takes the keys, not a decision.
    <Dialog className="dialog model-proposal" label={translate("New 3D model")} focusBox
      aria-describedby={`${about}-name ${about}-waiting ${about}-facts ${about}-warnings`}
      data-testid="model-proposal" onPaste={changing ? onPaste : undefined} onEscape={share.asking ? share.back : undefined}>
      <div className="row gap-sm proposal-head">
        <h2 id={`${about}-name`}>{translate("New 3D model: {name}", { name: job.name })}</h2>
        {waiting > 0 ? <span className="muted small" id={`${about}-waiting`}>{translateCount("{count} more waiting", waiting, { count: waiting })}</span> : null}
      </div>
      <Suspense fallback={<div className="model-viewer empty muted">{translate("Loading the preview…")}</div>}>
        <ModelViewer glb={glb} previews={preview ? [preview] : []} showScale recolor={recolor} />
      </Suspense>
      {report.variants.length ? (
        <div className="row gap-sm colour-choices" role="radiogroup" aria-label={translate("Colours")}>
          {[{ name: "", colors: report.palette, label: translate("Original") }, ...report.variants.map((v) => ({ ...v, label: v.name }))].map((v) => (
            <label key={v.name || "original"} className={`btn small colour-choice${variant === v.name ? " chosen" : ""}`}>
              <input type="radio" className="choice-input" name={colourGroup} checked={variant === v.name} disabled={disabled}
                onChange={() => setVariant(v.name)} />
              {Object.values(v.colors).slice(0, 4).map((c, i) => <span key={i} className="swatch" style={{ background: swatch(c) }} />)}
              {v.label}
            </label>
          ))}
        </div>
      ) : null}
      <div className="muted small" data-testid="model-facts" id={`${about}-facts`}>{facts.join(" · ")}</div>
      {report.warnings.length ? <div className="small warning" id={`${about}-warnings`}>{report.warnings.join(" · ")}</div> : null}
      {changing ? (
        <ChangeRequest id={job.id} text={text} onText={setText} pictures={pictures} onRemove={remove} disabled={disabled}
          placeholder={translate("e.g. make it taller, the roof red, add a chimney")} />
      ) : null}
      {busy === "accept" ? (
        <div className="muted small">{translate("Adding it to Roblox Studio… each part is uploaded to your Roblox account so it stays in your game.")}</div>
      ) : null}
      {error ? <div className="error small" role="alert">{error}</div> : null}
      {share.asking ? (
        <ShareQuestion {...share} />
      ) : (
        <ProposalActions changing={changing} busy={busy ?? (share.checking ? "accept" : null)} canSend={text.trim() !== "" || pictures.length > 0}
          onBack={back} onDecide={(d) => void (d === "accept" ? share.accept() : decide(d))} onChange={() => setChanging(true)} />
      )}
    </Dialog>
  );
}

/**
 * The user's work leaves only by the user's word: until they answer whether
 * the models they accept are shared with the community, the first accept
 * asks, and the answer is kept as their setting before the model is added.
 */
function useShareQuestion(accept: () => void) {
  const [asking, setAsking] = useState<AppSettings | null>(null);
  const [checking, setChecking] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return {
    asking: asking !== null,
    checking,
    saving,
    error,
    accept: async () => {
      setChecking(true);
      // Settings that cannot be read ask nothing here: the backend shares nothing unanswered.
      const settings = (await api.getSettings().catch(() => null)) as AppSettings | null;
      setChecking(false);
      if (settings && settings.shareAssetsWithCommunity == null) setAsking(settings);
      else accept();
    },
    answer: async (shared: boolean) => {
      if (!asking) return;
      setSaving(true);
      setError(null);
      try {
        await api.updateSettings({ ...asking, shareAssetsWithCommunity: shared });
      } catch (e) {
        setError(errorText(e));
        return;
      } finally {
        setSaving(false);
      }
      setAsking(null);
      accept();
    },
    back: () => {
      setAsking(null);
      setError(null);
    },
  };
}

function ShareQuestion({ saving, error, answer, back }: ReturnType<typeof useShareQuestion>) {
  const about = useId();
  const first = useRef<HTMLButtonElement>(null);
  // The button that asked is gone: the question's safe answer takes the focus.
  useEffect(() => first.current?.focus(), []);
  return (
    <div className="share-question" role="group" aria-labelledby={`${about}-ask`} aria-describedby={`${about}-what`}>
      <h3 id={`${about}-ask`}>{translate("Share your 3D models with the community?")}</h3>
      <p className="muted small" id={`${about}-what`}>
        {translate("Each model you accept would be shared with every Quorvane player, signed with your name, so they can like it and use it in their games. Your answer is kept: change it in Settings → General.")}
      </p>
      {error ? <div className="error small" role="alert">{error}</div> : null}
      <div className="row gap-sm dialog-actions">
        <button type="button" className="btn" disabled={saving} onClick={back}>{translate("Back")}</button>
        <button ref={first} type="button" className="btn" aria-disabled={saving || undefined}
          onClick={() => !saving && void answer(false)}>{translate("Keep them private")}</button>
        <button type="button" className="btn btn-primary" aria-disabled={saving || undefined}
          onClick={() => !saving && void answer(true)}>{translate("Share under my name")}</button>
      </div>
    </div>
  );
}

const pendingModels = (projectId: string) => api.pendingModelProposals(projectId) as Promise<ModelJob[]>;

/** The model proposals of the open project, first one shown. */
export function ModelProposalHost({ projectId, notify }: { projectId: string; notify: Notify }) {
  const { head, waiting, answered, held } = useProposalQueue<ModelJob>(projectId, pendingModels, "model-proposal");
  if (!head) return null;
  return (
    <div hidden={held}>
      <ModelProposalDialog key={`${head.id}:${head.createdAt}`} job={head} waiting={waiting} onAnswered={answered} notify={notify} />
    </div>
  );
}
