// Fuzzes the command-argument reader: a call's JSON, bounded as every
// transport reads it, then read into arguments records field by field as
// the dispatcher does, and the records written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "command_body.hpp"
#include "json_limit.hpp"
#include "projects/projects.hpp"

namespace fuzz {

namespace codec = zelvador::codec;

enum class Mode : std::uint8_t { quick, guided };
// The texts name no enumerators, so they have to keep the order of Mode: "quick" first, "guided"
// second.
constexpr auto codec_enum(codec::Of<Mode>) { return codec::enum_texts("quick", "guided"); }

// Has one required, one optional and one defaulted member, so all three presence rules are also
// met inside nested records: WideArgs holds an Item alone, in a list and in an optional list.
struct Item {
  std::string name;
  std::optional<std::uint32_t> count;
  std::vector<std::int64_t> marks;
};
constexpr auto codec_record(codec::Of<Item>) {
  using namespace codec;
  return record<Item>("Item", required<&Item::name>("name"), optional<&Item::count>("count"),
                      defaulted<&Item::marks>("marks"));
}

// Every kind of member an arguments record uses.
struct WideArgs {
  std::string project_id;
  std::optional<std::string> note;
  std::vector<std::string> paths;
  std::map<std::string, double> weights;
  Mode mode = Mode::quick;
  Item item;
  std::vector<Item> items;
  std::optional<std::vector<Item>> extra_items;
  // Integers of different widths and signs bring their range edges within reach: 255 fits `small`,
  // 256 does not.
  std::uint8_t small = 0;
  std::uint64_t big = 0;
  std::int32_t offset = 0;
  float ratio = 0;
  bool flag = false;
  // For the pair, the triple and `rgb` the number of elements is part of the type, unlike the
  // vectors above.
  std::pair<std::string, std::int64_t> pair;
  std::tuple<bool, std::string, double> triple;
  std::array<std::uint16_t, 3> rgb{};
  std::filesystem::path folder;
  nlohmann::json free;
  std::optional<Mode> maybe_mode;
};
constexpr auto codec_record(codec::Of<WideArgs>) {
  using namespace codec;
  using R = WideArgs;
  // Only projectId is required, so a short input can already fill a record.
  return record<R>("WideArgs", required<&R::project_id>("projectId"), optional<&R::note>("note"),
                   defaulted<&R::paths>("paths"), defaulted<&R::weights>("weights"), defaulted<&R::mode>("mode"),
                   defaulted<&R::item>("item"), defaulted<&R::items>("items"),
                   optional<&R::extra_items>("extraItems"), defaulted<&R::small>("small"),
                   defaulted<&R::big>("big"), defaulted<&R::offset>("offset"), defaulted<&R::ratio>("ratio"),
                   defaulted<&R::flag>("flag"), defaulted<&R::pair>("pair"), defaulted<&R::triple>("triple"),
                   defaulted<&R::rgb>("rgb"), defaulted<&R::folder>("folder"), defaulted<&R::free>("free"),
                   optional<&R::maybe_mode>("maybeMode"));
}

struct ChannelArgs {
  std::string model;
  quorvane::Channel on_progress;
};
constexpr auto codec_record(codec::Of<ChannelArgs>) {
  using namespace codec;
  return record<ChannelArgs>("ChannelArgs", required<&ChannelArgs::model>("model"),
                             required<&ChannelArgs::on_progress>("onProgress"));
}

// Accepts each delivery and drops it, so a channel needs no transport behind it here.
class NullSink final : public quorvane::ChannelSink {
 public:
  bool deliver(std::uint64_t, std::uint64_t, std::string_view) override { return true; }
  void end(std::uint64_t, std::uint64_t) override {}
};

// Sums result sizes, so that the compiler cannot drop the work as unused.
std::size_t g_seen = 0;

template <class A>
void read_as(const quorvane::CommandCall& call) {
  A args{};
  // The description and the pointer have to belong to the same A. After a refusal only its length
  // is used; `args` is not written back.
  if (auto refusal = quorvane::detail::read_args(codec::record_desc_v<A>, &args, call)) {
    g_seen += refusal->size();
    return;
  }
  g_seen += codec::to_value(args).size() + codec::write_json(args).size();
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvane::CommandCall call;
  call.name = "fuzzed_command";
  // The input has no terminating NUL, hence the explicit size. Text that is not JSON, or nests
  // past 127 levels, ends the run here.
  if (quorvane::parse_json_bounded(std::string_view(reinterpret_cast<const char*>(data), size), call.args) !=
      quorvane::JsonRead::ok)
    return 0;
  call.channels = std::make_shared<fuzz::NullSink>();
  // All four reads share one call, and a refusal by one does not stop the next.
  fuzz::read_as<fuzz::WideArgs>(call);
  fuzz::read_as<fuzz::ChannelArgs>(call);
  fuzz::read_as<quorvane::ProjectArgs>(call);
  fuzz::read_as<zelvador::CreateProjectInput>(call);
  return 0;
}
