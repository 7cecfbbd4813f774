// The reuse advice: which banked assets may be offered and the verdict the
// best one's score gives; and the stop words game planning drops.
#include <gtest/gtest.h>

#include "assetbank/assetbank.hpp"

namespace zelvador {
namespace {

namespace ab = assetbank;

// Feeds small hand-made banks to the reuse advice and compares the verdict, its certainty, the
// candidate ids in order and the reason as one line of text. banked builds an approved 3D model
// whose dates grow with its id, so the id has to be a single digit and a higher one means a newer
// asset. The tests rely on that where equal scores are ordered by age. The last test covers the
// separate stop word filter.
ab::AssetRecord banked(std::string id, std::string name, std::vector<std::string> tags = {},
                       ab::AssetStatus status = ab::AssetStatus::Approved) {
  ab::AssetRecord a;
  a.id = id;
  a.name = std::move(name);
  a.tags = std::move(tags);
  a.status = status;
  a.asset_type = ab::AssetType::ThreeDModel;
  a.created_at = "2025-06-0" + id + "T00:00:00.000Z";
  a.updated_at = a.created_at;
  return a;
}

// Candidate ids keep the order the advice gave them, so a change in ranking shows up as a
// different string.
std::string verdict(const ab::AssetReuseAdvice& a) {
  std::string out = std::string(codec::enum_text(a.verdict)) + " " + (a.deterministic ? "sure" : "unsure") + " |";
  for (const auto& c : a.candidates) out += " " + c.asset.id;
  return out + " | " + a.reason;
}

TEST(AssetReuseAdvice, VerdictFollowsTheBestScore) {
  auto archived = banked("6", "Barrel");
  archived.archived = true;
  auto other_project = banked("7", "Barrel");
  other_project.project_id = "p2";
  auto description = banked("8", "Cask");
  description.description = "an old barrel";
  // Indexes run one below the ids: bank[4] is asset "5". Assets 5, 6 and 7 match by name but are
  // not offered, being a draft, archived and another project's. Asset 8 matches only in its
  // description: it is listed behind better matches, yet too weak to be offered by itself.
  const std::vector<ab::AssetRecord> bank = {banked("1", "Barrel"), banked("2", "Barrel of oil"),
                                             banked("3", "Crate", {"barrel"}), banked("4", "Oak", {"barrels"}),
                                             banked("5", "Barrel", {}, ab::AssetStatus::Draft), archived,
                                             other_project, description};
  struct Case {
    std::vector<ab::AssetRecord> assets;
    const char* request;
    const char* expected;
  } cases[] = {
      {{}, "barrel", "no_match sure | | Nothing in the Asset Bank matches this request."},
      {{bank[4], bank[5]}, "barrel", "no_match sure | | Nothing in the Asset Bank matches this request."},
      {bank, "BARREL", "exact_match sure | 1 2 3 4 8 | “Barrel” already exists and is ready to reuse."},
      {{bank[1], bank[2]}, "barrel", "good_match sure | 2 3 | “Barrel of oil” looks like what you are asking for."},
      {{bank[2]}, "barrel",
       "possible_variant unsure | 3 | “Crate” is related — a variant of it may be cheaper than starting over."},
      {{bank[3]}, "barrel",
       "possible_variant unsure | 4 | “Oak” is related — a variant of it may be cheaper than starting over."},
      {{bank[6], bank[7]}, "barrel", "no_match sure | | Nothing close enough to reuse."},
      {{bank[0]}, "   ", "no_match sure | | Nothing close enough to reuse."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verdict(ab::asset_reuse_advice(c.assets, c.request, std::nullopt, std::nullopt)), c.expected)
        << c.request;
}

TEST(AssetReuseAdvice, KeepsToTheTypeTheProjectAndFiveCandidates) {
  std::vector<ab::AssetRecord> bank;
  for (int i = 1; i <= 7; ++i) bank.push_back(banked(std::to_string(i), "Lamp " + std::to_string(i)));
  bank[0].asset_type = ab::AssetType::Icon;
  bank[1].project_id = "p1";
  // Asset 2 belongs to a project and no project is given, so it drops out. Six lamps remain,
  // newest first, and the limit of five cuts off asset 1, the oldest.
  EXPECT_EQ(verdict(ab::asset_reuse_advice(bank, "lamp", std::nullopt, std::nullopt)),
            "good_match sure | 7 6 5 4 3 | “Lamp 7” looks like what you are asking for.");
  // Naming p1 as the project makes its own asset 2 eligible.
  EXPECT_EQ(verdict(ab::asset_reuse_advice(bank, "lamp 2", std::nullopt, std::string("p1"))),
            "exact_match sure | 2 | “Lamp 2” already exists and is ready to reuse.");
  EXPECT_EQ(verdict(ab::asset_reuse_advice(bank, "lamp", ab::AssetType::Icon, std::nullopt)),
            "good_match sure | 1 | “Lamp 1” looks like what you are asking for.");
}

TEST(AssetBankStopWords, DropsOnlyTheShortConnectingWords) {
  for (const char* word : {"a", "The", "OF", "which", "must", "can", "and", "that"})
    EXPECT_FALSE(ab::is_content_word(word)) << word;
  // Being short does not make a stop word: "at" and "ab" count as content, and so does an empty
  // word. Whole words are compared, so "thee" is not caught by "the".
  for (const char* word : {"sword", "castle", "at", "ab", "", "thee", "Dragon"})
    EXPECT_TRUE(ab::is_content_word(word)) << word;
}

}  // namespace
}  // namespace zelvador
