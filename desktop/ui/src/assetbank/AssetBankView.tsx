// The Asset Bank: the assets Quorvane made or imported on this machine
// (search, categories, details and their actions, import), and the models
// the community shares (browse, like, report, view in 3D, add to the game).
import { lazy, Suspense, useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { Badge, Dialog, ErrorBanner, Icon, Spinner } from "../components";
import { isOne, translate, translateIn } from "../i18n";
import { pickFile } from "../ipc/plugins";
import { announce, useResultsSaid } from "../lib/announce";
import { commandError, invoke } from "../lib/command";
import { formatBytes, timeAgo } from "../lib/format";
import type { AppSettings, Project } from "../lib/records";
import type { Presence } from "../lib/handRecords";
import type { Log } from "../workspace/activity";
import {
  assetFacts, buildQuery, canAddToGame, CATEGORIES, categoryLabel, communityDelay, flipLike, importedName, IMPORT_KINDS,
  importInput, madeByWorkshop, modelPathFor, reachable, readPictureOnce, searchDelay, showsCategories, SORTS,
  STATUS, summaryLine,
  type AssetBankStorage, type AssetCompatibility, type AssetDeleteImpact, type AssetRecord, type AssetSearchHit,
  type AssetType, type AssetUsage, type BankFilters, type CommunityModel, type CommunityPage, type ImportCheck,
  type ImportDuplicate,
} from "./logic";
import "./assetbank.css";

const ModelViewer = lazy(() => import("../threed/ModelViewer"));

export interface AssetBankViewProps {
  project: Project;
  settings: AppSettings | null;
  presence: Presence | null;
  log: Log;
  toast: (message: string) => void;
  openThreeD: () => void;
  openUiDesign: () => void;
}

const message = (e: unknown) => commandError(e).message;

export default function AssetBankView(props: AssetBankViewProps) {
  const [section, setSection] = useState<"mine" | "community">("mine");
  return (
    <div className="assetbank">
      <div className="row gap-sm assetbank-tabs" role="tablist" aria-label={translate("Asset Bank")}>
        {(["mine", "community"] as const).map((s) => (
          <button key={s} type="button" role="tab" aria-selected={section === s}
            className={`pill${section === s ? " active" : ""}`} onClick={() => setSection(s)}>
            {s === "mine" ? translate("My assets") : translate("Community")}
          </button>
        ))}
      </div>
      {section === "mine" ? <MyAssets {...props} /> : <CommunitySection {...props} />}
    </div>
  );
}

// --- My assets -----------------------------------------------------------------

function MyAssets({ project, settings, presence, log, openThreeD, openUiDesign }: AssetBankViewProps) {
  const [filters, setFilters] = useState<BankFilters>({
    category: null, scope: "all", sort: "newest", text: "", favoritesOnly: false,
    showArchived: settings?.bank?.showArchived ?? false,
  });
  const [hits, setHits] = useState<AssetSearchHit[] | null>(null);
  const [storage, setStorage] = useState<AssetBankStorage | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [open, setOpen] = useState<AssetRecord | null>(null);
  const runs = useRef(0);
  const query = useMemo(() => buildQuery(filters, project.id), [filters, project.id]);
  const sayResults = useResultsSaid();

  const search = useCallback(async () => {
    const run = ++runs.current;
    setLoading(true);
    try {
      const found = await invoke<AssetSearchHit[]>("asset_bank_search", { query });
      const figures = await invoke<AssetBankStorage>("asset_bank_storage", {});
      if (run !== runs.current) return;
      setHits(found);
      setStorage(figures);
      setBanner(null);
      // What the page shows for no result, said the same: an empty bank is no filter's doing.
      sayResults(query.text ?? "", found.length,
        figures.assetCount > 0 ? translate("Nothing matches those filters") : translate("Your Asset Bank is empty"));
    } catch (e) {
      if (run !== runs.current) return;
      setBanner(message(e));
      setHits([]);
    } finally {
      if (run === runs.current) setLoading(false);
    }
  }, [query, sayResults]);

  useEffect(() => {
    const delay = searchDelay(query.text ?? "");
    if (delay === 0) {
      void search();
      return;
    }
    const timer = setTimeout(() => void search(), delay);
    return () => clearTimeout(timer);
  }, [search, query.text]);

  const set = (change: Partial<BankFilters>) => setFilters((f) => ({ ...f, ...change }));

  // Every action: clear the banner, run, log and say its success (or say
  // why not: the banner may lie behind the details dialog), search again.
  const act = async <T,>(work: () => Promise<T>, success?: (r: T) => string | null): Promise<T | undefined> => {
    setBanner(null);
    try {
      const r = await work();
      const text = success?.(r);
      if (text) {
        log("info", text);
        announce(text);
      }
      void search();
      return r;
    } catch (e) {
      setBanner(message(e));
      announce(message(e));
      return undefined;
    }
  };

  const importAsset = () =>
    act(async () => {
      const path = await pickFile(translate("Import an asset"), IMPORT_KINDS);
      if (!path) return null;
      const [check, duplicate] = await invoke<[ImportCheck, ImportDuplicate | null]>("asset_bank_check_import", { path });
      const name = importedName(path);
      if (!check.safe) throw new Error(translate("Cannot import {name}: {problems}", { name, problems: check.problems.join("; ") }));
      if (duplicate)
        throw new Error(translate("{message} Open it from the library, or create a variant of it instead.", { message: duplicate.message }));
      await invoke("asset_bank_create", { input: importInput(path, check, project.id) });
      return translate("Imported {name} ({size}).", { name, size: formatBytes(check.sizeBytes) });
    }, (r) => r).catch(() => undefined);

  const results = hits ?? [];
  const countOf = (type: AssetType) => results.filter((h) => h.asset.assetType === type).length;
  // Shared only on the user's yes; settings not read yet say the cautious thing.
  const sharing = settings ? settings.shareAssetsWithCommunity === true : true;

  let body: ReactNode;
  if (loading && hits === null) {
    body = <div className="row gap-sm muted"><Spinner /> {translate("Loading library…")}</div>;
  } else if (showsCategories(filters)) {
    body = (
      <>
        <p className="muted">
          {sharing
            ? translate("Everything Quorvane has made or imported on this machine. The models you accept in the model workshop are also shared with the Quorvane community: you can turn that off in Settings.")
            : translate("Everything Quorvane has made or imported on this machine. Local to this computer — nothing is uploaded, and nothing is shared between projects unless you do it.")}
        </p>
        <div className="assetbank-categories">
          {CATEGORIES.map((c) => {
            const n = countOf(c.type);
            return (
              <button key={c.type} type="button" className="card assetbank-category" data-testid={`category-${c.type}`}
                onClick={() => set({ category: c.type })}>
                <Icon as={c.icon} size={22} />
                <span>{translate(c.label)}</span>
                <span className="muted small">{n}</span>
                {!c.alwaysAvailable && n === 0 ? <span className="muted small">{translate("not generated yet")}</span> : null}
              </button>
            );
          })}
        </div>
      </>
    );
  } else if (results.length === 0) {
    body = storage && storage.assetCount > 0 ? (
      <div className="empty">
        <h3>{translate("Nothing matches those filters")}</h3>
        <p className="muted">{translate("Try a different search, or clear the filters.")}</p>
      </div>
    ) : (
      <div className="empty">
        <h3>{translate("Your Asset Bank is empty")}</h3>
        <p className="muted">{translate("Save models, UI, images and sounds here to reuse them across projects instead of rebuilding them.")}</p>
        <div className="row gap-sm">
          <button type="button" className="btn" onClick={openThreeD}>{translate("Create a 3D asset")}</button>
          <button type="button" className="btn" onClick={() => void importAsset()}>{translate("Import an asset")}</button>
        </div>
      </div>
    );
  } else {
    body = (
      <>
        <p className="muted small" data-testid="bank-summary" title={storage ? translate("Local disk used by previews and thumbnails") : undefined}>
          {summaryLine(results, storage)}
        </p>
        <div className="assetbank-grid">
          {results.map((h) => <AssetCard key={h.asset.id} asset={h.asset} projectId={project.id} onOpen={() => setOpen(h.asset)} />)}
        </div>
      </>
    );
  }

  return (
    <section className="assetbank-mine">
      <div className="row gap-sm assetbank-head">
        <input type="search" className="input" value={filters.text} placeholder={translate("Search assets…")}
          aria-label={translate("Search assets…")} onChange={(e) => set({ text: e.target.value })} />
        <button type="button" className="btn" onClick={() => void importAsset()}>{translate("Import")}</button>
        <button type="button" className="btn primary" onClick={openThreeD}>{translate("New 3D asset")}</button>
      </div>
      <div className="row gap-sm assetbank-filters">
        {filters.category ? (
          <span className="row gap-xs">
            <button type="button" className="btn-link" onClick={() => set({ category: null })}>{translate("Library")}</button>
            <Icon as="chevron-right" />
            <span>{translate(categoryLabel(filters.category))}</span>
          </span>
        ) : null}
        {(["all", "project"] as const).map((s) => (
          <button key={s} type="button" className={`pill${filters.scope === s ? " active" : ""}`} aria-pressed={filters.scope === s}
            onClick={() => set({ scope: s })}>
            {s === "all" ? translate("All") : translate("This project")}
          </button>
        ))}
        <button type="button" className={`pill${filters.favoritesOnly ? " active" : ""}`} aria-pressed={filters.favoritesOnly}
          onClick={() => set({ favoritesOnly: !filters.favoritesOnly })}>
          {translate("Favorites")}
        </button>
        <button type="button" className="btn-link" onClick={() => set({ showArchived: !filters.showArchived })}>
          {filters.showArchived ? translate("Hide archived") : translateIn("Show archived", "asset bank")}
        </button>
        <select className="input" aria-label={translate("Sort")} value={filters.sort}
          onChange={(e) => set({ sort: e.target.value as BankFilters["sort"] })}>
          {SORTS.map(([value, label]) => <option key={value} value={value}>{translate(label)}</option>)}
        </select>
      </div>
      {presence ? (
        <div className={`row gap-sm assetbank-engine tone-${presence.state === "ready" ? "success" : presence.state === "error" ? "error" : "active"}`}>
          <span className={`dot${presence.state === "syncing" || presence.state === "connecting" ? " pulse" : ""}`} />
          <strong>{presence.headline}</strong>
          {presence.sessionName ? <span className="small">{presence.sessionName}</span> : null}
          <span className="muted small">{presence.detail}</span>
          <button type="button" className="btn small" onClick={openThreeD}>{translate("Open 3D Studio")}</button>
        </div>
      ) : null}
      <ErrorBanner message={banner} onDismiss={() => setBanner(null)} />
      {body}
      {open ? (
        <AssetDetails asset={open} project={project} log={log} act={act} onChange={setOpen} onClose={() => setOpen(null)}
          openThreeD={openThreeD} openUiDesign={openUiDesign} />
      ) : null}
    </section>
  );
}

/** A picture read once the element comes within 200 pixels of the visible area. */
function useLazyPicture(projectId: string, path: string | null) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [picture, setPicture] = useState<string | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || !path) return;
    let alive = true;
    const read = () => void readPictureOnce(projectId, path).then((p) => alive && setPicture(p));
    if (typeof IntersectionObserver === "undefined") {
      read();
      return () => { alive = false; };
    }
    const seen = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        seen.disconnect();
        read();
      }
    }, { rootMargin: "200px" });
    seen.observe(el);
    return () => {
      alive = false;
      seen.disconnect();
    };
  }, [projectId, path]);
  return { ref, picture };
}

function AssetCard({ asset, projectId, onOpen }: { asset: AssetRecord; projectId: string; onOpen: () => void }) {
  const { ref, picture } = useLazyPicture(projectId, asset.thumbnailPath);
  const status = STATUS[asset.status];
  return (
    <button type="button" className="card assetbank-card" data-testid="asset-card" onClick={onOpen} title={asset.name}>
      <div ref={ref} className="assetbank-thumb">
        {picture ? <img src={picture} alt="" /> : <Icon as="box" size={28} />}
        {asset.favorite ? <span className="assetbank-star" aria-label={translate("Favorite")} title={translate("Favorite")}>★</span> : null}
      </div>
      <span className="assetbank-name">{asset.name}</span>
      <span className="row gap-xs">
        {asset.status !== "ready" && asset.status !== "exported" ? <Badge tone={status.tone}>{translate(status.label)}</Badge> : null}
        {asset.baseAssetId ? <Badge>{translate("variant")}</Badge> : null}
        <span className="muted small">
          {asset.usageCount > 0 ? translate("used {n}x", { n: asset.usageCount }) : timeAgo(asset.updatedAt)}
        </span>
      </span>
    </button>
  );
}

type Act = <T>(work: () => Promise<T>, success?: (r: T) => string | null) => Promise<T | undefined>;

function AssetDetails({ asset, project, log, act, onChange, onClose, openThreeD, openUiDesign }: {
  asset: AssetRecord; project: Project; log: Log; act: Act; onChange: (a: AssetRecord) => void; onClose: () => void;
  openThreeD: () => void; openUiDesign: () => void;
}) {
  const [variants, setVariants] = useState<AssetRecord[]>([]);
  const about = useId();
  const [usage, setUsage] = useState<AssetUsage[]>([]);
  const [suggested, setSuggested] = useState<string[]>([]);
  const [picture, setPicture] = useState<string | null>(null);
  const [glb, setGlb] = useState<string | null>(null);
  const [modelState, setModelState] = useState<"none" | "loading" | "ready" | "failed">("none");
  const [impact, setImpact] = useState<AssetDeleteImpact | null>(null);
  const id = asset.id;
  const modelPath = modelPathFor(asset);

  useEffect(() => {
    invoke<AssetRecord[]>("asset_bank_variants", { assetId: id }).then(setVariants, () => {});
    invoke<AssetUsage[]>("asset_bank_usage", { assetId: id }).then(setUsage, () => {});
    invoke<string[]>("asset_bank_suggested_tags", { assetId: id }).then(setSuggested, () => {});
  }, [id]);
  useEffect(() => {
    const path = asset.thumbnailPath ?? asset.previewPath;
    if (path) void readPictureOnce(project.id, path).then(setPicture);
  }, [asset.thumbnailPath, asset.previewPath, project.id]);
  useEffect(() => {
    if (!modelPath) return;
    let alive = true;
    setModelState("loading");
    invoke<string>("read_asset_file", { projectId: project.id, path: modelPath }).then(
      (b64) => { if (alive) { setGlb(b64); setModelState("ready"); } },
      () => { if (alive) setModelState("failed"); },
    );
    return () => { alive = false; };
  }, [modelPath, project.id]);
  const replacing = (cmd: string, args: Record<string, unknown>, success?: (a: AssetRecord) => string | null) =>
    act(() => invoke<AssetRecord>(cmd, args), (a) => { onChange(a); return success ? success(a) : null; });
  const workshopMade = madeByWorkshop(asset);
  const name = asset.name;
  const useIn = () =>
    act(async () => {
      const c = await invoke<AssetCompatibility>("asset_bank_compatibility", { assetId: id, projectId: project.id });
      if (c.blockers.length) throw new Error(c.blockers.join(" "));
      for (const w of c.warnings) log("warn", w);
      await invoke("asset_bank_use_in_project", { assetId: id, projectId: project.id, projectPath: null, replaceExisting: false });
      return null;
    }, () => translate("{asset} is now used by {project}.", { asset: name, project: project.name }));

  let viewer: ReactNode;
  if (modelState === "loading") viewer = <div className="model-viewer empty muted"><Spinner /> {translate("Loading the 3D model…")}</div>;
  else if (modelState === "ready" && glb)
    viewer = (
      <Suspense fallback={<div className="model-viewer empty muted">{translate("Loading the 3D model…")}</div>}>
        <ModelViewer glb={glb} previews={picture ? [picture] : []} showScale />
      </Suspense>
    );
  else if (picture)
    viewer = (
      <div className="assetbank-picture">
        <img src={picture} alt="" />
        {modelState === "failed" ? <p className="muted small">{translate("The 3D model could not be opened: here is its picture.")}</p> : null}
      </div>
    );
  else viewer = <div className="model-viewer empty muted">{translate("No preview render")}</div>;

  const facts = assetFacts(asset, usage.length, timeAgo(asset.updatedAt));
  return (
    <Dialog className="dialog assetbank-details" label={name} data-testid="asset-details" aria-describedby={`${about}-by ${about}-what`}
      onEscape={onClose} onBackdrop={onClose}>
      <div className="assetbank-details-view">{viewer}</div>
      <div className="assetbank-details-side">
        <h2>{name}</h2>
        {asset.license?.creator ? <p className="muted" id={`${about}-by`}>{translate("Created by {name}", { name: asset.license.creator })}</p> : null}
        {asset.description ? <p id={`${about}-what`}>{asset.description}</p> : null}
        <dl className="assetbank-facts">
          {facts.map(([label, text, tone]) => (
            <div key={label} className="row gap-sm">
              <dt className="muted">{translate(label)}</dt>
              <dd>{tone ? <Badge tone={tone}>{text}</Badge> : text}</dd>
            </div>
          ))}
        </dl>
        {asset.tags.length ? <div className="row gap-xs wrap">{asset.tags.map((t) => <Badge key={t}>{t}</Badge>)}</div> : null}
        {suggested.length ? (
          <div className="row gap-xs wrap">
            <span className="muted small">{translate("Suggested:")}</span>
            {suggested.slice(0, 6).map((t) => (
              <button key={t} type="button" className="btn small"
                onClick={() => void replacing("asset_bank_update", { assetId: id, name: null, description: null, tags: [...asset.tags, t] })}>
                + {t}
              </button>
            ))}
          </div>
        ) : null}
        {asset.baseAssetId ? <p className="muted small">{translate("Derived from another asset — its lineage is kept so you can trace where it came from.")}</p> : null}
        {variants.length ? (
          <div>
            <h4>{translate("Variants")}</h4>
            {variants.map((v) => <div key={v.id} className="small">{v.name} · {translate(STATUS[v.status].label)}</div>)}
          </div>
        ) : null}
        {usage.length ? <p className="small">{translate(usage.length === 1 ? "Used by {n} project." : "Used by {n} projects.", { n: usage.length })}</p> : null}
        {impact ? (
          <div className={`banner ${impact.safe ? "banner-info" : "banner-warn"}`} role="status" data-testid="delete-impact">
            <span>{impact.message}</span>
            <div className="row gap-sm">
              <button type="button" className="btn small" onClick={() => setImpact(null)}>{translate("Cancel")}</button>
              <button type="button" className="btn small"
                onClick={() => { setImpact(null); void replacing("asset_bank_set_archived", { assetId: id, archived: true }, () => translate("Archived instead of deleted.")); }}>
                {translate("Archive instead")}
              </button>
              <button type="button" className="btn small danger"
                onClick={() => void act(() => invoke("asset_bank_delete", { assetId: id }), () => {
                  onClose();
                  return translate("{name} removed from the library. Project copies were kept.", { name });
                })}>
                {translate("Delete anyway")}
              </button>
            </div>
          </div>
        ) : null}
        <div className="row gap-sm wrap assetbank-actions">
          {workshopMade && canAddToGame(project.engine) ? (
            <button type="button" className="btn primary"
              onClick={() => void act(() => invoke("asset_bank_insert_model", { assetId: id, projectId: project.id }),
                () => translate("{asset} was added to your game in Roblox Studio.", { asset: name }))}>
              {translate("Add to my game in Studio")}
            </button>
          ) : null}
          {workshopMade ? (
            <button type="button" className="btn"
              onClick={() => void act(() => invoke("community_share", { assetId: id }),
                () => translate("{asset} is shared with the community.", { asset: name }))}>
              {translate("Share with the community")}
            </button>
          ) : null}
          <button type="button" className={`btn${workshopMade ? "" : " primary"}`} onClick={() => void useIn()}>
            {translate("Use in {name}", { name: project.name })}
          </button>
          <button type="button" className="btn"
            onClick={() => void act(() => invoke("asset_bank_create_variant", { baseId: id, name: translate("{name} variant", { name }), tag: "variant" }),
              () => translate("Created a variant of {name}.", { name }))}>
            {translate("Create variant")}
          </button>
          <button type="button" className="btn" onClick={() => void replacing("asset_bank_set_favorite", { assetId: id, favorite: !asset.favorite })}>
            {translate(asset.favorite ? "Unfavorite" : "Favorite")}
          </button>
          {asset.projectId ? (
            <button type="button" className="btn"
              onClick={() => void replacing("asset_bank_promote", { assetId: id }, () => translate("{name} saved to My Assets.", { name }))}>
              {translate("Save to My Assets")}
            </button>
          ) : null}
          {asset.assetType === "three_d_model" ? <button type="button" className="btn" onClick={openThreeD}>{translate("Open 3D Studio")}</button> : null}
          {asset.assetType === "ui_component" || asset.assetType === "ui_kit" ? (
            <button type="button" className="btn" onClick={openUiDesign}>{translate("Open UI Design")}</button>
          ) : null}
          <button type="button" className="btn" onClick={() => void replacing("asset_bank_set_archived", { assetId: id, archived: !asset.archived })}>
            {translate(asset.archived ? "Restore" : "Archive")}
          </button>
          <button type="button" className="btn danger"
            onClick={() => void act(() => invoke<AssetDeleteImpact>("asset_bank_delete_impact", { assetId: id })).then((i) => i && setImpact(i))}>
            {translate("Delete")}
          </button>
        </div>
        <button type="button" className="btn" onClick={onClose}>{translate("Close")}</button>
      </div>
    </Dialog>
  );
}

// --- Community -------------------------------------------------------------------

function CommunitySection({ project, log, toast }: AssetBankViewProps) {
  const [sort, setSort] = useState<"recent" | "likes">("recent");
  const [text, setText] = useState("");
  const [items, setItems] = useState<CommunityModel[] | null>(null);
  const [hasMore, setHasMore] = useState(false);
  const [page, setPage] = useState(1);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [viewing, setViewing] = useState<CommunityModel | null>(null);
  const [reporting, setReporting] = useState<CommunityModel | null>(null);
  const requests = useRef(0);
  const sayResults = useResultsSaid();
  const addable = canAddToGame(project.engine);

  const load = useCallback(async (wanted: number) => {
    const run = ++requests.current;
    try {
      const answer = await invoke<CommunityPage | null>("community_list", { sort, query: text, page: wanted });
      if (run !== requests.current) return;
      const got = answer?.items ?? [];
      setItems((old) => (wanted === 1 ? got : [...(old ?? []), ...got]));
      setHasMore(Boolean(answer?.hasMore));
      setPage(wanted);
      setFailure(null);
      if (wanted === 1) sayResults(text, got.length, translate("Nothing matches this search."));
    } catch (e) {
      if (run !== requests.current) return;
      setFailure(message(e));
      if (wanted === 1) setItems([]);
    }
  }, [sort, text, sayResults]);

  useEffect(() => {
    const delay = communityDelay(text);
    if (delay === 0) {
      void load(1);
      return;
    }
    const timer = setTimeout(() => void load(1), delay);
    return () => clearTimeout(timer);
  }, [load, text]);

  const succeed = (line: string) => {
    log("info", line);
    toast(line);
  };
  const replace = (m: CommunityModel) => setItems((list) => (list ?? []).map((x) => (x.id === m.id ? m : x)));

  const like = async (m: CommunityModel) => {
    const flipped = flipLike(m);
    replace(flipped);
    try {
      const answer = await invoke<Partial<CommunityModel> | null>("community_like", { id: m.id, liked: flipped.liked });
      if (answer && typeof answer === "object") replace({ ...flipped, ...answer });
    } catch (e) {
      replace(m);
      setFailure(message(e));
    }
  };
  const insert = async (m: CommunityModel) => {
    setBusy(m.id);
    try {
      await invoke("community_insert_model", { id: m.id, name: m.name, creator: m.creator });
      succeed(translate("{asset} was added to your game in Roblox Studio.", { asset: m.name }));
      return true;
    } catch (e) {
      setFailure(message(e));
      return false;
    } finally {
      setBusy(null);
    }
  };
  const remove = async (m: CommunityModel) => {
    setBusy(m.id);
    try {
      await invoke("community_delete", { id: m.id });
      setItems((list) => (list ?? []).filter((x) => x.id !== m.id));
      succeed(translate("{name} was removed from the community.", { name: m.name }));
    } catch (e) {
      setFailure(message(e));
    } finally {
      setBusy(null);
    }
  };

  let body: ReactNode;
  if (items === null) body = <p className="muted">{translate("Loading…")}</p>;
  else if (items.length === 0)
    body = <p className="muted">{translate(text.trim() ? "Nothing matches this search." : "No shared model yet. The models you accept are shared here.")}</p>;
  else
    body = (
      <div className="assetbank-grid">
        {items.map((m) => (
          <CommunityCard key={m.id} model={m} addable={addable} busy={busy !== null} onView={() => setViewing(m)}
            onLike={() => void like(m)} onInsert={() => void insert(m)} onRemove={() => void remove(m)} onReport={() => setReporting(m)} />
        ))}
      </div>
    );

  return (
    <section className="assetbank-community">
      <div className="row gap-sm assetbank-head">
        <div className="row gap-xs" role="group" aria-label={translate("Sort")}>
          {(["recent", "likes"] as const).map((s) => (
            <button key={s} type="button" className={`pill${sort === s ? " active" : ""}`} aria-pressed={sort === s} onClick={() => setSort(s)}>
              {s === "recent" ? translate("Newest") : translate("Most liked")}
            </button>
          ))}
        </div>
        <input type="search" className="input" value={text} placeholder={translate("Search the community…")}
          aria-label={translate("Search the community…")} onChange={(e) => setText(e.target.value)} />
      </div>
      {failure ? <p className="error-text" role="alert">{failure}</p> : null}
      {body}
      {hasMore ? <button type="button" className="btn" onClick={() => void load(page + 1)}>{translate("Show more")}</button> : null}
      {viewing ? (
        <CommunityViewer model={viewing} addable={addable} onClose={() => setViewing(null)}
          onInsert={async () => { if (await insert(viewing)) setViewing(null); }} />
      ) : null}
      {reporting ? (
        <ReportDialog model={reporting} onClose={() => setReporting(null)}
          onSent={() => { setReporting(null); succeed(translate("Thanks: the Quorvane team will look at it.")); }} />
      ) : null}
    </section>
  );
}

const previews = new Map<string, Promise<string | null>>();
function communityPreview(id: string): Promise<string | null> {
  let known = previews.get(id);
  if (!known) {
    known = invoke<string>("community_preview", { id }).then((b64) => (b64 ? `data:image/png;base64,${b64}` : null), () => null);
    previews.set(id, known);
  }
  return known;
}

function CommunityCard({ model, addable, busy, onView, onLike, onInsert, onRemove, onReport }: {
  model: CommunityModel; addable: boolean; busy: boolean; onView: () => void; onLike: () => void; onInsert: () => void;
  onRemove: () => void; onReport: () => void;
}) {
  const [picture, setPicture] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let alive = true;
    void communityPreview(model.id).then((p) => alive && setPicture(p));
    return () => { alive = false; };
  }, [model.id]);
  const offline = !model.mine && !model.available;
  return (
    <div className="card assetbank-card" data-testid="community-card">
      <button type="button" className="assetbank-thumb" title={translate("See it in 3D")} aria-label={translate("See it in 3D")} onClick={onView}>
        {picture ? <img src={picture} alt="" /> : picture === undefined ? "…" : <Icon as="box" size={28} />}
      </button>
      <span className="assetbank-name">{model.name}</span>
      <span className="muted small">{translate("by {name}", { name: model.creator })}</span>
      {offline ? (
        <span className="muted small" title={translate("This model stays on its creator's computer: it can be downloaded while their Quorvane is open.")}>
          {translate("Creator offline")}
        </span>
      ) : null}
      <div className="row gap-xs wrap">
        <button type="button" className={`btn small like${model.liked ? " liked" : ""}`} aria-pressed={model.liked}
          aria-label={translate(model.liked ? "Unlike" : "Like")} title={translate(model.liked ? "Unlike" : "Like")} onClick={onLike}>
          {model.liked ? "♥" : "♡"} <span data-testid="like-count">{model.likeCount}</span>
        </button>
        {addable ? (
          <button type="button" className="btn small" disabled={busy || offline} onClick={onInsert}>{translate("Add to my game")}</button>
        ) : null}
        {model.mine ? (
          <button type="button" className="btn small" disabled={busy} onClick={onRemove}>{translate("Remove")}</button>
        ) : (
          <button type="button" className="btn small" onClick={onReport}>{translate("Report")}</button>
        )}
      </div>
    </div>
  );
}

function CommunityViewer({ model, addable, onClose, onInsert }: {
  model: CommunityModel; addable: boolean; onClose: () => void; onInsert: () => Promise<void>;
}) {
  const [picture, setPicture] = useState<string | null>(null);
  const [glb, setGlb] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const fetchable = reachable(model);
  const text = useId();
  useEffect(() => {
    void communityPreview(model.id).then(setPicture);
    if (fetchable) invoke<string>("community_model", { id: model.id }).then(setGlb, (e) => setFailure(message(e)));
  }, [model.id, fetchable]);
  return (
    <Dialog className="dialog assetbank-details" label={model.name} aria-describedby={`${text}-by ${text}-likes ${text}-offline`}
      onEscape={onClose} onBackdrop={onClose}>
      <div className="assetbank-details-view">
        <Suspense fallback={<div className="model-viewer empty muted">{translate("Loading the 3D model…")}</div>}>
          <ModelViewer glb={glb} previews={picture ? [picture] : []} showScale />
        </Suspense>
      </div>
      <div className="assetbank-details-side">
        <h2>{model.name}</h2>
        <p className="muted" id={`${text}-by`}>{translate("by {name}", { name: model.creator })}</p>
        <p id={`${text}-likes`}>{translate(isOne(model.likeCount) ? "{n} like" : "{n} like(s)", { n: model.likeCount })}</p>
        {!fetchable ? <p className="muted small" id={`${text}-offline`}>{translate("Creator offline: the 3D view comes back when their Quorvane is open.")}</p> : null}
        {failure ? <p className="error-text" role="alert">{failure}</p> : null}
        <div className="row gap-sm">
          {addable ? <button type="button" className="btn primary" disabled={!fetchable} onClick={() => void onInsert()}>{translate("Add to my game")}</button> : null}
          <button type="button" className="btn" onClick={onClose}>{translate("Close")}</button>
        </div>
      </div>
    </Dialog>
  );
}

const REASONS: [string, string][] = [
  ["inappropriate", "Inappropriate content"],
  ["stolen", "Stolen from someone else"],
  ["broken", "Broken or unusable"],
  ["other", "Something else"],
];

function ReportDialog({ model, onClose, onSent }: { model: CommunityModel; onClose: () => void; onSent: () => void }) {
  const [reason, setReason] = useState("inappropriate");
  const [details, setDetails] = useState("");
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const send = async () => {
    setSending(true);
    setFailure(null);
    try {
      await invoke("community_report", { id: model.id, reason, details });
      onSent();
    } catch (e) {
      setFailure(message(e));
    } finally {
      setSending(false);
    }
  };
  const title = translate("Report {name}", { name: model.name });
  return (
    <Dialog label={title} onEscape={onClose}>
      <h2>{title}</h2>
      <div role="radiogroup">
        {REASONS.map(([value, label]) => (
          <label key={value} className="row gap-sm">
            <input type="radio" name="report-reason" value={value} checked={reason === value} onChange={() => setReason(value)} />
            {translate(label)}
          </label>
        ))}
      </div>
      <label>
        {translate("Details (optional)")}
        <textarea className="input" rows={3} maxLength={500} value={details} onChange={(e) => setDetails(e.target.value)} />
      </label>
      {failure ? <p className="error-text" role="alert">{failure}</p> : null}
      <div className="row gap-sm">
        <button type="button" className="btn" onClick={onClose}>{translate("Cancel")}</button>
        <button type="button" className="btn primary" disabled={sending} onClick={() => void send()}>{translate("Send the report")}</button>
      </div>
    </Dialog>
  );
}
