// The model an agent presented, for the user to answer: the 3D view with the
// report's facts and colour variants, then "Add to my game", a change
// request with words and pasted pictures, or "Decline".
import { lazy, Suspense, useEffect, useMemo, useState } from "react";
import { translate } from "../i18n";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import type { ModelDecision, ModelJob } from "../lib/records";
import { isRgb, type ColourTable, type Rgb } from "../threed/recolor";
import { usePastedPictures } from "./pastedPictures";
import { useProposalQueue } from "./proposalQueue";
import "./workshop.css";

const ModelViewer = lazy(() => import("../threed/ModelViewer"));

export const MAX_CHANGE_CHARS = 1000;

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

type Decision = "accept" | "change" | "decline";

export function ModelProposalDialog({ job, waiting, onAnswered, notify }: {
  job: ModelJob;
  waiting: number;
  onAnswered: (id: string) => void;
  notify: Notify;
}) {
  const [glb, setGlb] = useState<string | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [variant, setVariant] = useState("");
  const [changing, setChanging] = useState(false);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState<Decision | null>(null);
  const [error, setError] = useState<string | null>(null);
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

  const decide = async (decision: Decision) => {
    setBusy(decision);
    setError(null);
    const feedback = decision === "accept" ? variant : decision === "change" ? text : "";
    const images = decision === "change" ? pictures.map((p) => p.base64) : [];
    try {
      const reply = (await api.decideModel(job.id, decision, feedback, images)) as ModelDecision;
      onAnswered(job.id);
      if (decision === "accept") notify(translate("Added to your game"), reply?.studio ?? job.name, "success");
      else if (decision === "change") notify(translate("Sent to the AI"), translate("It is making the changes."), "info");
      else notify(translate("Model declined"), job.name, "info");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  const back = () => {
    setChanging(false);
    setText("");
    clear();
  };
  const facts = [
    translate("{count} triangles (max {max})", {
      count: (report.triangles ?? 0).toLocaleString(),
      max: "20 000",
    }),
    report.sizeStuds ? translate("{size} studs", { size: report.sizeStuds.map((n) => n.toFixed(1)).join(" × ") }) : null,
    report.robloxParts !== undefined ? translate("{count} parts", { count: report.robloxParts }) : null,
  ].filter(Boolean);
  const disabled = busy !== null;

  return (
    <div className="backdrop">
      <div className="dialog model-proposal" role="dialog" aria-modal="true" aria-label={translate("New 3D model")}
        data-testid="model-proposal" onPaste={changing ? onPaste : undefined}>
        <div className="row gap-sm proposal-head">
          <h2>{translate("New 3D model: {name}", { name: job.name })}</h2>
          {waiting > 0 ? <span className="muted small">{translate("{count} more waiting", { count: waiting })}</span> : null}
        </div>
        <Suspense fallback={<div className="model-viewer empty muted">{translate("Loading the preview…")}</div>}>
          <ModelViewer glb={glb} previews={preview ? [preview] : []} showScale recolor={recolor} />
        </Suspense>
        {report.variants.length ? (
          <div className="row gap-sm colour-choices" role="radiogroup" aria-label={translate("Colours")}>
            {[{ name: "", colors: report.palette, label: translate("Original") }, ...report.variants.map((v) => ({ ...v, label: v.name }))].map((v) => (
              <button key={v.name || "original"} type="button" role="radio" aria-checked={variant === v.name}
                className={`btn small colour-choice${variant === v.name ? " chosen" : ""}`} disabled={disabled}
                onClick={() => setVariant(v.name)}>
                {Object.values(v.colors).slice(0, 4).map((c, i) => <span key={i} className="swatch" style={{ background: swatch(c) }} />)}
                {v.label}
              </button>
            ))}
          </div>
        ) : null}
        <div className="muted small" data-testid="model-facts">{facts.join(" · ")}</div>
        {report.warnings.length ? <div className="small warning">{report.warnings.join(" · ")}</div> : null}
        {changing ? (
          <div className="change-request">
            <label htmlFor={`change-${job.id}`}>{translate("What should change?")}</label>
            <textarea id={`change-${job.id}`} rows={3} maxLength={MAX_CHANGE_CHARS} value={text} disabled={disabled}
              placeholder={translate("e.g. make it taller, the roof red, add a chimney")}
              onChange={(e) => setText(e.target.value.slice(0, MAX_CHANGE_CHARS))} />
            {pictures.length ? (
              <div className="row gap-sm pasted-pictures">
                {pictures.map((p, i) => (
                  <span key={i} className="pasted-picture">
                    <img src={p.dataUrl} alt={translate("Pasted picture {n}", { n: i + 1 })} />
                    <button type="button" className="btn-icon" title={translate("Remove the picture")} onClick={() => remove(i)}>×</button>
                  </span>
                ))}
              </div>
            ) : (
              <div className="muted small">{translate("Ctrl+V to add a screenshot or a picture of what you want.")}</div>
            )}
          </div>
        ) : null}
        {busy === "accept" ? (
          <div className="muted small">{translate("Adding it to Roblox Studio… each part is uploaded to your Roblox account so it stays in your game.")}</div>
        ) : null}
        {error ? <div className="error small" role="alert">{error}</div> : null}
        <div className="row gap-sm dialog-actions">
          {changing ? (
            <>
              <button type="button" className="btn" disabled={disabled} onClick={back}>{translate("Back")}</button>
              <button type="button" className="btn btn-primary" disabled={disabled || (text.trim() === "" && pictures.length === 0)}
                onClick={() => void decide("change")}>
                {busy === "change" ? translate("Sending…") : translate("Send the change request")}
              </button>
            </>
          ) : (
            <>
              <button type="button" className="btn" disabled={disabled} onClick={() => void decide("decline")}>{translate("Decline")}</button>
              <button type="button" className="btn" disabled={disabled} onClick={() => setChanging(true)}>{translate("Ask for changes")}</button>
              <button type="button" className="btn btn-primary" disabled={disabled} onClick={() => void decide("accept")}>
                {busy === "accept" ? translate("Adding…") : translate("Add to my game")}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

const pendingModels = (projectId: string) => api.pendingModelProposals(projectId) as Promise<ModelJob[]>;

/** The model proposals of the open project, first one shown. */
export function ModelProposalHost({ projectId, notify }: { projectId: string; notify: Notify }) {
  const { head, waiting, answered } = useProposalQueue<ModelJob>(projectId, pendingModels, "model-proposal");
  if (!head) return null;
  return <ModelProposalDialog key={`${head.id}:${head.createdAt}`} job={head} waiting={waiting} onAnswered={answered} notify={notify} />;
}
