/*
 * Follows a finding from draft to stored record: build_finding refuses or completes a draft, the
 * fingerprint gives it an identity that holds across scans, and ignore, resolve and reopen change
 * its status. Most tests start from one valid draft and alter a single thing in it. Time and ids
 * come from FixedClock and SequentialIds, which take effect by being alive, so they must be
 * created before the finding is built. A separate test covers SharedText, whose buffers may be
 * shared between holders and threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "codec/codec.hpp"
#include "doctor/doctor.hpp"
#include "support/clock.hpp"

namespace zelvador {
namespace {

using doctor::DoctorFinding;
using doctor::Evidence;
using doctor::FindingDraft;
using doctor::FindingStatus;

// Passes every check as it stands. The texts have spaces around them so that the tests can see
// them trimmed, both in the finding and in refusal messages.
FindingDraft draft() {
  FindingDraft d;
  d.rule_id = "ROBLOX_PERF_003";
  d.rule_version = 1;
  d.title = "  Loop with no yield in Server.Main ";
  d.summary = " summary ";
  d.why_it_matters = " why ";
  d.suggested_action = " act ";
  d.evidence = {Evidence::make("ServerScriptService.Main", "while true do", 4)};
  d.affected_resources = {"ServerScriptService.Main"};
  d.confidence = 0.85f;
  return d;
}

struct Refusal {
  const char* name;
  // A plain function pointer suffices because the lambdas in the table capture nothing.
  void (*change)(FindingDraft&);
  const char* message;
};

// Texts of every kind of buffer (a static text, one of its own, those of a
// pool filling many chunks, each to its last byte) keep their characters
// through copies, moves and the end of their pool, on other threads too;
// the sanitizers see each buffer freed once, by its last holder.
TEST(SharedTextHolders, EveryKindOutlivesWhatMadeIt) {
  using doctor::SharedText;
  std::vector<SharedText> held;
  std::vector<std::string> expected;
  {
    // Lives just for this block, so every text read further down has outlasted its pool.
    doctor::TextPool pool;
    for (std::size_t i = 0; i < 3000; ++i) {
      const std::string text = std::string(1 + i % 97, static_cast<char>('a' + i % 26)) + std::to_string(i);
      // Every fifth text, 600 of the 3000, gets its own buffer and the rest share the pool.
      // Lengths run from 2 to 101 bytes, so the texts meet the ends of chunks at varying offsets.
      held.push_back(i % 5 == 0 ? SharedText(text) : pool.add(text));
      expected.push_back(text);
    }
    held.push_back(SharedText::of_static("a literal"));
    expected.emplace_back("a literal");
    held.push_back(pool.add(std::string(5000, 'L')));  // too long for a chunk: a buffer of its own
    expected.emplace_back(5000, 'L');
  }
  // Taken before the move, so each shared buffer has two holders: one set is dropped on the other
  // thread and this one must keep the characters alive.
  std::vector<SharedText> copies = held;
  std::thread other([moved = std::move(held)]() mutable {
    for (auto& t : moved) t = SharedText();
  });
  // Joining first makes sure that the other thread has released its holders before the checks
  // begin.
  other.join();
  ASSERT_EQ(copies.size(), expected.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].view(), expected[i]) << i;
    const SharedText detached = copies[i].detached();
    EXPECT_EQ(detached, copies[i]) << i;
  }
  // A text that is the sole holder of its buffer reports true. A static text reports false, as it
  // has no buffer to own.
  EXPECT_TRUE(SharedText("own").held_alone());
  EXPECT_FALSE(SharedText::of_static("static").held_alone());
  SharedText moved_from("x");
  SharedText to = std::move(moved_from);
  EXPECT_TRUE(moved_from.empty());  // NOLINT: a moved-from text is empty
  EXPECT_EQ(to, "x");
}

TEST(FindingBuilder, RefusesDraftsInCheckOrder) {
  // Drafts with several faults fix the order of the checks. The first has no title, evidence or
  // resources and is refused for its title; the second lacks evidence and resources and is refused
  // for its evidence. In the third, one blank resource spoils the draft although the other
  // evidence is good.
  const Refusal cases[] = {
      {"blank title wins over everything", [](FindingDraft& d) { d = FindingDraft{}; d.title = "   "; },
       "a finding needs a title"},
      {"no evidence before no resource",
       [](FindingDraft& d) { d.evidence.clear(); d.affected_resources.clear(); },
       "finding 'Loop with no yield in Server.Main' has no evidence; a diagnosis without evidence is not reportable"},
      {"evidence naming only spaces", [](FindingDraft& d) { d.evidence.push_back(Evidence::make("  ", "x")); },
       "finding 'Loop with no yield in Server.Main' has evidence that names no resource"},
      {"no affected resource", [](FindingDraft& d) { d.affected_resources.clear(); },
       "finding 'Loop with no yield in Server.Main' names no affected resource"},
  };
  for (const auto& c : cases) {
    FindingDraft d = draft();
    c.change(d);
    auto built = doctor::build_finding("p1", d);
    // Must stop the test here, because the error read below exists just for a refused draft.
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().kind(), ErrorKind::Invalid) << c.name;
    EXPECT_EQ(built.error().message(), c.message) << c.name;
  }
}

TEST(FindingBuilder, CompletesAnOpenFinding) {
  test::FixedClock clock;
  test::SequentialIds ids;
  auto f = doctor::build_finding("p1", draft());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, test::SequentialIds::nth(1));
  EXPECT_EQ(f->title, "Loop with no yield in Server.Main");
  EXPECT_EQ(f->summary, "summary");
  EXPECT_EQ(f->why_it_matters, "why");
  EXPECT_EQ(f->suggested_action, "act");
  EXPECT_EQ(f->status, FindingStatus::Open);
  EXPECT_TRUE(f->requires_user_approval);
  EXPECT_EQ(f->created_at, "2025-06-01T08:30:15.250Z");
  EXPECT_EQ(f->updated_at, f->created_at);
  // Made of the rule id, "::" and the affected resources, with no id or time in it, so the same
  // problem found by a later scan gets the same value.
  EXPECT_EQ(f->fingerprint, "ROBLOX_PERF_003::ServerScriptService.Main");
  EXPECT_FALSE(f->note);
  EXPECT_FALSE(f->resolved_at);
}

TEST(FindingBuilder, ClampsConfidence) {
  // Values out of range are pulled to the nearest bound, 1.7 to 1.0 and -0.2 to 0.0, and the draft
  // is not refused.
  const std::pair<float, float> cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.5f, 0.5f}};
  for (auto [given, stored] : cases) {
    FindingDraft d = draft();
    d.confidence = given;
    EXPECT_EQ(doctor::build_finding("p1", d)->confidence, stored) << given;
  }
}

TEST(Fingerprint, SortsDropsRepeatsAndEscapesSeparators) {
  struct Case {
    std::vector<std::string> resources;
    const char* expected;
  };
  // Names are sorted byte by byte, so S10 comes before S2 and capitals before small letters, and
  // they are not trimmed. Backslashes are doubled as well as bars escaped: otherwise the list
  // "a\", "b" would join to a\|b, exactly what the single name "a|b" becomes.
  const Case cases[] = {
      {{"b", "a", "b"}, "ROBLOX_PERF_003::a|b"},
      {{"B", "A"}, "ROBLOX_PERF_003::A|B"},
      {{"A", "B", "A"}, "ROBLOX_PERF_003::A|B"},
      // Runs of one script, as a finding over many uses lists them.
      {{"a", "a", "b", "b", "b"}, "ROBLOX_PERF_003::a|b"},
      {{"c", "c", "b", "a", "a", "c"}, "ROBLOX_PERF_003::a|b|c"},
      {{"S10", "S10", "S2", "S2", "S1"}, "ROBLOX_PERF_003::S1|S10|S2"},
      {{" a", "a"}, "ROBLOX_PERF_003:: a|a"},
      {{"A", "a"}, "ROBLOX_PERF_003::A|a"},
      // Without escaping these two lists would both read "a|b".
      {{"a|b"}, "ROBLOX_PERF_003::a\\|b"},
      {{"a\\", "b"}, "ROBLOX_PERF_003::a\\\\|b"},
  };
  for (const auto& c : cases) EXPECT_EQ(doctor::fingerprint("ROBLOX_PERF_003", c.resources), c.expected);
  EXPECT_NE(doctor::fingerprint("R", std::vector<std::string>{"a|b"}),
            doctor::fingerprint("R", std::vector<std::string>{"a", "b"}));
}

TEST(FindingStatusChanges, IgnoreReopenResolve) {
  test::FixedClock clock;
  DoctorFinding f = *doctor::build_finding("p1", draft());
  f.resolve();
  EXPECT_EQ(f.status, FindingStatus::Resolved);
  EXPECT_EQ(f.resolved_at, "2025-06-01T08:30:15.250Z");

  // One second apart, so the check of updated_at can tell the ignore from the resolve before it.
  clock.advance(std::chrono::seconds(1));
  // One character over the limit: 300 are kept and the ellipsis is added on top of them.
  f.ignore(std::string(301, 'n'));
  EXPECT_EQ(f.status, FindingStatus::Ignored);
  EXPECT_EQ(*f.note, std::string(300, 'n') + "…");
  EXPECT_EQ(f.resolved_at, "2025-06-01T08:30:15.250Z");  // ignoring keeps it
  EXPECT_EQ(f.updated_at, "2025-06-01T08:30:16.250Z");
  f.ignore(std::nullopt);
  EXPECT_FALSE(f.note);

  // An ignored finding stays ignored; an empty list keeps the evidence.
  const auto old = f.evidence;
  f.reopen({});
  EXPECT_EQ(f.status, FindingStatus::Ignored);
  EXPECT_EQ(f.evidence, old);
  f.reopen({Evidence::make("X", "new")});
  EXPECT_EQ(f.evidence.at(0).resource, "X");

  // Set directly so that resolved_at still holds the time from the first resolve, which reopen
  // then has to clear.
  f.status = FindingStatus::Resolved;
  f.reopen({});
  EXPECT_EQ(f.status, FindingStatus::Open);
  EXPECT_FALSE(f.resolved_at);
}

TEST(FindingRecord, ReadsWithoutOptionalKeysAndNeedsAFingerprint) {
  test::FixedClock clock;
  DoctorFinding f = *doctor::build_finding("p1", draft());
  // Goes through a parsed copy so that single keys can be removed from an otherwise valid record.
  // The optional ones may be absent; the fingerprint may not, as a finding could not be matched
  // without it.
  auto value = nlohmann::json::parse(codec::write_json(f));
  value.erase("note");
  value.erase("resolvedAt");
  ASSERT_TRUE(codec::read_json<DoctorFinding>(value.dump()));
  value.erase("fingerprint");
  auto refused = codec::read_json<DoctorFinding>(value.dump());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("missing field `fingerprint`"), std::string::npos);

  auto e = codec::read_json<Evidence>(R"({"resource":"a","detail":"d","line":null})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->line);
  // An absent line is written as null rather than left out, so reading and writing give the same
  // text.
  EXPECT_EQ(codec::write_json(*e), R"({"resource":"a","detail":"d","line":null})");
}

TEST(EvidenceMake, TrimsAndCutsTheDetail) {
  EXPECT_EQ(Evidence::make("r", "  d  ").detail, "d");
  // The limit is 400 characters, with the ellipsis added after them.
  EXPECT_EQ(Evidence::make("r", std::string(401, 'x')).detail, std::string(400, 'x') + "…");
}

}  // namespace
}  // namespace zelvador
