// The foundation proposed for a new game from its game plan: for every
// planned system whether a library system is reused as it is, adapted,
// built fresh or left for later, a starting layout of folders for the place
// and the genre's starting set. Advice only: nothing is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "library/adaptation.hpp"
#include "library/profile.hpp"
#include "library/records.hpp"
#include "plan/plan.hpp"

namespace zelvador::library {

enum class Disposition : std::uint8_t { Reuse, Adapt, CreateNew, Defer };
constexpr auto codec_enum(codec::Of<Disposition>) { return codec::enum_texts("reuse", "adapt", "create_new", "defer"); }

struct FoundationItem {
  gameplan::SystemKind kind = {};
  std::string label;
  Disposition disposition = Disposition::Defer;
  std::string reason;
  std::optional<std::string> system_id;
  std::optional<std::string> system_name;
  std::optional<std::uint32_t> system_version;
  std::optional<SystemAdaptation> compatibility;
  std::vector<std::string> adaptations;
  std::vector<std::string> rejected;
  bool overridden = false;
  bool operator==(const FoundationItem&) const = default;
};
constexpr auto codec_record(codec::Of<FoundationItem>) {
  using namespace codec;
  using I = FoundationItem;
  return record<I>("FoundationItem", required<&I::kind>("kind"), required<&I::label>("label"),
                   required<&I::disposition>("disposition"), required<&I::reason>("reason"),
                   optional<&I::system_id>("systemId"), optional<&I::system_name>("systemName"),
                   optional<&I::system_version>("systemVersion"), optional<&I::compatibility>("compatibility"),
                   required<&I::adaptations>("adaptations"), required<&I::rejected>("rejected"),
                   required<&I::overridden>("overridden"));
}

struct FoundationPlan {
  std::string project_id;
  std::vector<FoundationItem> items;
  std::string headline;
  std::uint64_t reused = 0;
  std::uint64_t adapted = 0;
  std::uint64_t created = 0;
  std::uint64_t deferred = 0;
  bool operator==(const FoundationPlan&) const = default;
};
constexpr auto codec_record(codec::Of<FoundationPlan>) {
  using namespace codec;
  using P = FoundationPlan;
  return record<P>("FoundationPlan", required<&P::project_id>("projectId"), required<&P::items>("items"),
                   required<&P::headline>("headline"), required<&P::reused>("reused"),
                   required<&P::adapted>("adapted"), required<&P::created>("created"),
                   required<&P::deferred>("deferred"));
}

struct StructureEntry {
  std::string path;
  std::string holds;
  bool important = false;
  bool operator==(const StructureEntry&) const = default;
};
constexpr auto codec_record(codec::Of<StructureEntry>) {
  using namespace codec;
  using E = StructureEntry;
  return record<E>("StructureEntry", required<&E::path>("path"), required<&E::holds>("holds"),
                   required<&E::important>("important"));
}

struct StarterStructure {
  std::vector<StructureEntry> entries;
  std::string note;
  bool operator==(const StarterStructure&) const = default;
};
constexpr auto codec_record(codec::Of<StarterStructure>) {
  using namespace codec;
  using S = StarterStructure;
  return record<S>("StarterStructure", required<&S::entries>("entries"), required<&S::note>("note"));
}

struct FoundationTemplate {
  std::string id;
  std::string name;
  std::string description;
  std::vector<SystemType> baseline_systems;
  StarterStructure structure;
  std::vector<std::string> excludes;
  bool operator==(const FoundationTemplate&) const = default;
};
constexpr auto codec_record(codec::Of<FoundationTemplate>) {
  using namespace codec;
  using T = FoundationTemplate;
  return record<T>("FoundationTemplate", required<&T::id>("id"), required<&T::name>("name"),
                   required<&T::description>("description"), required<&T::baseline_systems>("baselineSystems"),
                   required<&T::structure>("structure"), required<&T::excludes>("excludes"));
}

struct BootstrapPlan {
  FoundationPlan plan;
  std::optional<FoundationTemplate> starter;
  StarterStructure structure;
  std::vector<std::string> missing_structure;
  bool already_organised = false;
  bool operator==(const BootstrapPlan&) const = default;
};
constexpr auto codec_record(codec::Of<BootstrapPlan>) {
  using namespace codec;
  using B = BootstrapPlan;
  return record<B>("BootstrapPlan", required<&B::plan>("plan"), optional<&B::starter>("starter"),
                   required<&B::structure>("structure"), required<&B::missing_structure>("missingStructure"),
                   required<&B::already_organised>("alreadyOrganised"));
}

// The planned kind a library system answers; none for `other`.
std::optional<gameplan::SystemKind> planned_kind(SystemType type);

namespace bootstrap {

// One decision per planned system (`all` in name order), sorted adapt,
// create_new, reuse, defer, with the counts and the headline.
FoundationPlan first_playable_scope(std::string_view project_id, const gameplan::GamePlan& plan,
                                    std::span<const ReusableSystem> all, const ProjectSystemProfile& profile);
StarterStructure layout();
std::vector<FoundationTemplate> foundation_templates();
// The genre's template narrowed to the kinds the plan has; none when
// nothing is left or the genre has none.
std::optional<FoundationTemplate> foundation_for_plan(const gameplan::GamePlan& plan);
// The whole answer; `place_paths` are the paths of the project's own place,
// empty when Studio serves none.
BootstrapPlan assemble(std::string_view project_id, const gameplan::GamePlan& plan, std::span<const ReusableSystem> all,
                       const ProjectSystemProfile& profile, std::span<const std::string> place_paths);
// The user's decision for the first item of `kind`; the counts and the
// headline follow it. Nothing is kept.
void apply_override(BootstrapPlan& plan, gameplan::SystemKind kind, Disposition disposition);

}  // namespace bootstrap

}  // namespace zelvador::library
