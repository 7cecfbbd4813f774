// The round trip of the widest stored records, on the fuzz target's seeds
// (the tests' own records, and every input a run found): where a reader reads
// a text, the record written and read again is the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../fuzz/properties.hpp"
#include "changeset/changeset.hpp"
#include "doctor/doctor.hpp"
#include "plan/plan.hpp"
#include "settings/settings.hpp"
#include "team/team.hpp"

namespace zelvador {
namespace {

std::string round_trip_fault(std::uint8_t kind, std::string_view text) {
  switch (kind % 5) {
    case 0: return fuzz::round_trip_fault<AppSettings>(text);
    case 1: return fuzz::round_trip_fault<changeset::ChangeSet>(text);
    case 2: return fuzz::round_trip_fault<gameplan::GamePlan>(text);
    case 3: return fuzz::round_trip_fault<team::TeamCoordinator>(text);
    default: return fuzz::round_trip_fault<doctor::DoctorFinding>(text);
  }
}

TEST(RecordRoundTrip, WidestRecordsComeBackTheSame) {
  // Each type's default record, which writes every key.
  const std::string defaults[] = {codec::write_json(AppSettings{}), codec::write_json(changeset::ChangeSet{}),
                                  codec::write_json(gameplan::GamePlan{}), codec::write_json(team::TeamCoordinator{}),
                                  codec::write_json(doctor::DoctorFinding{})};
  for (std::uint8_t kind = 0; kind < 5; ++kind) EXPECT_EQ(round_trip_fault(kind, defaults[kind]), "") << +kind;
  EXPECT_TRUE(codec::read_json<AppSettings>(defaults[0]));
  EXPECT_TRUE(codec::read_json<changeset::ChangeSet>(defaults[1]));
  EXPECT_TRUE(codec::read_json<gameplan::GamePlan>(defaults[2]));
  EXPECT_TRUE(codec::read_json<team::TeamCoordinator>(defaults[3]));
  EXPECT_TRUE(codec::read_json<doctor::DoctorFinding>(defaults[4]));

  const auto seeds = std::filesystem::path(ZV_TEST_SUPPORT_DIR) / "../../fuzz/seeds/codec";
  std::size_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    if (data.empty()) continue;
    EXPECT_EQ(round_trip_fault(static_cast<std::uint8_t>(data[0]), std::string_view(data).substr(1)), "")
        << entry.path().filename();
    ++read;
  }
  EXPECT_GT(read, 20u);
}

}  // namespace
}  // namespace zelvador
