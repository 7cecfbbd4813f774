// The animation an agent presented, for the user to answer: the clip looping
// on an R15 figure (with the previous version as a ghost for a revision),
// the checks' report, then "Add to my game", a change request or "Decline".
import { lazy, Suspense, useEffect, useId, useState } from "react";
import { Dialog } from "../../components";
import { translate, translateCount } from "../../i18n";
import { decimal } from "../../lib/format";
import { api } from "../../lib/api";
import { errorText } from "../../lib/command";
import type { AnimationJob, AnimationReading } from "../../lib/records";
import { ChangeRequest, ProposalActions, useDecision } from "../ChangeRequest";
import type { Notify } from "../ModelProposal";
import { usePastedPictures } from "../pastedPictures";
import { useProposalQueue } from "../proposalQueue";
import "../workshop.css";

const AnimationPlayer = lazy(() => import("./AnimationPlayer"));

// The checks write their numbers with a point ("0.50", "0.50 s"): the page
// says them in its own number form, with as many decimals.
function localDecimal(value: string): string {
  const m = /^(-?\d+\.(\d+))( s)?$/.exec(value);
  return m ? decimal(Number(m[1]), m[2].length) + (m[3] ?? "") : value;
}

/** A report list as shown: strings as they are, message objects translated by their key. */
export function reportLines(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((m) => {
    if (typeof m === "string") return [m];
    if (m && typeof m === "object" && typeof (m as { key?: unknown }).key === "string") {
      const values = (m as { values?: unknown }).values;
      const filled: Record<string, string> = {};
      if (values && typeof values === "object")
        for (const [k, v] of Object.entries(values as Record<string, unknown>)) filled[k] = localDecimal(String(v));
      return [translate((m as { key: string }).key, filled)];
    }
    return [];
  });
}

function ReportPanel({ report }: { report: unknown }) {
  const r = (report && typeof report === "object" ? report : {}) as Record<string, unknown>;
  const duration = typeof r.duration === "number" ? r.duration : 0;
  const keys = typeof r.keys === "number" ? r.keys : 0;
  const warnings = reportLines(r.warnings);
  const facts = reportLines(r.facts);
  const tips = reportLines(r.tips);
  const list = (items: string[]) => <ul className="small">{items.map((t, i) => <li key={i}>{t}</li>)}</ul>;
  return (
    <div className="animation-report" data-testid="animation-report">
      <div className="row gap-sm">
        <strong>{translate("Checked by Quorvane")}</strong>
        <span className="muted small">{translate("{duration} s · {keys} keys", { duration: decimal(duration, 2), keys })}</span>
      </div>
      {warnings.length ? (
        <>
          <div className="small warning">{translate("Worth a look")}</div>
          {list(warnings)}
        </>
      ) : (
        <div className="small">{translate("No problem found: feet on the ground, joints bending the right way, nothing through the body.")}</div>
      )}
      {facts.length ? (
        <>
          <div className="small">{translate("The motion")}</div>
          {list(facts)}
        </>
      ) : null}
      {tips.length ? (
        <>
          <div className="small">{translate("Could be better")}</div>
          {list(tips)}
        </>
      ) : null}
      <div className="muted small">{translate("Space: play / pause · ← →: frame by frame · double-click: back to the start view")}</div>
    </div>
  );
}

export function AnimationProposalDialog({ job, waiting, onAnswered, notify }: {
  job: AnimationJob;
  waiting: number;
  onAnswered: (id: string) => void;
  notify: Notify;
}) {
  const [reading, setReading] = useState<AnimationReading | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [previous, setPrevious] = useState<unknown>(null);
  const [changing, setChanging] = useState(false);
  const [text, setText] = useState("");
  const { pictures, onPaste, remove, clear } = usePastedPictures();
  const named = useId();

  useEffect(() => {
    let gone = false;
    setReading(null);
    setReadError(null);
    setPrevious(null);
    api.readAnimation(job.id).then((r) => !gone && setReading(r as AnimationReading), (e) => !gone && setReadError(errorText(e)));
    if (job.baseJobId)
      api.readAnimation(job.baseJobId).then((r) => !gone && setPrevious((r as AnimationReading).baked), () => {});
    return () => {
      gone = true;
    };
  }, [job.id, job.baseJobId, job.createdAt]);

  const { busy, error, decide } = useDecision(
    (decision) => api.decideAnimation(job.id, decision, decision === "change" ? text : "",
      decision === "change" ? pictures.map((p) => p.base64) : []),
    () => onAnswered(job.id), notify, job.name, translate("Animation declined"));
  const back = () => {
    setChanging(false);
    setText("");
    clear();
  };
  const loading = <div className="model-viewer empty muted">{translate("Loading the preview…")}</div>;

  return (
    // It comes while the user may be typing elsewhere: the box takes the keys, not a decision.
    <Dialog className="dialog model-proposal" label={translate("New animation")} focusBox
      aria-describedby={`${named}-name ${named}-waiting`}
      data-testid="animation-proposal" onPaste={changing ? onPaste : undefined}>
      <div className="row gap-sm proposal-head">
        <h2 id={`${named}-name`}>{translate("New animation: {name}", { name: job.name })}</h2>
        {waiting > 0 ? <span className="muted small" id={`${named}-waiting`}>{translateCount("{count} more waiting", waiting, { count: waiting })}</span> : null}
      </div>
      {readError ? (
        <div className="error small">{readError}</div>
      ) : reading ? (
        <Suspense fallback={loading}>
          <AnimationPlayer rig={reading.rig} baked={reading.baked} previous={previous} />
        </Suspense>
      ) : (
        loading
      )}
      <ReportPanel report={job.report} />
      {changing ? (
        <ChangeRequest id={job.id} text={text} onText={setText} pictures={pictures} onRemove={remove}
          disabled={busy !== null} placeholder={translate("e.g. jump higher, slower landing, arms more open at the top")} />
      ) : null}
      {busy === "accept" ? <div className="muted small">{translate("Adding it to Roblox Studio…")}</div> : null}
      {error ? <div className="error small" role="alert">{error}</div> : null}
      <ProposalActions changing={changing} busy={busy} canSend={text.trim() !== "" || pictures.length > 0}
        onBack={back} onDecide={(d) => void decide(d)} onChange={() => setChanging(true)} />
    </Dialog>
  );
}

const pendingAnimations = (projectId: string) => api.pendingAnimationProposals(projectId) as Promise<AnimationJob[]>;

/** The animation proposals of the open project, first one shown. */
export function AnimationProposalHost({ projectId, notify }: { projectId: string; notify: Notify }) {
  const { head, waiting, answered, held } = useProposalQueue<AnimationJob>(projectId, pendingAnimations, "animation-proposal");
  if (!head) return null;
  return (
    <div hidden={held}>
      <AnimationProposalDialog key={`${head.id}:${head.createdAt}`} job={head} waiting={waiting} onAnswered={answered} notify={notify} />
    </div>
  );
}
