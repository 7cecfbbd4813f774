// What the Asset Bank view works out without drawing: the search query, the
// categories, labels and tones, the facts of an asset, the import's new
// asset, the thumbnails read once, and the optimistic like.
import type { IconName } from "../components/icons";
import { translate, translateIn, uiLocale } from "../i18n";
import { invoke } from "../lib/command";
import { formatBytes } from "../lib/format";

export type AssetType =
  | "three_d_model" | "rig" | "animation" | "material" | "texture" | "image" | "icon" | "ui_component"
  | "ui_kit" | "sound" | "music" | "template" | "game_system" | "other";
export type AssetStatus = "draft" | "approved" | "ready" | "exported" | "failed" | "archived";
export type AssetSort = "newest" | "oldest" | "recently_used" | "most_used" | "alphabetical" | "favorites";

export interface LicenseInfo {
  licenseType?: string;
  licenseNotes?: string;
  creator?: string | null;
}

export interface AssetRecord {
  id: string;
  name: string;
  assetType: AssetType;
  projectId: string | null;
  sourceProjectId: string | null;
  sourceType: string;
  description: string;
  tags: string[];
  createdAt: string;
  updatedAt: string;
  lastUsedAt: string | null;
  usageCount: number;
  favorite: boolean;
  archived: boolean;
  visibility: string;
  currentVersionId: string | null;
  thumbnailPath: string | null;
  previewPath: string | null;
  metadata: unknown;
  engineTargets: string[];
  status: AssetStatus;
  baseAssetId: string | null;
  baseVersionId: string | null;
  license: LicenseInfo | null;
}

export interface AssetSearchHit {
  asset: AssetRecord;
  score: number;
  matched: string[];
}

export interface AssetBankStorage {
  assetCount: number;
  archivedCount: number;
  versionCount: number;
  previewBytes: number;
  thumbnailBytes: number;
}

export interface AssetQuery {
  text: string | null;
  scope: "all" | "project";
  projectId: string | null;
  assetTypes: AssetType[];
  favorite: boolean | null;
  robloxReady: boolean | null;
  includeArchived: boolean;
  sort: AssetSort;
}

export interface AssetUsage {
  assetId: string;
  projectId: string;
  version: number;
  usedAt: string;
  projectPath: string | null;
}

export interface AssetDeleteImpact {
  assetId: string;
  assetName: string;
  usedBy: AssetUsage[];
  safe: boolean;
  message: string;
}

export interface ImportCheck {
  safe: boolean;
  assetType: AssetType | null;
  engineTarget: string;
  extension: string;
  sizeBytes: number;
  problems: string[];
  contentHash: string | null;
}

export interface ImportDuplicate {
  existingAssetId: string;
  existingName: string;
  message: string;
}

export interface AssetCompatibility {
  compatible: boolean;
  blockers: string[];
  warnings: string[];
}

/** One shared model of the community, as the service lists it. */
export interface CommunityModel {
  id: string;
  name: string;
  creator: string;
  likeCount: number;
  liked: boolean;
  mine: boolean;
  available: boolean;
}

export interface CommunityPage {
  items: CommunityModel[];
  hasMore: boolean;
}

export interface BankFilters {
  category: AssetType | null;
  scope: "all" | "project";
  sort: AssetSort;
  text: string;
  favoritesOnly: boolean;
  showArchived: boolean;
}

export function buildQuery(f: BankFilters, projectId: string | null): AssetQuery {
  const text = f.text.trim();
  return {
    text: text === "" ? null : text,
    scope: f.scope,
    projectId,
    assetTypes: f.category ? [f.category] : [],
    favorite: f.favoritesOnly ? true : null,
    robloxReady: null,
    includeArchived: f.showArchived,
    sort: f.sort,
  };
}

/** The pause before a search runs: only while something is typed. */
export const searchDelay = (text: string) => (text !== "" ? 150 : 0);
export const communityDelay = (text: string) => (text !== "" ? 300 : 0);

/** The category grid shows when nothing narrows the results. */
export const showsCategories = (f: BankFilters) => f.category === null && f.text === "" && !f.favoritesOnly;

export const CATEGORIES: { type: AssetType; label: string; icon: IconName; alwaysAvailable: boolean }[] = [
  { type: "three_d_model", label: "3D models", icon: "box", alwaysAvailable: true },
  { type: "ui_component", label: "UI components", icon: "layout-grid", alwaysAvailable: true },
  { type: "material", label: "Materials", icon: "layers", alwaysAvailable: false },
  { type: "animation", label: "Animations", icon: "monitor-play", alwaysAvailable: false },
  { type: "image", label: "Images", icon: "image", alwaysAvailable: false },
  { type: "icon", label: "Icons", icon: "sparkles", alwaysAvailable: false },
  { type: "sound", label: "Sounds", icon: "volume-2", alwaysAvailable: false },
  { type: "template", label: "Templates", icon: "blocks", alwaysAvailable: false },
];

export const categoryLabel = (type: AssetType) => CATEGORIES.find((c) => c.type === type)?.label ?? type;

export const SORTS: [AssetSort, string][] = [
  ["newest", "Newest"],
  ["recently_used", "Recently used"],
  ["most_used", "Most used"],
  ["alphabetical", "A–Z"],
  ["favorites", "Favorites"],
];

export const STATUS: Record<AssetStatus, { label: string; tone: string }> = {
  draft: { label: "Draft", tone: "neutral" },
  approved: { label: "Approved", tone: "active" },
  ready: { label: "Roblox Ready", tone: "success" },
  exported: { label: "Exported", tone: "success" },
  failed: { label: "Failed", tone: "error" },
  archived: { label: "Archived", tone: "neutral" },
};

// The words of asset and source types as a user reads them (no "three d
// model"); French has its own for most.
const WORDS: Record<string, string> = {
  three_d_model: "3D model", rig: "rig", animation: "animation", material: "material", texture: "texture", image: "image",
  icon: "icon", ui_component: "UI component", ui_kit: "UI kit", sound: "sound", music: "music", template: "template",
  game_system: "game system", other: "other", quorvane_generated: "generated by Quorvane", generated: "generated",
  imported: "imported", project: "project", user_created: "created by you", variant: "variant",
};
/** A type or source value in words, in the page's language; an unknown one with "_" as spaces. */
export function wordsOf(value: string): string {
  const known = Object.prototype.hasOwnProperty.call(WORDS, value) ? WORDS[value] : null;
  return known ? translateIn(known, "asset word") : value.replace(/_/g, " ");
}

const metadataOf = (a: AssetRecord): Record<string, unknown> =>
  a.metadata && typeof a.metadata === "object" && !Array.isArray(a.metadata) ? (a.metadata as Record<string, unknown>) : {};

export const madeByWorkshop = (a: AssetRecord) => metadataOf(a).madeBy === "ai-window";

/** The facts of the details dialog, in their order: [label, text, tone?]. */
export function assetFacts(a: AssetRecord, usageRows: number, ago: string): [string, string, string?][] {
  const m = metadataOf(a);
  const out: [string, string, string?][] = [];
  out.push(["Status", translate(STATUS[a.status].label), STATUS[a.status].tone]);
  out.push(["Type", wordsOf(a.assetType)]);
  out.push(["Source", wordsOf(a.sourceType)]);
  out.push(["Engines", a.engineTargets.join(", ")]);
  if (typeof m.triangles === "number") {
    const materials = typeof m.materials === "number" ? m.materials : 0;
    out.push([
      "Geometry",
      `${translate("{n} triangles", { n: m.triangles.toLocaleString(uiLocale) })} · ${translate(
        materials === 1 ? "{n} material" : "{n} materials",
        { n: materials },
      )}`,
    ]);
  }
  if (Array.isArray(m.animations) && m.animations.length > 0) out.push(["Animations", m.animations.join(", ")]);
  if (typeof m.sizeBytes === "number") out.push(["Size", formatBytes(m.sizeBytes)]);
  out.push([
    "Used",
    a.usageCount > 0
      ? translate(usageRows === 1 ? "{count}x · {n} project" : "{count}x · {n} projects", { count: a.usageCount, n: usageRows })
      : translate("never"),
  ]);
  out.push(["Updated", ago]);
  return out;
}

/** The model file beside an asset's rendered preview, when it has one. */
export function modelPathFor(a: AssetRecord): string | null {
  if (a.assetType !== "three_d_model") return null;
  const picture = a.previewPath ?? a.thumbnailPath;
  if (!picture || !picture.toLowerCase().endsWith("preview.png")) return null;
  return picture.slice(0, picture.length - "preview.png".length) + "model.glb";
}

/** The summary line above the results. */
export function summaryLine(hits: AssetSearchHit[], storage: AssetBankStorage | null): string {
  const n = hits.length;
  let line = translate(n === 1 ? "{n} result" : "{n} results", { n });
  const favorites = hits.filter((h) => h.asset.favorite).length;
  if (favorites > 0) line += ` · ${translate("{n} favorite", { n: favorites })}`;
  if (storage) line += ` · ${formatBytes(storage.previewBytes + storage.thumbnailBytes)}`;
  return line;
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/** The extensions the bank imports (3D models, images, sounds, templates), which the page's own chooser lists. */
export const IMPORT_KINDS = ["glb", "gltf", "fbx", "obj", "png", "jpg", "jpeg", "webp", "wav", "mp3", "ogg", "json"];

/** The new asset an import makes from a checked file. */
export function importInput(path: string, check: ImportCheck, projectId: string | null) {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  return {
    name: dot > 0 ? name.slice(0, dot) : name,
    assetType: check.assetType ?? "other",
    projectId,
    sourceProjectId: projectId,
    sourceType: "imported",
    engineTargets: [check.engineTarget],
    status: "draft",
    metadata: { sizeBytes: check.sizeBytes, extension: check.extension, importedFrom: path },
  };
}
export const importedName = fileName;

// Each picture is read once while the app runs; a failed read is kept as none.
const pictures = new Map<string, Promise<string | null>>();
export function readPictureOnce(projectId: string, path: string): Promise<string | null> {
  let known = pictures.get(path);
  if (!known) {
    known = invoke<string>("read_asset_file", { projectId, path }).then(
      (b64) => (b64 ? `data:image/png;base64,${b64}` : null),
      () => null,
    );
    pictures.set(path, known);
  }
  return known;
}

/** A like flipped at once: the count moves by one, never below 0. */
export function flipLike(m: CommunityModel): CommunityModel {
  const liked = !m.liked;
  return { ...m, liked, likeCount: Math.max(0, m.likeCount + (liked ? 1 : -1)) };
}

/** Models can be added to the game only in a Roblox Studio project. */
export const canAddToGame = (engine: string | undefined) => engine === "roblox_studio";

/** A community model's file may be fetched while its creator's app is open, or when it is one's own. */
export const reachable = (m: CommunityModel) => m.available || m.mine;
