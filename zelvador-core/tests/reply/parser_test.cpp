#include "compiler.hpp"
#include "reply/reply.hpp"

#include <gtest/gtest.h>

namespace zelvador::reply {
namespace {

using parser::parse_reply;

TEST(ReplyParser, PlainTextIsThePlan) {
  const auto p = parse_reply("  Just do it.\n<question>Which  one?\n</question> ok  ");
  EXPECT_EQ(p.plan, "Just do it.\n ok");
  EXPECT_EQ(p.questions, std::vector<std::string>{"Which one?"});
  EXPECT_TRUE(p.files.empty() && p.warnings.empty());
}

TEST(ReplyParser, FileBlocks) {
  struct Case {
    std::string reply;
    std::vector<std::tuple<std::string, std::string, std::string>> files;  // path, action, content
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"<plan>p</plan>\n<FILE PATH=\"a.lua\" ACTION=\"Create\">\nprint(1)\n</file>\n", {{"a.lua", "create", "print(1)\n"}}, {}},
      {"<file path='a.lua' />", {{"a.lua", "modify", ""}}, {}},
      {"<file path='dir/'>x</file>", {{"dir/", "modify", "x\n"}}, {}},
      {"<file path='it's'>x</file>", {{"it", "modify", "x\n"}}, {}},
      {"<file path=\"a>b\">x</file>", {{"a>b", "modify", "x\n"}}, {}},
      {"<file path='a'>\nlocal s = \"</file>\"\n</file>", {{"a", "modify", "local s = \"</file>\"\n"}}, {}},
      {"<file path='a'>\n```lua\ncode\n```\n</file>", {{"a", "modify", "code\n"}}, {}},
      {"<file path='a'>```code```</file>", {{"a", "modify", ""}}, {}},
      {"<file path='a'>\n\n\n</file>", {{"a", "modify", ""}}, {}},
      {"<file path='a'>one\n<file path='b'>two\n</file>", {{"b", "modify", "two\n"}},
       {"The file block for a has no closing tag and was ignored; the blocks after it were kept."}},
      {"<file path='a'>one\n  <file path='b'>two\n</file>", {{"a", "modify", "one\n  <file path='b'>two\n"}}, {}},
      {"<file path='a'>cut off", {}, {"The file block for a is incomplete (response cut off?) and was ignored."}},
      {"<file>x</file><file action='create'>y\n</file>", {}, {"A file block without a path attribute was ignored."}},
      {"<file path='a' " + std::string(2100, ' ') + "\n>x</file>", {},
       {"A file block has an unterminated opening tag and was ignored."}},
      {"<files path='a'>x</files>", {}, {}},
      {"text <file path='a'>x</file>", {}, {}},
  };
  for (const auto& c : cases) {
    const auto p = parse_reply(c.reply);
    ASSERT_EQ(p.files.size(), c.files.size()) << c.reply;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(p.files[i].path, std::get<0>(c.files[i])) << c.reply;
      EXPECT_EQ(p.files[i].action, std::get<1>(c.files[i])) << c.reply;
      EXPECT_EQ(p.files[i].content, std::get<2>(c.files[i])) << c.reply;
    }
    EXPECT_EQ(p.warnings, c.warnings) << c.reply;
  }
}

std::string studio(const std::string& path, const std::string& kind = "script_source") {
  return "<studio_change kind=\"" + kind + "\" path=\"" + path + "\">\nreturn 1\n</studio_change>\n";
}

TEST(ReplyParser, StudioChanges) {
  auto p = parse_reply("<studio_changeset>" + studio("A") + studio("B", "Script_Source") + "</studio_changeset>");
  ASSERT_EQ(p.studio_changes.size(), 1u);
  EXPECT_EQ(p.studio_changes[0].path, "A");
  EXPECT_EQ(p.studio_changes[0].content, "return 1\n");
  EXPECT_EQ(p.warnings, std::vector<std::string>{"Unsupported studio_change kind \"Script_Source\"; only script_source "
                                                 "is allowed. No Studio change was created."});

  std::string six;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 6; ++i) six += studio("P" + std::to_string(i));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  p = parse_reply(six);
  EXPECT_TRUE(p.studio_changes.empty());
  EXPECT_EQ(p.warnings, std::vector<std::string>{"The agent proposed 6 Studio script changes; at most 5 are allowed, so "
                                                 "no Studio change was created."});

  std::string dup;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 5; ++i) dup += studio("P" + std::to_string(i));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  dup += studio("X") + studio("X");
  p = parse_reply(dup);
  EXPECT_EQ(p.studio_changes.size(), 5u);
  EXPECT_EQ(p.warnings,
            std::vector<std::string>{"The Studio path X was proposed more than once; those proposals were ignored."});

  p = parse_reply("<plan>keep</plan><studio_change kind=\"script_source\" path=\"A\">x\n<file path='a'>y</file>");
  EXPECT_TRUE(p.files.empty());
  EXPECT_EQ(p.plan, "keep");
  EXPECT_EQ(p.warnings,
            std::vector<std::string>{"A studio_change block is incomplete (response cut off?); no Studio change was created."});

  p = parse_reply("<studio_change path=\"A\">\n\n</studio_change><studio_change kind=\"script_source\">x</studio_change>"
                  "<studio_change kind=\"script_source\" path=\" A \">  </studio_change><studio_changes>");
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "Unsupported studio_change kind \"\"; only script_source is allowed. No Studio change was created.",
                            "A studio_change block has no path attribute; no Studio change was created.",
                            "The studio_change for A is empty; no Studio change was created."}));
  EXPECT_EQ(p.plan, "<studio_changes>");
}

TEST(ReplyParser, ContextNeedsAndQuestions) {
  const auto p = parse_reply(
      "<need_context><file path='x.lua' reason='look'/><search query=' spawn '></search><studio kind=''/>"
      "</need_context><need_context><file path='y'/></need_context>"
      "<question>1</question><question>2</question><question>  2 </question><question>3</question><question>4</question>");
  ASSERT_EQ(p.context_needs.size(), 2u);
  EXPECT_EQ(p.context_needs[0].kind, ContextNeedKind::file);
  EXPECT_EQ(p.context_needs[0].value, "x.lua");
  EXPECT_EQ(p.context_needs[0].reason, "look");
  EXPECT_EQ(p.context_needs[1].kind, ContextNeedKind::search);
  EXPECT_EQ(p.context_needs[1].value, "spawn");
  // Only the first block is read; a later one is ordinary text, so its item is a file block.
  ASSERT_EQ(p.files.size(), 1u);
  EXPECT_EQ(p.files[0].path, "y");
  EXPECT_EQ(p.questions, (std::vector<std::string>{"1", "2", "3"}));

  const auto unclosed = parse_reply("<question>" + std::string(500, 'q'));
  EXPECT_EQ(unclosed.questions, std::vector<std::string>{std::string(400, 'q') + "\u2026"});
}

TEST(ReplyParserScan, FindsMarkersWhateverTheirCase) {
  using Found = std::optional<std::size_t>;
  struct Case {
    std::string_view text, marker;
    std::size_t from;
    Found want;
  };
  const Case cases[] = {
      {"ab <FILE x", "<file", 0, 3},  {"<File<file", "<file", 1, 5},   {"<fil", "<file", 0, std::nullopt},
      {"x<<file", "<file", 0, 2},     {"a<file", "<file", 7, std::nullopt}, {"<file", "<file", 0, 0},
      {"no tag", "<file", 0, std::nullopt}, {"\n<FiLe", "\n<file", 0, 0}, {"Plan plan", "plan", 1, 5},
      {"xPLAN", "plan", 0, 1},        {"<a", "", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parser::find_nocase(c.text, c.marker, c.from), c.want) << c.text << " " << c.marker;
  EXPECT_EQ(parser_detail::rfind_nocase("</FILE> x </file> y", "</file>"), Found(10));
  EXPECT_EQ(parser_detail::rfind_nocase("</fil", "</file>"), std::nullopt);
}

TEST(ReplyParserScan, DecodeEntitiesAndTextBetween) {
  const auto attrs = parser::decode_entities(" bare Path = \"a&amp;lt;b&quot;\" x='1' path=second =orphan y=");
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[0], (std::pair<std::string, std::string>{"path", "a&lt;b\""}));
  EXPECT_EQ(parser::attribute(attrs, "path"), "a&lt;b\"");
  EXPECT_EQ(attrs[2].second, "second");
  EXPECT_EQ(parser::text_between("a<x>b</x>", "<x>", "</x>"), "b");
  EXPECT_EQ(parser::text_between("a<X>b</x>", "<x>", "</x>"), std::nullopt);
}

}  // namespace
}  // namespace zelvador::reply
