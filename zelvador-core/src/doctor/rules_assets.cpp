// Asset rules: 3D models over the target's budget, and 3D models in use that
// have not passed the Roblox Ready check.
#include <array>

#include <fmt/format.h>

#include "doctor/rules.hpp"

namespace zelvador::doctor::scan {

namespace {

using assetbank::AssetRecord;
using assetbank::AssetStatus;
using assetbank::AssetType;

constexpr std::string_view kHeavyTitle = "{} is heavier than this project's budget";
constexpr std::string_view kHeavySummary =
    "This is a Quorvane recommendation for the project's target, not a Roblox platform limit.";
constexpr std::string_view kTrianglesDetail = "{} triangles; Quorvane suggests at most {} for a {} project";
constexpr std::string_view kMaterialsDetail = "{} materials; Quorvane suggests at most {}";
constexpr std::string_view kHeavyAction =
    "Optimize the asset for the target profile in the 3D Studio, or accept it deliberately.";

constexpr std::string_view kReadyTitle = "{} is in use but has not passed the Roblox Ready check";
constexpr std::string_view kReadySummary = "Its status is {}.";
constexpr std::string_view kReadyDetail = "Used in {} project(s); status {}";
constexpr std::string_view kReadyAction = "Run the Roblox Ready check on it in the 3D Studio.";
// Indexed by the numeric value of AssetStatus, so the order has to follow the enumerators, and a
// status with no label here would read past the six entries. Ready and Exported are filtered out
// before the lookup, but their places keep Failed at 4 and Archived at 5.
constexpr std::array<std::string_view, 6> kStatusLabels = {"Draft", "Approved", "Ready", "Exported", "Failed",
                                                           "Archived"};

// A whole, unsigned JSON number under `key` of an object; anything else is absent.
std::optional<std::uint64_t> count_of(const nlohmann::json& metadata, const char* key) {
  if (!metadata.is_object()) return std::nullopt;
  auto it = metadata.find(key);
  // A count stored as 12000.0 or as the text "12000" is not an integer to the JSON library, so it
  // is treated as absent, and an absent count never puts an asset over budget.
  if (it == metadata.end() || !it->is_number_integer()) return std::nullopt;
  // The integer test above accepts both signed and unsigned storage. Unsigned values are read as
  // they are, so one above the signed 64-bit maximum keeps its value.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto v = it->get<std::int64_t>();
  // A negative count must be refused before the cast: -1 would turn into the largest 64-bit number
  // and exceed any budget.
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

void heavy(ScanContext& ctx, const AssetRecord& a) {
  if (a.asset_type != AssetType::ThreeDModel) return;
  const TargetProfile& p = ctx.profile;
  auto triangles = count_of(a.metadata, "triangles");
  auto materials = count_of(a.metadata, "materials");
  // The limit itself is allowed: with a budget of 10000, a model of 10000 triangles passes and one
  // of 10001 is reported.
  const bool over_triangles = triangles && *triangles > p.max_triangles;
  const bool over_materials = materials && *materials > p.max_materials;
  if (!over_triangles && !over_materials) return;
  FindingDraft d = ctx.draft("ROBLOX_ASSET_001", 1.0f);
  d.title = ctx.text(kHeavyTitle, a.name);
  d.summary = constant(kHeavySummary);
  // A model over both limits gets one finding with two evidence entries, triangles first. The
  // early return above ensures there is at least one entry.
  if (over_triangles) d.evidence.push_back(Evidence::make(a.id, ctx.text(kTrianglesDetail, *triangles, p.max_triangles, p.label)));
  if (over_materials) d.evidence.push_back(Evidence::make(a.id, ctx.text(kMaterialsDetail, *materials, p.max_materials)));
  d.affected_resources = one_resource(a.id);
  d.suggested_action = constant(kHeavyAction);
  ctx.push(std::move(d));
}

// An asset nobody uses is left alone whatever its status, so a draft is reported once its usage
// count reaches 1.
void not_ready(ScanContext& ctx, const AssetRecord& a) {
  if (a.asset_type != AssetType::ThreeDModel || a.status == AssetStatus::Ready || a.status == AssetStatus::Exported ||
      a.usage_count == 0)
    return;
  const std::string_view label = kStatusLabels[static_cast<std::size_t>(a.status)];
  FindingDraft d = ctx.draft("ROBLOX_ASSET_002", 1.0f);
  d.title = ctx.text(kReadyTitle, a.name);
  d.summary = ctx.text(kReadySummary, label);
  d.evidence = evidence_list(Evidence::make(a.id, ctx.text(kReadyDetail, a.usage_count, label)));
  d.affected_resources = one_resource(a.id);
  d.suggested_action = constant(kReadyAction);
  ctx.push(std::move(d));
}

}  // namespace

void asset_rules(ScanContext& ctx, std::span<const AssetRecord> assets) {
  // Each rule walks the whole list on its own, so the budget findings are pushed before the
  // readiness ones, and one model can receive both.
  if (ctx.active("ROBLOX_ASSET_001"))
    for (const auto& a : assets) heavy(ctx, a);
  if (ctx.active("ROBLOX_ASSET_002"))
    for (const auto& a : assets) not_ready(ctx, a);
}

}  // namespace zelvador::doctor::scan
