/*
 * Checks how Luau source is read as text, on short sources written in place. mask_lines comes
 * first: it blanks strings and comments without moving the code after them, and hot_blocks and
 * function_params work on the lines it returns. A block found this way goes, together with the
 * same lines, into the handler checks and the lookup scan, so a masking error would surface in
 * those tests as well. Word and needle searches run on plain text. Some tests shift their input
 * through forty start columns to catch matches that cross a sixteen-byte boundary.
 */
#include <gtest/gtest.h>

#include "doctor/luau.hpp"

namespace zelvador {
namespace {

namespace luau = doctor::luau;
using luau::HotBlockKind;

// Keeps just the masked text, so that a case can list its lines as plain strings; raw text and
// line numbers are checked at the end of the next test.
std::vector<std::string> codes(std::string_view source) {
  std::vector<std::string> out;
  for (auto& l : luau::mask_lines(source)) out.emplace_back(l.code);
  return out;
}

TEST(MaskLines, BlanksStringsAndComments) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> code;
  };
  // The first string takes 8 characters with its quotes, so with the space on either side 10
  // spaces stand before the two dots. In the comment with a level, the plain double bracket closes
  // nothing, and the blanks run through its own closer to 19. A quoted string left open stops at
  // its line's end, while a long string runs on into the next line.
  const Case cases[] = {
      {"dashes in a string are no comment", R"(x = "a -- b" .. y)", {R"(x =          .. y)"}},
      {"line comment blanks to the end", "a = 1 -- note", {"a = 1        "}},
      {"long comment over three lines", "a --[[ one\ntwo\nthree ]] b", {"a         ", "   ", "         b"}},
      {"long comment with a level", "--[==[ x ]] y ]==] z", {std::string(19, ' ') + "z"}},
      {"escaped quote does not end the string", R"(s = "a\"b" t)", {"s =        t"}},
      {"open string ends at the line end", "s = \"abc\nnext", {"s =     ", "next"}},
      {"single quotes", "f('x', y)", {"f(   , y)"}},
      {"long string carries over", "s = [[a\nb]] c", {"s =    ", "    c"}},
      {"a wide character is one space", "s = \"é\" x", {"s =     x"}},
      {"backquotes stay code", "s = `a`", {"s = `a`"}},
      {"carriage returns dropped, no empty last line", "a\r\nb\r\n", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(c.source), c.code) << c.name;
  EXPECT_TRUE(luau::mask_lines("").empty());
  auto lines = luau::mask_lines("x\n\ny");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].number, 3u);
  EXPECT_EQ(lines[2].raw, "y");
}

// Strings, comments and wide characters wherever a long line puts them,
// among the sixteen-byte runs the masking reads at a time.
TEST(MaskLines, BlanksAtEveryPlaceOfALongLine) {
  // Pads 0 to 39 put the text at each offset within a sixteen-byte run at least twice.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string lead(pad, 'a');
    // 14 is 8 for the quoted string, 1 for the space after it and 5 for the comment, whose
    // two-byte last character becomes one space.
    EXPECT_EQ(codes(lead + " = \"q -- r\" -- c\xC3\xA9"), std::vector<std::string>{lead + " = " + std::string(14, ' ')})
        << pad;
    // Outside a string the wide character keeps both its bytes. The escaped quote belongs to the
    // string, which makes 6 blanks, and the long string makes 5.
    EXPECT_EQ(codes(lead + "\xC3\xA9 = 'x\\'y' .. [[z]] w"),
              std::vector<std::string>{lead + "\xC3\xA9 = " + std::string(6, ' ') + " .. " + std::string(5, ' ') + " w"})
        << pad;
    // Two brackets at each end and one space for the wide character make the 5 on top of the pad.
    EXPECT_EQ(codes("s = [[" + lead + "\xC3\xA9]] t"), std::vector<std::string>{"s = " + std::string(pad + 5, ' ') + " t"})
        << pad;
  }
}

TEST(CountWord, CountsWholeWordsOnly) {
  // The dot ends the word in player.UserId, but the letters after it in playerId make that another
  // word.
  EXPECT_EQ(luau::count_word("local playerId = player.UserId", "player"), 1u);
  EXPECT_EQ(luau::count_word("end end)", "end"), 2u);
  // An underscore is part of a word, so neither _end nor end_ counts.
  EXPECT_EQ(luau::count_word("endless _end end_", "end"), 0u);
  EXPECT_EQ(luau::count_word("do", "do"), 1u);
}

struct BlockCase {
  const char* name;
  const char* source;
  // Kind, first line, last line and whether the closing end was found; lines count from 1 and the
  // last one is included.
  std::vector<std::tuple<HotBlockKind, std::uint64_t, std::uint64_t, bool>> blocks;
};

TEST(HotBlocks, KindsAndExtents) {
  using K = HotBlockKind;
  const BlockCase cases[] = {
      {"heartbeat over three lines", "RunService.Heartbeat:Connect(function(dt)\n  step(dt)\nend)",
       {{K::Heartbeat, 1, 3, true}}},
      {"repeat closes on its own line", "repeat\n  x = x + 1\nuntil x > 3", {{K::RepeatLoop, 1, 1, true}}},
      {"heartbeat wins over a remote", "r.OnServerEvent:Connect(Heartbeat)", {{K::Heartbeat, 1, 1, true}}},
      {"render stepped wins over heartbeat", "a.RenderStepped b.Heartbeat", {{K::RenderStepped, 1, 1, true}}},
      {"stepped", "RunService.Stepped:Connect(function()\nend)", {{K::Stepped, 1, 2, true}}},
      {"while on a variable opens nothing", "while running do\nend", {}},
      {"while true", "while true do\nend", {{K::WhileLoop, 1, 2, true}}},
      {"while wait", "while wait(1) do\nend", {{K::WhileLoop, 1, 2, true}}},
      {"while task.wait", "  while task.wait() do\nend", {{K::WhileLoop, 1, 2, true}}},
      {"input handler", "UIS.InputBegan:Connect(function(i)\nif i then\nend\nend)",
       {{K::InputHandler, 1, 4, true}}},
      {"remote handler never closing", "r.OnServerEvent:Connect(function(p, a)\n  use(a)",
       {{K::RemoteHandler, 1, 2, false}}},
      {"elseif does not open a level", "while true do\nif a then\nelseif b then\nend\nend",
       {{K::WhileLoop, 1, 5, true}}},
      {"a keyword in a comment does not count", "while true do -- end\nend", {{K::WhileLoop, 1, 2, true}}},
      {"heartbeat in a string opens nothing", "print(\"Heartbeat\")", {}},
  };
  for (const auto& c : cases) {
    auto lines = luau::mask_lines(c.source);
    auto blocks = luau::hot_blocks(lines);
    ASSERT_EQ(blocks.size(), c.blocks.size()) << c.name;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      auto [kind, start, end, closed] = c.blocks[i];
      EXPECT_EQ(blocks[i].kind, kind) << c.name;
      EXPECT_EQ(blocks[i].start_line, start) << c.name;
      EXPECT_EQ(blocks[i].end_line, end) << c.name;
      EXPECT_EQ(blocks[i].closed, closed) << c.name;
    }
  }
}

// A block's words wherever a long line puts them: a word that holds "end"
// or "do" opens or closes nothing, whichever sixteen bytes it spans.
TEST(HotBlocks, WordsAtEveryPlaceOfALongLine) {
  for (std::size_t pad = 0; pad < 40; ++pad) {
    // Spaces and not letters, since a letter in front of if or end would make it a different word
    // and change the nesting.
    const std::string lead(pad, ' ');
    const std::string source = lead + "RunService.Heartbeat:Connect(function(dt)\n" + lead +
                               "legend(weekend, doing, then_, _end, x.endless, fend)\n" + lead +
                               "if a then b() elseif c then d() end\n" + lead + "end)\nafter()";
    const auto lines = luau::mask_lines(source);
    const auto blocks = luau::hot_blocks(lines);
    ASSERT_EQ(blocks.size(), 1u) << pad;
    EXPECT_EQ(blocks[0].kind, HotBlockKind::Heartbeat) << pad;
    EXPECT_TRUE(blocks[0].closed) << pad;
    EXPECT_EQ(blocks[0].end_line, 4u) << pad;
  }
}

TEST(HotBlocks, SnippetIsTrimmedAndCut) {
  auto lines = luau::mask_lines("   while true do " + std::string(200, 'x') + "\nend");
  auto blocks = luau::hot_blocks(lines);
  ASSERT_EQ(blocks.size(), 1u);
  // The cut comes after 120 characters, here 14 and 106, counted once the three leading spaces are
  // gone; the ellipsis is added to them.
  EXPECT_EQ(blocks[0].snippet, "while true do " + std::string(106, 'x') + "…");
}

TEST(TextTests, ValidationRateControlAndLookups) {
  const char* handler =
      "r.OnServerEvent:Connect(function(player, amount, item)\n"
      "  if amount > 10 then return end\n"
      "  local n = tonumber(item)\n"
      "  local last = lastFire[player] -- cooldown\n"
      "  workspace:FindFirstChild(\"x\"):GetChildren()\n"
      "end)";
  auto lines = luau::mask_lines(handler);
  auto blocks = luau::hot_blocks(lines);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(luau::is_validated(lines, blocks[0], "amount"));
  EXPECT_TRUE(luau::is_validated(lines, blocks[0], "item"));
  // The player is used as a table index alone, which is no check. The amount passes by its
  // comparison and the item by tonumber.
  EXPECT_FALSE(luau::is_validated(lines, blocks[0], "player"));
  EXPECT_TRUE(luau::has_rate_control(lines, blocks[0]));
  auto matches = luau::lookup_scan(lines, blocks[0]);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].pattern, "GetChildren");
  EXPECT_EQ(matches[0].line, 5u);
  EXPECT_EQ(matches[1].pattern, "FindFirstChild");

  auto commented = luau::mask_lines("r.OnServerEvent:Connect(function(p, a) -- cooldown\nend)");
  // A comment does not count as rate control, so the true result above has to come from the
  // handler's code.
  EXPECT_FALSE(luau::has_rate_control(commented, luau::hot_blocks(commented)[0]));
}

// Each needle at every place of a text longer than the blocks it is read in,
// among near misses (its first bytes alone, cut at the text's end).
TEST(TextTests, NeedlesAnywhereInALongText) {
  // Each needle's position is its bit in the result: 1, 2, 4 and 8 here.
  constexpr luau::Needles needles = {"cooldown", "os.clock()", "c", "Cooldown"};
  for (std::size_t k : {0u, 1u, 3u}) {
    const std::string needle(needles[k]);
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(at, '.');
      text += "coo osX Coold ";
      text.resize(at + 16, ' ');
      text.insert(at, needle);
      std::string without = text;
      without.erase(at, needle.size());
      // Bit 4, the needle "c", is masked out because the filler holds that letter too.
      EXPECT_EQ(needles.in(text, false) & ~4u, 1u << k) << needle << " at " << at;
      EXPECT_EQ(needles.in(without, false) & ~4u, 0u) << needle << " at " << at;
      EXPECT_TRUE(luau::contains_any(text, needles));
      // Cut one character before the needle ends, the text no longer holds it.
      EXPECT_FALSE(luau::contains_any(text.substr(0, at + needle.size() - 1), luau::Needles{needles[k]}));
    }
  }
  // One found alone, a needle that is empty, and none in an empty text.
  const std::uint32_t one = needles.in(std::string(20, ' ') + "Cooldown c", true);
  EXPECT_TRUE(one == 4u || one == 8u) << one;
  // An empty needle is found even in an empty text, which sets its bit, 2.
  EXPECT_EQ((luau::Needles{"x", ""}.in("", false)), 2u);
  EXPECT_EQ(needles.in("", false), 0u);
}

TEST(FunctionParams, FirstFunctionOnTheLine) {
  struct Case {
    const char* line;
    std::vector<std::string> params;
  };
  // Type annotations stay with the name, empty entries are dropped, and a list with no closing
  // parenthesis on the line gives no parameters.
  const Case cases[] = {
      {"remote.OnServerEvent:Connect(function(player, amount, item)", {"player", "amount", "item"}},
      {"r.OnServerEvent:Connect(onBuy)", {}},
      {"function f(a: number, , b)", {"a: number", "b"}},
      {"local function g()", {}},
      {"function h(a", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(luau::function_params(luau::mask_lines(c.line).at(0)), c.params) << c.line;
}

}  // namespace
}  // namespace zelvador
