// The community commands: the catalogue, likes, reports and removal,
// previews and models of shared models, inserting one into Studio, and
// sharing a banked model; with the automatic share and the relay loop.
#include "commands/community.hpp"

#include <string>

#include "assetbank/assetbank.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "community/community.hpp"
#include "core_link.hpp"
#include "helpers.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;

namespace codec = zelvador::codec;
namespace community = zelvador::community;

namespace {

// Goes with the insert_model call in insert_community_model, its one use here.
constexpr std::string_view kCommunityInsertPluginVersion = "0.16.0";

// The sort and query texts reach the community service as sent, with no check here. The page
// number is unsigned, so the record cannot hold a negative one.
struct CommunityListArgs {
  std::string sort;
  std::string query;
  std::uint32_t page = 0;
};
constexpr auto codec_record(codec::Of<CommunityListArgs>) {
  using namespace codec;
  using R = CommunityListArgs;
  return record<R>("CommunityListArgs", required<&R::sort>("sort"), required<&R::query>("query"),
                   required<&R::page>("page"));
}

struct CommunityIdArgs {
  std::string id;
};
constexpr auto codec_record(codec::Of<CommunityIdArgs>) {
  using namespace codec;
  return record<CommunityIdArgs>("CommunityIdArgs", required<&CommunityIdArgs::id>("id"));
}

struct CommunityLikeArgs {
  std::string id;
  // The wanted state and not a toggle: the same command carries both true and false.
  bool liked = false;
};
constexpr auto codec_record(codec::Of<CommunityLikeArgs>) {
  using namespace codec;
  using R = CommunityLikeArgs;
  return record<R>("CommunityLikeArgs", required<&R::id>("id"), required<&R::liked>("liked"));
}

struct CommunityReportArgs {
  std::string id;
  std::string reason;
  std::string details;
};
constexpr auto codec_record(codec::Of<CommunityReportArgs>) {
  using namespace codec;
  using R = CommunityReportArgs;
  return record<R>("CommunityReportArgs", required<&R::id>("id"), required<&R::reason>("reason"),
                   required<&R::details>("details"));
}

// The name and creator are taken from the page and handed on beside the id; they are not looked up
// again here.
struct CommunityInsertArgs {
  std::string id;
  std::string name;
  std::string creator;
};
constexpr auto codec_record(codec::Of<CommunityInsertArgs>) {
  using namespace codec;
  using R = CommunityInsertArgs;
  return record<R>("CommunityInsertArgs", required<&R::id>("id"), required<&R::name>("name"),
                   required<&R::creator>("creator"));
}

// This id belongs to the local asset bank, unlike the community id in the records above.
struct CommunityShareArgs {
  std::string asset_id;
};
constexpr auto codec_record(codec::Of<CommunityShareArgs>) {
  using namespace codec;
  return record<CommunityShareArgs>("CommunityShareArgs", required<&CommunityShareArgs::asset_id>("assetId"));
}

// Encoded piece by piece from the downloaded file: pieces of a multiple of
// three bytes encode to the text of the whole, and only the text is held.
Result<std::string> download_base64(CommandContext& c, const std::string& id, std::string_view file) {
  auto downloaded = core(c).community().community_download(id, file);
  if (!downloaded) return zelvador::fail(downloaded.error());
  std::string text;
  // Rounds up to whole groups of three bytes, four characters each: 10 bytes give (10 + 2) / 3 = 4
  // groups, so 16 characters. The division must come before the multiplication for the rounding to
  // work.
  text.reserve(std::size_t((downloaded->size() + 2) / 3 * 4));
  // A piece is 3 << 20 = 3145728 bytes, which encodes to 4194304 characters without padding. A
  // size that three does not divide would put padding in the middle of the text. If a read fails
  // partway, the text gathered so far is dropped and the error returned.
  auto read = downloaded->read_pieces(3 << 20, [&](std::string_view piece) { text += base64_encode(piece); });
  if (!read) return zelvador::fail(read.error());
  return text;
}

// Two steps that can each fail: the community service builds the payload, then the bridge hands it
// to the plugin. The payload is moved into that call and must not be used after it.
Result<std::string> insert_community_model(CommandContext& c, const CommunityInsertArgs& a) {
  auto payload = core(c).community().community_insert_payload(a.id, a.name, a.creator);
  if (!payload) return zelvador::fail(payload.error());
  const auto answer = c.state->bridge().call_plugin_checked("insert_model", std::move(*payload),
                                                            kCommunityInsertPluginVersion);
  // The plugin's failure arrives inside an ordinary answer, so without this test its error text
  // would be returned as a successful result.
  if (answer.is_error) return zelvador::fail(CoreError::invalid(answer.text));
  return answer.text;
}

Result<std::string> share_bank_asset(CommandContext& c, const std::string& asset_id) {
  auto asset = zelvador::assetbank::get_asset(store(c), asset_id);
  if (!asset) return zelvador::fail(asset.error());
  // The lookup has two layers: the outer result fails when the bank could not be read, the inner
  // value is empty when no such asset exists. Both must be tested before the double dereference
  // below.
  if (!*asset) return zelvador::fail(CoreError::not_found("asset " + asset_id));
  return core(c).community().community_share(**asset);
}

}  // namespace

bool start_community_share(const std::shared_ptr<zelvador::Service>& service, zelvador::assetbank::AssetRecord asset) {
  auto settings = service->settings().read();
  // Settings that cannot be read count as no consent. Comparing with true, instead of testing for
  // false, also turns away an unanswered setting.
  if (!settings || settings->share_assets_with_community != true) return false;
  // Nothing joins this thread, so it must own what it uses: the copied pointer keeps the service
  // alive until the share ends, and the asset is moved in.
  std::thread([service, asset = std::move(asset)] { (void)service->community().community_share(asset); }).detach();
  return true;
}

void community_relay_loop(const std::shared_ptr<zelvador::Service>& service,
                          const zelvador::runtime::CancellationToken& stop, RelayPauses pauses) {
  while (!stop.is_cancelled()) {
    // Asked anew each round, so a sign-in is noticed after at most one signed-out pause, 60
    // seconds by default, and a sign-out before the next cycle.
    if (!service->community().signed_in()) {
      stop.wait_for(pauses.signed_out);
      continue;
    }
    // A poll holds the loop for its wait; only a failure rests before the next.
    if (!service->community().relay_cycle(stop)) stop.wait_for(pauses.after_failure);
  }
}

std::jthread start_community_relay(std::shared_ptr<zelvador::Service> service, RelayPauses pauses) {
  // The service pointer is moved into the thread's function, which shares ownership for as long as
  // the loop runs.
  return std::jthread([service = std::move(service), pauses](std::stop_token ended) {
    zelvador::runtime::CancellationToken stop;
    // Bridges the thread's own stop request to the token the loop waits on. It is declared after
    // the token so that it is destroyed first and cannot cancel a token that is gone. If the stop
    // was requested before this line, the callback runs at once and the loop ends without a round.
    std::stop_callback wake(ended, [&stop] { stop.cancel(); });
    community_relay_loop(service, stop, pauses);
  });
}

void register_community_commands(Registry& registry) {
  add_command(registry, "community_list", [](CommandContext& c, CommunityListArgs a) {
    return core(c).community().community_list(a.sort, a.query, a.page);
  });
  add_command(registry, "community_like", [](CommandContext& c, CommunityLikeArgs a) {
    return core(c).community().community_like(a.id, a.liked);
  });
  add_command(registry, "community_report", [](CommandContext& c, CommunityReportArgs a) {
    return core(c).community().community_report(a.id, a.reason, a.details);
  });
  add_command(registry, "community_delete",
              [](CommandContext& c, CommunityIdArgs a) { return core(c).community().community_delete(a.id); });
  // Preview and model share one path and differ in the file name they ask for; both answer with
  // base64 text.
  add_command(registry, "community_preview",
              [](CommandContext& c, CommunityIdArgs a) { return download_base64(c, a.id, "preview"); });
  add_command(registry, "community_model",
              [](CommandContext& c, CommunityIdArgs a) { return download_base64(c, a.id, "model"); });
  add_command(registry, "community_insert_model",
              [](CommandContext& c, CommunityInsertArgs a) { return insert_community_model(c, a); });
  add_command(registry, "community_share",
              [](CommandContext& c, CommunityShareArgs a) { return share_bank_asset(c, a.asset_id); });
}

}  // namespace quorvane
