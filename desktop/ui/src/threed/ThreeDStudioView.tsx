// The 3D Studio tab: describe an asset in words, watch Blender build it,
// review its versions on a live model, refine, critique, check it for Roblox,
// approve, export and keep the project's catalogue. Every step is one
// backend command; the view only shows the session that they answer.
import { lazy, Suspense, useEffect, useId, useRef, useState } from "react";
import { Badge, Spinner } from "../components";
import { isOne, translate } from "../i18n";
import { ipcInvoke } from "../ipc";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { commandError, errorText } from "../lib/command";
import { dateTime } from "../lib/format";
import type { Log } from "../workspace/activity";
import {
  assetNameText, assetStatusLabel, assetTypeLabel, budgetLabel, engineModeLabel, engineNoteText, jobLineText, profileNameText, ratingLabel,
  sessionLogText, specText, versionStatusLabel, catalogTone,
  controls, dimensionsText, engineText, engineTone, fileName, gateTone, MODES, modelPath, partTree, PIPELINE,
  gateCheckText, pipelineStates, ratingTone, readyTone, refineAfterPick, shownVersion, spaced, STAGE_LABELS, stageTone,
  unreadableFileNotice, versionKey, versionTone, withLine,
  type Asset3dSessionView, type AssetVersion, type BlenderStatus, type CatalogEntry, type VisualDiff,
} from "./studio";
import "./threed.css";

const ModelViewer = lazy(() => import("./ModelViewer"));

export interface ThreeDStudioViewProps {
  project: { id: string };
  onLog: Log;
  onOpenBank: () => void;
  /** Switches to UI Design, where a screen, a menu or a button is made. */
  onOpenUiDesign?: () => void;
}

interface ReuseAdvice {
  verdict: string;
  reason: string;
  candidates: { asset: { id: string; name: string; status: string; usageCount: number }; matched: string[] }[];
}

type Job = "Generate" | "Optimize" | "Refine";

async function chooseReference(): Promise<string | null> {
  try {
    const chosen = await ipcInvoke("plugin:dialog|open", {
      options: { multiple: false, directory: false, filters: [{ name: translate("Image"), extensions: ["png", "jpg", "jpeg"] }] },
    });
    return typeof chosen === "string" && chosen ? chosen : null;
  } catch {
    return null;
  }
}

export default function ThreeDStudioView({ project, onLog, onOpenBank, onOpenUiDesign }: ThreeDStudioViewProps) {
  const projectId = project.id;
  const [session, setSession] = useState<Asset3dSessionView | null>(null);
  const [request, setRequest] = useState("");
  const [refineText, setRefineText] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [lines, setLines] = useState<string[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [model, setModel] = useState<string | null>(null);
  const [previews, setPreviews] = useState<string[]>([]);
  const [part, setPart] = useState<string | null>(null);
  const [diff, setDiff] = useState<VisualDiff | null>(null);
  const [catalogue, setCatalogue] = useState<CatalogEntry[] | null>(null);
  // A session or catalogue file that does not read, as the backend names it.
  const [sessionNotice, setSessionNotice] = useState<string | null>(null);
  const [catalogueNotice, setCatalogueNotice] = useState<string | null>(null);
  const [advice, setAdvice] = useState<ReuseAdvice | null>(null);
  const [submitting, setSubmitting] = useState(false);
  // Intake's refusal of the request, shown under the field until it changes.
  const [refusal, setRefusal] = useState<string | null>(null);
  const requestField = useRef<HTMLTextAreaElement>(null);
  const refusalId = useId();
  const loadedKey = useRef("");
  const selectedRef = useRef<number | null>(null);
  selectedRef.current = selected;

  const fail = (e: unknown) => onLog("error", errorText(e));
  // An action that changes nothing on screen says what it did.
  const said = (text: string) => {
    onLog("info", text);
    announce(text);
  };
  const take = (s: Asset3dSessionView) => setSession(s);

  const refresh = async () => {
    try {
      const s = (await api.getAssetSession(projectId)) as Asset3dSessionView | null;
      setSession(s);
      setSessionNotice(null);
      if (s?.currentVersion != null && selectedRef.current == null) setSelected(s.currentVersion);
    } catch (e) {
      setSessionNotice(unreadableFileNotice(commandError(e).message));
      onLog("warn", translate("3D session unavailable: {error}", { error: errorText(e) }));
    }
  };

  useEffect(() => {
    setSession(null);
    setSelected(null);
    setSessionNotice(null);
    setCatalogueNotice(null);
    loadedKey.current = "";
    void refresh();
    // the project is the only input a refresh depends on
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectId]);

  // A session that arrives replaces the file that did not read.
  useEffect(() => {
    if (session) setSessionNotice(null);
  }, [session]);

  // The empty state has no session view to carry the engine's status, so it asks.
  const [engine, setEngine] = useState<BlenderStatus | null>(null);
  const empty = session === null;
  const readEngine = () => void api.getBlenderStatus().then((b) => setEngine(b as BlenderStatus), () => {});
  useEffect(() => {
    if (!empty) return;
    let dropped = false;
    api.getBlenderStatus().then((b) => !dropped && setEngine(b as BlenderStatus), () => {});
    return () => {
      dropped = true;
    };
  }, [empty]);

  const shown = shownVersion(session, selected);

  // The shown version's pictures and model, read once per version.
  useEffect(() => {
    if (!session || !shown) {
      loadedKey.current = "";
      setModel(null);
      setPreviews([]);
      return;
    }
    const key = versionKey(shown);
    if (key === loadedKey.current) return;
    loadedKey.current = key;
    setModel(null);
    setPreviews([]);
    void (async () => {
      const pictures: string[] = [];
      for (const path of shown.previewPaths) {
        try {
          pictures.push((await api.readAssetFile(projectId, path)) as string);
        } catch {
          // a picture that is gone is left out
        }
      }
      if (loadedKey.current !== key) return;
      setPreviews(pictures);
      const glb = modelPath(shown);
      if (!glb) return;
      try {
        const bytes = (await api.readAssetFile(projectId, glb)) as string;
        if (loadedKey.current === key) setModel(bytes);
      } catch {
        if (loadedKey.current === key) setModel(null);
      }
    })();
  }, [session, shown, projectId]);

  // The difference to the version before the shown one.
  const shownNumber = shown?.version ?? null;
  useEffect(() => {
    setDiff(null);
    if (!session || shownNumber == null || shownNumber <= 1) return;
    let dropped = false;
    api.assetVisualDiff(projectId, shownNumber - 1, shownNumber).then(
      (d) => !dropped && setDiff(d as VisualDiff),
      () => {},
    );
    return () => {
      dropped = true;
    };
  }, [session, shownNumber, projectId]);

  const runJob = async (label: Job, run: (onLine: (m: unknown) => void) => Promise<unknown>) => {
    const shownLabel = translate(label);
    setBusy(shownLabel);
    setLines([]);
    try {
      const s = (await run((m) => setLines((l) => withLine(l, typeof m === "string" ? m : JSON.stringify(m))))) as Asset3dSessionView;
      setSession(s);
      setSelected(s.currentVersion);
      loadedKey.current = "";
      const v = s.versions.find((x) => x.version === s.currentVersion);
      const done = translate("3D: {label} done — version {version}, {triangles} triangles", {
        label: shownLabel, version: s.currentVersion ?? "?", triangles: v?.stats.triangles ?? 0,
      });
      onLog("info", done);
      // Said by what was made, since the user asked for an asset, not for a step.
      const made = translate("3D: {name} is built — version {version}, {triangles} triangles", {
        name: assetNameText(s.spec.name), version: s.currentVersion ?? "?", triangles: v?.stats.triangles ?? 0,
      });
      announce(builtSentence(made, s.gate?.verdict));
    } catch (e) {
      onLog("error", translate("3D {label} failed: {error}", { label: shownLabel, error: errorText(e) }));
      await refresh();
    } finally {
      setBusy(null);
    }
  };
  const generate = () => runJob("Generate", (on) => api.generateAsset(projectId, on));

  const start = async (checkReuse: boolean) => {
    const text = request.trim();
    if (!text || submitting) return;
    setSubmitting(true);
    try {
      if (checkReuse) {
        try {
          const reply = (await api.assetBankAdviseReuse(text, "three_d_model", projectId)) as ReuseAdvice;
          if (reply.candidates.length > 0 && (reply.verdict === "exact_match" || reply.verdict === "good_match")) {
            setAdvice(reply);
            return;
          }
        } catch {
          // no advice: the generation goes on
        }
      }
      setAdvice(null);
      let s: Asset3dSessionView;
      try {
        s = (await api.startAssetTask(projectId, text)) as Asset3dSessionView;
      } catch (e) {
        // A request intake refuses is no failure: it is said once, with its
        // reason and where such a thing is made, and stays beside its field.
        if (commandError(e).kind === "invalid") {
          const reason = errorText(e);
          onLog("warn", reason);
          setRefusal(reason);
          announce(`${reason} ${translate(ELSEWHERE)}`);
          requestField.current?.focus();
        } else {
          fail(e);
        }
        return;
      }
      setRefusal(null);
      setSession(s);
      onLog("info", translate("3D asset spec ready: {name} ({type})", { name: assetNameText(s.spec.name), type: assetTypeLabel(s.spec.assetType) }));
      await generate();
    } finally {
      setSubmitting(false);
    }
  };

  const single = (call: () => Promise<unknown>) => () => void call().then((s) => take(s as Asset3dSessionView), fail);

  if (!session) {
    return (
      <div className="threed">
        <section className="card threed-empty">
          <h2>{translate("Quorvane 3D Engine")}</h2>
          {sessionNotice ? <p className="banner banner-warning small" role="status">{sessionNotice}</p> : null}
          {engine ? <EnginePanel status={engine} onLog={onLog} onChanged={readEngine} /> : null}
          <p className="muted">{introText(engine)}</p>
          <textarea
            ref={requestField}
            className="input threed-request"
            rows={3}
            value={request}
            aria-label={translate("Describe the 3D asset")}
            placeholder={translate("e.g. Create a low-poly sock-textured dragon for my Roblox game")}
            aria-invalid={refusal ? true : undefined}
            aria-describedby={refusal ? refusalId : undefined}
            onChange={(e) => {
              setRequest(e.target.value);
              setRefusal(null);
            }}
          />
          {refusal ? (
            <div id={refusalId} className="threed-refusal">
              <p className="form-error">{refusal}</p>
              <p className="small muted">{translate(ELSEWHERE)}</p>
            </div>
          ) : null}
          {refusal && onOpenUiDesign ? (
            <div className="row">
              <button type="button" className="btn" onClick={onOpenUiDesign}>{translate("Open UI Design")}</button>
            </div>
          ) : null}
          {advice ? (
            <div className="banner threed-reuse" role="status">
              <div>
                <strong>{translate("You may already have this")}</strong>
                <div>{advice.reason}</div>
                <ul>
                  {advice.candidates.slice(0, 3).map((c) => (
                    <li key={c.asset.id}>
                      {c.asset.name} · {assetStatusLabel(c.asset.status)} · {translate("used {n}×", { n: c.asset.usageCount })} ·{" "}
                      {translate("matched {terms}", { terms: c.matched.join(", ") })}
                    </li>
                  ))}
                </ul>
                <div className="row gap-sm">
                  <button type="button" className="btn" onClick={onOpenBank}>{translate("Open the Asset Bank")}</button>
                  <button type="button" className="btn" disabled={busy !== null} onClick={() => void start(false)}>
                    {translate("Make a new one anyway")}
                  </button>
                </div>
              </div>
            </div>
          ) : null}
          <div className="row">
            <button
              type="button"
              className="btn btn-primary"
              disabled={request.trim() === "" || busy !== null}
              onClick={() => void start(true)}
            >
              {busy !== null ? <Spinner /> : translate("Generate 3D asset")}
            </button>
          </div>
        </section>
      </div>
    );
  }

  const s = session;
  const open = controls(s, shown, busy !== null, refineText);
  const steps = pipelineStates(s.stage);
  const parts = s.partGraph?.parts ?? [];
  const tree = partTree(parts);
  const chosenPart = parts.find((p) => p.qvObjectId === part) ?? null;
  const approvedTip = (tip: string) => (s.approvedVersion == null ? translate("Approve a version first") : translate(tip));

  const exportAndReveal = async () => {
    let summary;
    try {
      summary = await api.finalizeAssetExport(projectId) as { exportPath: string; triangles: number };
    } catch (e) {
      onLog("error", translate("Export failed: {error}", { error: errorText(e) }));
      await refresh();
      return;
    }
    onLog("info", translate("Export verified: {file} ({triangles} triangles). Reveal it to import into Roblox Studio.", {
      file: fileName(summary.exportPath), triangles: summary.triangles,
    }));
    await refresh();
    await api.revealAssetExport(projectId).catch(() => {});
  };
  const search = () =>
    api.assetCatalogSearch(projectId, {}).then(
      (l) => {
        setCatalogueNotice(null);
        setCatalogue(l as CatalogEntry[]);
      },
      (e) => {
        const notice = unreadableFileNotice(commandError(e).message);
        if (notice) setCatalogueNotice(notice);
        else fail(e);
      },
    );

  return (
    <div className="threed">
      <header className="row gap-sm threed-head">
        <h2>{assetNameText(s.spec.name)}</h2>
        <Badge tone={stageTone(s.stage)}>{STAGE_LABELS[s.stage] ? translate(STAGE_LABELS[s.stage]) : s.stage}</Badge>
        <Badge>{assetTypeLabel(s.spec.assetType)}</Badge>
        <Badge>{profileNameText(s.profile.name)}</Badge>
        {s.memoryUsed.length ? <Badge tone="plan">{translate("USING MEMORY · {n}", { n: s.memoryUsed.length })}</Badge> : null}
        {s.robloxReady?.verdict === "ready" && s.robloxReadyVersion != null ? (
          <Badge tone="success">{translate("ROBLOX READY · v{n}", { n: s.robloxReadyVersion })}</Badge>
        ) : null}
        <span className="muted threed-request-line" title={s.request}>{s.request}</span>
        {s.runtime ? (
          <Badge tone={engineTone(s.runtime.state)}>
            {/* This view's own build keeps the engine busy, whatever the session read before it said. */}
            {translate("3D Engine:")} {busy !== null ? translate("busy") : engineText(s.runtime)}
          </Badge>
        ) : null}
        <button
          type="button"
          className="btn"
          disabled={!open.free}
          onClick={() =>
            void api.cancelAssetSession(projectId).then(() => {
              setSession(null);
              setSelected(null);
              loadedKey.current = "";
            }, fail)
          }
        >
          {translate("New asset")}
        </button>
      </header>

      <ol className="threed-strip">
        {PIPELINE.map((step, i) => (
          <li key={step.id} className={`threed-step ${steps[i]}`} data-state={steps[i]}>{translate(step.label)}</li>
        ))}
      </ol>

      <div className="threed-columns">
        <aside className="card">
          <h3>{translate("Versions")}</h3>
          {s.versions.length === 0 ? <p className="muted">{translate("No versions yet.")}</p> : null}
          {s.versions.map((v) => (
            <button
              key={v.version}
              type="button"
              className={`threed-version${shown?.version === v.version ? " selected" : ""}`}
              aria-pressed={shown?.version === v.version}
              onClick={() => setSelected(v.version)}
            >
              <span>
                v{v.version} <Badge tone={versionTone(v.status)}>{versionStatusLabel(v.status)}</Badge>
                {v.pinned ? <span title={translate("pinned")}> 📌</span> : null}
              </span>
              <span className="muted small">{v.stats.triangles} tris · {v.stats.materials} mat</span>
            </button>
          ))}
          {diff ? (
            <div className="threed-diff small" data-testid="version-diff">
              <div>v{diff.fromVersion} → v{diff.toVersion}</div>
              {diff.partChanges.map((c) => <div key={c}>{c}</div>)}
              <div className="muted">
                {diff.trianglesBefore} → {diff.trianglesAfter} tris
                {diff.removedParts.length ? translate(" · removed {parts}", { parts: diff.removedParts.join(", ") }) : ""}
                {diff.addedParts.length ? translate(" · added {parts}", { parts: diff.addedParts.join(", ") }) : ""}
              </div>
            </div>
          ) : null}
          {tree.length ? (
            <div className="threed-parts">
              <h3>{translate("Parts")}</h3>
              {tree.map(({ part: p, depth }) => (
                <button
                  key={p.qvObjectId}
                  type="button"
                  className={`threed-part${part === p.qvObjectId ? " selected" : ""}`}
                  style={{ paddingLeft: 4 + depth * 12 }}
                  title={p.parameters.map((x) => `${x.name} ${x.value}`).join(" · ")}
                  onClick={() => {
                    setPart(p.qvObjectId);
                    setRefineText((t) => refineAfterPick(t, p.qvObjectId, (words) => translate("make the {part} ", { part: words })));
                  }}
                >
                  {p.qvObjectId} <span className="muted">{p.semanticType}</span>
                  {p.symmetryPartner ? <span title={translate("mirrors {part}", { part: p.symmetryPartner })}>{translate(" (mirrored)")}</span> : null}
                  {p.rigBone ? <span title="rig"> 🦴</span> : null}
                </button>
              ))}
              {chosenPart ? (
                <ul className="threed-params small">
                  {chosenPart.parameters.map((x) => <li key={x.name}>{x.name}: {x.value} ({x.min}–{x.max})</li>)}
                </ul>
              ) : null}
            </div>
          ) : null}
          {s.semanticModifications.length ? (
            <div>
              <h3>{translate("Refinements")}</h3>
              {s.semanticModifications.map((m, i) => (
                <div key={i} className="small">{m.note} ({m.targets.length ? m.targets.join(", ") : translate("whole asset")})</div>
              ))}
            </div>
          ) : null}
        </aside>

        <main className="threed-centre">
          <Suspense fallback={<Spinner />}>
            <ModelViewer glb={model} previews={previews} animations={shown?.animations ?? []} />
          </Suspense>
          {busy !== null ? (
            <div className="row gap-sm threed-progress">
              <Spinner /> {busy}… {lines.length ? jobLineText(lines[lines.length - 1]) : ""}
            </div>
          ) : null}
        </main>

        <aside className="card">
          <h3>{translate("Asset spec")}</h3>
          <dl className="threed-facts">
            <dt>{translate("Style")}</dt><dd>{specText(s.spec.style)}</dd>
            <dt>{translate("Surface")}</dt><dd>{specText(s.spec.surface)}</dd>
            <dt>{translate("Target")}</dt><dd>{s.spec.targetPlatform} · {profileNameText(s.profile.name)}</dd>
            <dt>{translate("Budget")}</dt><dd>poly {budgetLabel(s.spec.polyBudget)} · ≤ {s.profile.maxTriangles} tris</dd>
            <dt>{translate("Rig")}</dt>
            <dd>
              {translate(s.spec.rigRequired ? "yes" : "no")}
              {s.spec.animations.length ? ` · ${s.spec.animations.map((a) => a.name).join(", ")}` : ""}
            </dd>
            {shown ? <VersionFacts v={shown} /> : null}
          </dl>
          {s.spec.visualFeatures.length ? (
            <p className="small">{translate("Features:")} {s.spec.visualFeatures.join(", ")}</p>
          ) : null}
        </aside>
      </div>

      {s.gate ? (
        <section className="card threed-box" data-testid="quality-gate">
          <div>
            {translate("Quality gate")} · <Badge tone={gateTone(s.gate.verdict)}>{translate(spaced(s.gate.verdict))}</Badge>
          </div>
          {s.gate.checks.map((c) => (
            <div key={c.name} className="small">{gateCheckText(c)}</div>
          ))}
        </section>
      ) : null}

      {s.robloxReady ? (
        <section className="card threed-box" data-testid="roblox-ready">
          <div>
            {translate("Roblox Ready")} ·{" "}
            <Badge tone={readyTone(s.robloxReady.verdict)}>{translate(s.robloxReady.verdict === "ready" ? "READY" : "NOT READY")}</Badge>{" "}
            {spaced(s.robloxReady.profile)} · collision {spaced(s.robloxReady.collision.mode)}
          </div>
          {s.robloxReady.checks.map(([name, passed, detail]) => (
            <div key={name} className="small">{passed ? "✓" : "✕"} {spaced(name)} — {detail}</div>
          ))}
        </section>
      ) : null}

      <Critique s={s} />

      {shown?.warnings.length ? <div className="banner threed-warning">{shown.warnings.join("; ")}</div> : null}

      <section className="card threed-actions">
        <div className="row gap-sm wrap">
          <select
            className="input"
            value={s.generationMode}
            disabled={!open.free}
            title={translate("How much effort a generation gets. Every mode runs the same validation and the same quality gate.")}
            onChange={(e) => void api.setAssetGenerationMode(projectId, e.target.value).then((x) => take(x as Asset3dSessionView), fail)}
          >
            {MODES.map(([mode, label]) => <option key={mode} value={mode}>{translate(label)}</option>)}
          </select>
          <Action label={translate("Regenerate")} open={open.free} onClick={() => void generate()} />
          <Action label={translate("Critique")} open={open.critique} onClick={single(() => api.critiqueAsset(projectId))} />
          <Action
            label={translate("Optimize for {name}", { name: profileNameText(s.profile.name) })}
            open={open.optimize}
            title={translate("Decimate for the Roblox target (new version)")}
            onClick={() => void runJob("Optimize", (on) => api.optimizeAsset(projectId, on))}
          />
          <Action
            label={translate("Check Roblox Ready")}
            open={open.ready}
            title={translate("Run the Roblox Ready gate: geometry, scale, pivot, orientation, rig, animations")}
            onClick={single(() => api.robloxReadyCheck(projectId))}
          />
          <Action label={translate("Approve")} open={open.approve} onClick={single(() => api.approveAsset(projectId))} />
          <Action
            label={translate("Remember 3D style")}
            open={open.free}
            onClick={() =>
              void api
                .remember3dStyle(projectId, `${s.spec.name}: ${s.spec.style}, ${s.spec.surface}`, "asset_style", "project")
                .then(() => said(translate("Saved 3D style to project memory")), fail)
            }
          />
          <Action
            label={translate("Save to Asset Bank")}
            open={open.bank}
            title={approvedTip("Save this asset to the Asset Bank so you can reuse it")}
            onClick={() =>
              void api.assetBankSave3d(projectId, false).then(
                (r) => said(translate("Saved {name} to the Asset Bank. Open the Asset Bank to reuse it, or save it to My Assets to use it in other projects.", { name: (r as { name: string }).name })),
                (e) => onLog("error", translate("Could not save to the Asset Bank: {error}", { error: errorText(e) })),
              )
            }
          />
          <Action
            label={translate("Export for Roblox")}
            primary
            open={open.export}
            title={approvedTip("Verify the export and prepare the Roblox handoff")}
            onClick={() => void exportAndReveal()}
          />
        </div>
        <div className="row gap-sm">
          <input
            className="input threed-refine"
            value={refineText}
            disabled={!open.refineBox}
            placeholder={translate("Refine, e.g. Make the left wing smaller, less realistic (your original request is kept)")}
            onChange={(e) => setRefineText(e.target.value)}
          />
          <Action
            label={translate("Refine")}
            open={open.refine}
            onClick={() => {
              const text = refineText.trim();
              void runJob("Refine", (on) => api.refineAsset(projectId, text, on)).finally(() => setRefineText(""));
            }}
          />
          <Action
            label={translate("Reference")}
            open={open.free}
            title={translate("Attach a local reference image (metadata only; not uploaded)")}
            onClick={() =>
              void chooseReference().then((path) => {
                if (path) void api.attachAssetReference(projectId, path, "reference").then((x) => take(x as Asset3dSessionView), fail);
              })
            }
          />
        </div>
      </section>

      {s.manifest && s.stage === "exported" ? (
        <div className="banner threed-exported" role="status" data-testid="export-banner">
          <span>
            {translate(isOne(s.manifest.materials)
              ? "Exported {name}: {triangles} triangles, {materials} material{rigged}. GLB ready at {file} → recommended destination: {destination}."
              : "Exported {name}: {triangles} triangles, {materials} material(s){rigged}. GLB ready at {file} → recommended destination: {destination}.", {
              name: assetNameText(s.manifest.assetName),
              triangles: s.manifest.triangles,
              materials: s.manifest.materials,
              rigged: s.manifest.rigged ? translate(", rigged") : "",
              file: fileName(s.manifest.exportPath),
              // The backend names the services in English words ("or"): the page's language joins them.
              destination: translate(s.manifest.recommendedDestination),
            })}
          </span>
          <button type="button" className="btn btn-ghost link" onClick={() => void api.revealAssetExport(projectId).catch(fail)}>
            {translate("Reveal export")}
          </button>
        </div>
      ) : null}

      <section className="threed-catalogue">
        <div className="row gap-sm">
          <button type="button" className="btn" disabled={!open.free} onClick={() => (catalogue ? setCatalogue(null) : void search())}>
            {translate(catalogue ? "Hide project assets" : "Project assets")}
          </button>
          {catalogue ? (
            <button
              type="button"
              className="btn"
              disabled={!open.free}
              title={translate("Create a variant that shares this asset's lineage")}
              onClick={() =>
                void api.createAssetVariant(projectId, s.assetId, translate("{name} variant", { name: s.spec.name }), "variant").then((v) => {
                  onLog("info", translate("Created variant {variant} of {name}", { variant: (v as CatalogEntry).name, name: s.spec.name }));
                  return search();
                }, fail)
              }
            >
              {translate("Create variant")}
            </button>
          ) : null}
        </div>
        {catalogueNotice && !catalogue ? <p className="banner banner-warning small" role="status">{catalogueNotice}</p> : null}
        {catalogue ? (
          catalogue.length === 0 ? (
            <p className="muted">{translate("No assets in this project yet.")}</p>
          ) : (
            <ul className="threed-entries">
              {catalogue.map((e) => (
                <li key={e.id}>
                  {e.name} <Badge tone={catalogTone(e.status)}>{assetStatusLabel(e.status)}</Badge>{" "}
                  <span className="muted small">
                    v{e.version} · {e.triangles} tris · {e.materials} mat
                    {e.rigged ? translate(" · rigged") : ""}
                    {e.animations.length ? ` · ${e.animations.join(", ")}` : ""}
                    {e.variantOf != null ? translate(" · variant") : ""}
                  </span>
                </li>
              ))}
            </ul>
          )
        ) : null}
      </section>

      {lines.length && busy === null ? (
        <details className="threed-joblog">
          <summary>{translate("Job log ({n})", { n: lines.length })}</summary>
          <ul className="mono small">{lines.map((l, i) => <li key={i}>{l}</li>)}</ul>
        </details>
      ) : null}

      {s.log.length ? (
        <p className="muted small">{sessionLogText(s.log[s.log.length - 1])} · {dateTime(s.updatedAt)}</p>
      ) : null}
    </div>
  );
}

/** One button of the action rows, with its texts translated. */
function Action({ label, open, title, primary, onClick }: {
  label: string; open: boolean; title?: string; primary?: boolean; onClick: () => void;
}) {
  return (
    <button type="button" className={primary ? "btn btn-primary" : "btn"} disabled={!open} title={title} onClick={onClick}>
      {label}
    </button>
  );
}

function EnginePanel({ status, onLog, onChanged }: { status: BlenderStatus; onLog: Log; onChanged: () => void }) {
  const [preparing, setPreparing] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  if (status.state === "not_installed") {
    // Only a Blender the search would take "will be used".
    const usable = (status.discovered ?? []).find((d) => d.supported !== false);
    const prepare = () => {
      setPreparing(true);
      setProblem(null);
      void api.installBlender(null, () => {}).then(
        () => {
          setPreparing(false);
          onChanged();
        },
        (e) => {
          setPreparing(false);
          setProblem(errorText(e));
          onLog("error", errorText(e));
        },
      );
    };
    return (
      <div className="banner threed-warning" role="status" data-testid="engine-panel">
        <div>
          <strong>{translate("The Quorvane 3D Engine is not installed yet.")}</strong>
          <div>
            {usable
              ? translate("An existing Blender {version} was found and will be used.", { version: usable.version ?? "" })
              : translate("Set up the 3D engine in Settings → 3D models (or point Quorvane at an existing Blender).")}
          </div>
          {status.message ? <div className="small">{engineNoteText(status.message)}</div> : null}
          {problem ? <div className="small error" role="alert">{problem}</div> : null}
        </div>
        <button type="button" className="btn" disabled={preparing} onClick={prepare}>
          {preparing ? translate("Preparing…") : translate("Prepare 3D Engine")}
        </button>
      </div>
    );
  }
  const notice = () =>
    void api.blenderThirdPartyNotice().then(
      (n) => {
        const { name, version, note } = n as { name: string; version: string | null; note: string };
        onLog("info", `${name} ${version ?? ""}: ${note}`);
      },
      (e) => onLog("error", errorText(e)),
    );
  // In managed mode without the managed runtime, the Blender in use is the computer's own.
  const source = status.mode === "managed" && !status.isManaged ? translate("system") : engineModeLabel(status.mode);
  // Each sentence a line of its own, so that neither runs into the other when read.
  return (
    <div className="small muted" data-testid="engine-panel">
      <p>{translate("3D Engine ready:")} {status.version ? `Blender ${status.version}` : null} ({source}).</p>
      {status.license ? <p>{engineNoteText(status.license)}</p> : null}
      <button type="button" className="btn btn-ghost link" onClick={notice}>{translate("Third-party notice")}</button>
    </div>
  );
}

/**
 * The introduction names the engine that models: the managed one, or the
 * Blender found on this computer. It is read inside Quorvane, so it does not
 * open on downloading it.
 */
function introText(engine: BlenderStatus | null): string {
  if (engine?.state === "ready" && !engine.isManaged) {
    return translate("Ask for a 3D asset. Quorvane handles Blender. Describe an asset and Quorvane designs a spec, models it with {engine} from this computer, renders a preview, checks it and exports a Roblox-ready GLB — you stay inside Quorvane.", {
      engine: engine.version ? `Blender ${engine.version}` : "Blender",
    });
  }
  return translate("Ask for a 3D asset. Quorvane handles Blender. Describe an asset and Quorvane designs a spec, models it with the managed 3D engine, renders a preview, checks it and exports a Roblox-ready GLB — you stay inside Quorvane.");
}

/** Where a request the 3D Studio refuses is made instead. */
const ELSEWHERE = "A screen, a menu or a button is designed in UI Design.";

/** A finished build as said: its version and triangles, and its quality gate's verdict when it has one. */
export function builtSentence(done: string, verdict: string | null | undefined): string {
  const sentence = /[.!?…]$/.test(done) ? done : `${done}.`;
  return verdict ? `${sentence} ${translate("Quality gate: {verdict}.", { verdict: translate(spaced(verdict)) })}` : sentence;
}

function VersionFacts({ v }: { v: AssetVersion }) {
  return (
    <>
      <dt>{translate("Built")}</dt>
      <dd>{v.stats.triangles} tris · {v.stats.vertices} verts · {v.stats.materials} mat</dd>
      <dt>{translate("Dimensions")}</dt>
      <dd>{dimensionsText(v)}</dd>
      <dt>{translate("Object ids")}</dt>
      <dd className="small">{v.objectIds.join(", ")}</dd>
    </>
  );
}

function Critique({ s }: { s: Asset3dSessionView }) {
  const c = s.critiqueV2;
  if (c) {
    return (
      <section className="card threed-box" data-testid="critique">
        <div>
          {translate("Visual critique")} <Badge tone={ratingTone(c.overall)}>{ratingLabel(c.overall)}</Badge>{" "}
          <span className="muted">({c.source}, {translate("qualitative")} · {c.views.join("/")})</span>
        </div>
        {c.categories.map((r) => (
          <div key={r.category} className={`small rating-${ratingTone(r.rating)}`}>{spaced(r.category)} — {r.reason}</div>
        ))}
        {c.structuralProblems.length ? (
          <div className="banner threed-warning">{translate("Structural:")} {c.structuralProblems.join("; ")}</div>
        ) : null}
        {c.subjectiveSuggestions.length ? (
          <div className="small">{translate("Suggestions (taste, not defects):")} {c.subjectiveSuggestions.join("; ")}</div>
        ) : null}
      </section>
    );
  }
  if (!s.critique) return null;
  return (
    <section className="card threed-box" data-testid="critique">
      <div>{translate("Visual critique")} <span className="muted">({s.critique.source}, {translate("qualitative")})</span></div>
      <div>{translate("Overall:")} {s.critique.overall}</div>
      <div className="small">{s.critique.silhouette}. {s.critique.proportions}. {s.critique.robloxAppropriateness}.</div>
    </section>
  );
}
