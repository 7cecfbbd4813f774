/*
 * Tests the rules for editing a project's blueprint and notebook notes, and how both are read from
 * and written to JSON. Everything runs on plain values in memory; where times matter, a fixed
 * clock is moved by hand. Edits go through functions that trim, cut and deduplicate before
 * changing the value passed in, and most checks look at that value afterwards. The design
 * recorders do two things, storing the record and summarising it as an art direction entry, and
 * the tests treat the two separately.
 */
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "compiler.hpp"
#include "memory/memory.hpp"
#include "support/clock.hpp"

namespace zelvador {
namespace {

using memory::Blueprint;
using memory::BlueprintEntrySource;
using memory::BlueprintSection;
using memory::ThreeDArtDirection;
using memory::UIStyleTokens;
using memory::VisualIdentity;

// Returns a reference into the blueprint, not a copy, so the blueprint must outlive it.
const std::vector<memory::BlueprintEntry>& entries(const Blueprint& b, BlueprintSection s) {
  return *memory::section_entries(b, s);
}

// The 2020 stamp is older than any time the tests' clock gives, so an edit that stamps the
// blueprint is visible.
Blueprint blank() {
  Blueprint b;
  b.project_id = "p";
  b.updated_at = "2020-01-01T00:00:00.000Z";
  return b;
}

TEST(BlueprintEntries, KeysMatchIgnoringAsciiCaseKeepTheirPlaceAndBlankTextRemoves) {
  test::FixedClock clock;
  Blueprint b = blank();
  auto set = [&](std::string_view key, std::string_view text) {
    return memory::set_entry(b, BlueprintSection::Systems, key, text, BlueprintEntrySource::User, std::nullopt);
  };
  // The result's first part is the key as stored, after trimming, which may differ from what was
  // passed in.
  ASSERT_EQ(set("  inventory ", "Bags").value().first, "inventory");
  ASSERT_TRUE(set("Combat", "Swords"));
  clock.advance(std::chrono::seconds(1));
  // The new text replaces the old in place: the entry stays first and keeps the spelling
  // "inventory" from its first write.
  ASSERT_TRUE(set("INVENTORY", "Backpacks"));
  const auto& list = entries(b, BlueprintSection::Systems);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key, "inventory");
  EXPECT_EQ(list[0].text, "Backpacks");
  // The replaced entry and the blueprint share one stamp, while Combat keeps its time from a
  // second earlier.
  EXPECT_EQ(list[0].updated_at, b.updated_at);
  EXPECT_NE(list[0].updated_at, list[1].updated_at);

  ASSERT_TRUE(set("Inventory", "   "));
  EXPECT_EQ(entries(b, BlueprintSection::Systems).size(), 1u);

  // A blank text for an unknown key changes nothing but the stamp and
  // leaves an empty list behind.
  clock.advance(std::chrono::seconds(1));
  // Must be a copy, since the next call overwrites the blueprint's own stamp.
  const std::string before = b.updated_at;
  ASSERT_TRUE(memory::set_entry(b, BlueprintSection::Roadmap, "Planned", "", BlueprintEntrySource::User,
                                std::nullopt));
  EXPECT_TRUE(entries(b, BlueprintSection::Roadmap).empty());
  EXPECT_NE(b.updated_at, before);

  // The name is required even when the text is blank, so a removal without a key is refused.
  EXPECT_EQ(set(" \t", "").error().message(), "a blueprint entry needs a name");
}

TEST(BlueprintEntries, ClipsKeyAndTextAndRefusesTheSixtyFirstKey) {
  Blueprint b = blank();
  ASSERT_TRUE(memory::set_entry(b, BlueprintSection::KnownIssues, std::string(100, 'k'), std::string(2500, 't'),
                                BlueprintEntrySource::User, std::nullopt));
  const auto& e = entries(b, BlueprintSection::KnownIssues)[0];
  // The ellipsis counts towards the limit: 79 characters plus one make 80 for a key, and 1999 plus
  // one make 2000 for a text.
  EXPECT_EQ(e.key, std::string(79, 'k') + "…");
  EXPECT_EQ(e.text, std::string(1999, 't') + "…");
  // Together with the long key above, these 59 entries fill the section to its 60.
  for (int i = 1; i < 60; ++i)
    ASSERT_TRUE(memory::set_entry(b, BlueprintSection::KnownIssues, "issue " + std::to_string(i), "x",
                                  BlueprintEntrySource::User, std::nullopt));
  // A full copy, to prove that a refused entry changes nothing, the stamp included.
  const Blueprint full = b;
  auto refused =
      memory::set_entry(b, BlueprintSection::KnownIssues, "one more", "x", BlueprintEntrySource::User, std::nullopt);
  EXPECT_EQ(refused.error().message(), "Known issues already has 60 entries");
  EXPECT_EQ(b, full);
  // The limit applies to new keys only; replacing and removing still work in a full section, and
  // the removal leaves 59.
  EXPECT_TRUE(memory::set_entry(b, BlueprintSection::KnownIssues, "ISSUE 3", "y", BlueprintEntrySource::User,
                                std::nullopt));
  EXPECT_TRUE(memory::set_entry(b, BlueprintSection::KnownIssues, "issue 4", "", BlueprintEntrySource::User,
                                std::nullopt));
  EXPECT_EQ(entries(b, BlueprintSection::KnownIssues).size(), 59u);
}

TEST(BlueprintItems, TrimDropBlanksAndCaseRepeatsAndStopAtTheMaximum) {
  const std::vector<std::string> lines = {" Mobile-first", "mobile-first", "", "Fast gameplay"};
  // The first spelling wins: the lower-case repeat is dropped and the blank line does not count.
  EXPECT_EQ(memory::normalize_items(lines, 20), (std::vector<std::string>{"Mobile-first", "Fast gameplay"}));
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("line " + std::to_string(i));
  EXPECT_EQ(memory::normalize_items(many, 20).size(), 20u);
  // The two lines differ only at character 200, which the cut removes. Repeats are therefore
  // looked for after cutting, and one line is left.
  const std::vector<std::string> long_lines = {std::string(199, 'a') + "x" + std::string(50, 'b'),
                                               std::string(199, 'a') + "y" + std::string(50, 'b')};
  EXPECT_EQ(memory::normalize_items(long_lines, 20), (std::vector<std::string>{std::string(199, 'a') + "…"}));
}

TEST(BlueprintRecord, ReadsContainerDefaultsAndRefusesNullOutsideStyleTokens) {
  auto b = codec::read_json<Blueprint>(R"({"projectId":"p","updatedAt":"t"})").value();
  EXPECT_EQ(b.sections, memory::BlueprintSections{});
  EXPECT_TRUE(b.intent.empty());
  EXPECT_EQ(b.visual_identity, VisualIdentity{});
  EXPECT_FALSE(b.style_tokens);
  // The stamp has no default and must be present, unlike the containers.
  EXPECT_FALSE(codec::read_json<Blueprint>(R"({"projectId":"p"})"));
  // Leaving a field out gives its default, but an explicit null is an error here; styleTokens is
  // the exception.
  EXPECT_FALSE(codec::read_json<Blueprint>(R"({"projectId":"p","updatedAt":"t","intent":null})"));
  EXPECT_TRUE(codec::read_json<Blueprint>(R"({"projectId":"p","updatedAt":"t","styleTokens":null})"));
  // Missing tokens are written as an explicit null rather than left out.
  EXPECT_EQ(codec::write_json(memory::blueprint_for_project("p", "Obby", false)).find("\"styleTokens\":null") !=
                std::string::npos,
            true);

  // A present map replaces the default whole; absent keys keep theirs.
  auto only_colors = codec::read_json<UIStyleTokens>(R"({"colors":{}})").value();
  EXPECT_TRUE(only_colors.colors.empty());
  EXPECT_EQ(only_colors.spacing, UIStyleTokens{}.spacing);
  auto only_font = codec::read_json<UIStyleTokens>(R"({"font":"Arial"})").value();
  EXPECT_EQ(only_font.colors, UIStyleTokens{}.colors);
  EXPECT_EQ(only_font.font, "Arial");
  // When a JSON key is repeated, the last value wins.
  EXPECT_EQ(codec::read_json<UIStyleTokens>(R"({"colors":{"a":"#000000","a":"#111111"}})").value().colors.at("a"),
            "#111111");
  // Sizes must be whole numbers that fit 32 unsigned bits, so 1.5, -1 and 4294967296, one past the
  // largest, are all refused.
  EXPECT_FALSE(codec::read_json<UIStyleTokens>(R"({"spacing":{"xs":1.5}})"));
  EXPECT_FALSE(codec::read_json<UIStyleTokens>(R"({"spacing":{"xs":-1}})"));
  EXPECT_FALSE(codec::read_json<UIStyleTokens>(R"({"spacing":{"xs":4294967296}})"));

  auto identity = codec::read_json<VisualIdentity>(R"({"cornerRadius":null})").value();
  // Null is a valid corner radius and means none is set.
  EXPECT_FALSE(identity.corner_radius);
  EXPECT_EQ(codec::write_json(identity),
            R"({"primaryColors":[],"secondaryColors":[],"backgroundColors":[],"typographyStyle":"","panelStyle":"",)"
            R"("buttonStyle":"","iconStyle":"","cornerRadius":null,"spacingPhilosophy":"","animationStyle":"",)"
            R"("visualDensity":"","targetMood":""})");
  EXPECT_FALSE(codec::read_json<VisualIdentity>(R"({"cornerRadius":"12"})"));
  EXPECT_FALSE(codec::read_json<VisualIdentity>(R"({"primaryColors":null})"));
}

// The three cuts: clip_text keeps limit - 1 and "…", the design cleaners
// keep limit and "…", the 3D cleaner keeps limit and adds nothing.
TEST(DesignDirection, CleanersCutEachInTheirOwnWay) {
  UIStyleTokens t;
  // A colour needs six hex digits, and the leading # is optional. The word and the five-digit
  // value are dropped, while the plain one is trimmed and kept without gaining a #.
  t.colors = {{"a-red", "red"}, {"b-plain", " 4c8dff "}, {"c-short", "#4c8df"}};
  t.spacing = {{"xs", 500}};
  t.font = std::string(50, 'f');
  auto clean = memory::sanitized(t);
  EXPECT_EQ(clean.colors, (std::map<std::string, std::string>{{"b-plain", "4c8dff"}}));
  // Sizes over the limit are lowered to it, 500 to 200, rather than dropped.
  EXPECT_EQ(clean.spacing.at("xs"), 200u);
  EXPECT_EQ(clean.font, std::string(40, 'f') + "…");

  UIStyleTokens seventeen;
  seventeen.colors.clear();
  for (char c = 'a'; c <= 'q'; ++c) seventeen.colors[std::string(1, c)] = "##abcdef";
  // This makes 18 colours. In key order the long name, cut to 32 characters plus the ellipsis,
  // sorts right after "n", so the 16 kept are a to o and this one; p and q fall off.
  seventeen.colors[std::string(40, 'n')] = "#000000";
  auto kept = memory::sanitized(seventeen).colors;
  EXPECT_EQ(kept.size(), 16u);
  EXPECT_EQ(kept.count(std::string(32, 'n') + "…"), 1u);
  EXPECT_EQ(kept.count("q"), 0u);

  VisualIdentity v;
  v.corner_radius = 100;
  // The invalid "blue" and "green" are removed before the limit of six is applied. Otherwise they
  // would use up places and the last colour kept would be #444444.
  v.primary_colors = {"#111111", "#222222", "blue", "#333333", "#444444", "#555555", "green", "#666666", "#777777",
                      "#888888"};
  v.typography_style = std::string(90, 't');
  auto vc = memory::sanitized(v);
  EXPECT_EQ(vc.corner_radius, 64u);
  EXPECT_EQ(vc.primary_colors.size(), 6u);
  EXPECT_EQ(vc.primary_colors.back(), "#666666");
  EXPECT_EQ(vc.typography_style, std::string(80, 't') + "…");

  ThreeDArtDirection d;
  // Leading spaces are trimmed before the cut, so all 160 characters left are text.
  d.style = "  " + std::string(200, 's');
  EXPECT_EQ(memory::sanitized(d).style, std::string(160, 's'));
}

TEST(DesignDirection, RecordersWriteTheirSummaryEntries) {
  Blueprint b = blank();
  ASSERT_TRUE(memory::record_style_tokens(b, UIStyleTokens{}));
  const auto& art = entries(b, BlueprintSection::ArtDirection);
  ASSERT_EQ(art.size(), 1u);
  EXPECT_EQ(art[0].key, "UI style tokens");
  EXPECT_EQ(art[0].source, BlueprintEntrySource::Auto);
  // The groups follow a fixed order, and the names inside each are alphabetical, which is why
  // spacing.lg comes before spacing.xs.
  EXPECT_EQ(art[0].text,
            "colors.background = #0F1320 · colors.danger = #FF6B6B · colors.muted = #98A2B8 · colors.primary = "
            "#4C8DFF · colors.secondary = #8B7BFF · colors.success = #3DDB9D · colors.surface = #1A2033 · "
            "colors.text = #F2F4FA · spacing.lg = 24 · spacing.md = 16 · spacing.sm = 8 · spacing.xs = 4 · "
            "radius.lg = 16 · radius.md = 10 · radius.sm = 6 · typography.body = 16 · typography.caption = 14 · "
            "typography.heading = 20 · typography.title = 28 · font = GothamMedium ·");

  // No tokens clears the record and leaves the entry.
  ASSERT_TRUE(memory::record_style_tokens(b, std::nullopt));
  EXPECT_FALSE(b.style_tokens);
  EXPECT_EQ(entries(b, BlueprintSection::ArtDirection).size(), 1u);

  VisualIdentity v;
  v.target_mood = "calm";
  v.panel_style = "rounded glass";
  v.primary_colors = {"#4C8DFF", "#8B7BFF"};
  v.corner_radius = 12;
  ASSERT_TRUE(memory::record_visual_identity(b, v));
  EXPECT_EQ(entries(b, BlueprintSection::ArtDirection)[1].text,
            "mood: calm · panels: rounded glass · primary #4C8DFF/#8B7BFF · radius 12px");

  VisualIdentity secondary_only;
  secondary_only.secondary_colors = {"#010101"};
  // The summary has no part for secondary colours, so nothing is written and the earlier entry
  // stays, although the record itself was replaced.
  ASSERT_TRUE(memory::record_visual_identity(b, secondary_only));
  EXPECT_EQ(b.visual_identity.secondary_colors.size(), 1u);
  EXPECT_EQ(entries(b, BlueprintSection::ArtDirection)[1].text.substr(0, 10), "mood: calm");

  ThreeDArtDirection d;
  d.style = "low poly";
  d.target_poly_density = "light";
  ASSERT_TRUE(memory::record_3d_direction(b, d));
  EXPECT_EQ(entries(b, BlueprintSection::ArtDirection)[2].text, "style: low poly; poly density: light");
  // A direction with nothing but blanks succeeds without adding an entry or removing the old one.
  EXPECT_TRUE(memory::record_3d_direction(b, ThreeDArtDirection{" ", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(entries(b, BlueprintSection::ArtDirection).size(), 3u);
}

TEST(DesignDirection, AFullArtSectionStillStoresTheRecordAndAUserKeyIsReplacedInPlace) {
  Blueprint b = blank();
  // The user's key differs from the recorder's only in case, so the two are the same entry.
  // Recording keeps the user's spelling but takes over the text and marks the source as Auto.
  ASSERT_TRUE(memory::set_entry(b, BlueprintSection::ArtDirection, "ui STYLE tokens", "mine",
                                BlueprintEntrySource::User, std::nullopt));
  ASSERT_TRUE(memory::record_style_tokens(b, UIStyleTokens{}));
  const auto& art = entries(b, BlueprintSection::ArtDirection);
  ASSERT_EQ(art.size(), 1u);
  EXPECT_EQ(art[0].key, "ui STYLE tokens");
  EXPECT_EQ(art[0].source, BlueprintEntrySource::Auto);

  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 1; i < 60; ++i)
    ASSERT_TRUE(memory::set_entry(b, BlueprintSection::ArtDirection, "e" + std::to_string(i), "x",
                                  BlueprintEntrySource::User, std::nullopt));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  ThreeDArtDirection d;
  d.style = "voxel";
  // The record is stored before its summary entry is tried. A failure here means the section was
  // full, not that the blueprint is unchanged.
  EXPECT_FALSE(memory::record_3d_direction(b, d));
  EXPECT_EQ(b.three_d.style, "voxel");
  EXPECT_EQ(entries(b, BlueprintSection::ArtDirection).size(), 60u);
}

TEST(Notebook, NewAndUpdatedNotesFollowTheRules) {
  test::FixedClock clock;
  // Title and body are each one character over their limits of 120 and 20000, and as with entries
  // the ellipsis counts towards the limit.
  memory::NoteInput in{"p", memory::NotebookSection::Bugs, std::string(121, 't'), std::string(20001, 'b'),
                       {"#Combat", "combat ", ""}, true, {"m1", "Workspace.Map", std::nullopt, std::nullopt}};
  auto note = memory::new_note(in).value();
  EXPECT_EQ(note.title, std::string(119, 't') + "…");
  EXPECT_EQ(note.body, std::string(19999, 'b') + "…");
  // Tags lose the leading #, the spaces and their capitals before repeats are compared, so the
  // first two become one and the blank is dropped.
  EXPECT_EQ(note.tags, std::vector<std::string>{"combat"});
  EXPECT_EQ(note.created_at, note.updated_at);
  EXPECT_FALSE(note.archived);

  note.archived = true;
  clock.advance(std::chrono::seconds(3));
  // Only three fields are given and the rest take their defaults. An update replaces the links
  // with those defaults, but it leaves the project and the archived flag alone.
  memory::NoteInput change{"other", memory::NotebookSection::Ideas, "  Fresh  "};
  ASSERT_TRUE(memory::update_note(note, change));
  EXPECT_EQ(note.project_id, "p");
  EXPECT_EQ(note.title, "Fresh");
  EXPECT_TRUE(note.archived);
  EXPECT_EQ(note.links, memory::NoteLinks{});
  EXPECT_NE(note.updated_at, note.created_at);

  // A copy, to show that a refused update leaves every field as it was, the stamp included.
  const auto kept = note;
  change.title = "   ";
  EXPECT_EQ(memory::update_note(note, change).error().message(), "a note needs a title");
  EXPECT_EQ(note, kept);
}

TEST(Notebook, NoteInputAndLinksReadTheirShortArrays) {
  // These records may also be read from arrays by position. For a note input the first three
  // elements are required and the rest default.
  EXPECT_TRUE(codec::read_json<memory::NoteInput>(R"(["p","ideas","T"])"));
  const auto short_array = codec::read_json<memory::NoteInput>(R"(["p","ideas"])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct NoteInput with 7 elements"), std::string::npos);
  // Eight elements are one more than the record has, and extras are refused rather than ignored.
  EXPECT_FALSE(codec::read_json<memory::NoteInput>(R"(["p","ideas","T","",[],false,{},1])"));
  EXPECT_FALSE(codec::read_json<memory::NoteInput>(R"({"projectId":"p","section":"ideas","title":"T","links":null})"));
  // All links are optional, so a single element is enough.
  auto links = codec::read_json<memory::NoteLinks>(R"(["m"])").value();
  EXPECT_EQ(links.memory_id, "m");
  EXPECT_FALSE(links.task_id);
  EXPECT_FALSE(codec::read_json<memory::NoteLinks>("null"));
  // Ten of eleven elements are given. The last one is required, so a stored note gets no default
  // for it.
  const auto short_note = codec::read_json<memory::Note>(R"(["i","p","ideas","t","b",[],false,false,{},"c"])");
  ASSERT_FALSE(short_note);
  EXPECT_NE(short_note.error().message.find("struct Note with 11 elements"), std::string::npos);
}

}  // namespace
}  // namespace zelvador
