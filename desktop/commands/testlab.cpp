// The test lab's commands built so far: saving a whole edited feature, and
// the project's features and scenarios. Each is one call of the test lab's
// table operations; the other test lab commands have no body yet.
#include "testlab/testlab.hpp"

#include <string>

#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace testlab = zelvador::testlab;

namespace {

struct SaveFeatureArgs {
  testlab::FeatureSpec feature;
};
constexpr auto codec_record(codec::Of<SaveFeatureArgs>) {
  using namespace codec;
  return record<SaveFeatureArgs>("SaveFeatureArgs", required<&SaveFeatureArgs::feature>("feature"));
}

}  // namespace

void register_testlab_commands(Registry& registry) {
  // Stored as read: nothing is cleaned, refreshed or recomputed.
  add_command(registry, "save_feature",
              [](CommandContext& c, SaveFeatureArgs a) -> zelvador::Result<testlab::FeatureSpec> {
                if (auto saved = testlab::upsert_feature(c.state->service()->store(), a.feature); !saved)
                  return zelvador::fail(std::move(saved).error());
                return std::move(a.feature);
              });
  add_command(registry, "features", [](CommandContext& c, ProjectArgs a) {
    return testlab::list_features(c.state->service()->store(), a.project_id);
  });
  add_command(registry, "test_scenarios", [](CommandContext& c, ProjectArgs a) {
    return testlab::list_test_scenarios(c.state->service()->store(), a.project_id);
  });
}

}  // namespace quorvane
