// The plugin's bodies as the bridge reads them: object and array forms,
// defaults, optional nulls, exact integer ranges and the one aliased field.
#include <gtest/gtest.h>

#include "bridge/bridge.hpp"

namespace zelvador::bridge {
namespace {

// Drops the value and the error, so every record type gives a function of the same signature and
// can sit in one table through Case::read.
template <class T>
bool reads(std::string_view text) {
  return codec::read_json<T>(text).has_value();
}

TEST(BridgeBodies, SnapshotsReadAsTheirRecords) {
  struct Case {
    // Points at an instance of reads, which fixes the record type of the row.
    bool (*read)(std::string_view);
    std::string text;
    bool ok;
  };
  // An array fills the fields by position: ["r1", [], true] is requestId, roots and truncated, and
  // one element too few or too many is refused. Null is accepted for total but not for truncated,
  // which has a default instead. Unknown keys are skipped, repeated ones are not. childCount takes
  // whole numbers from 0 to 4294967295, the largest unsigned 32-bit value, so 4294967296, -1 and
  // 2.0 fail; placeId likewise stops at the signed 64-bit limit.
  const Case cases[] = {
      {&reads<HierarchyPayload>, R"({"requestId":"r1","roots":[]})", true},
      {&reads<HierarchyPayload>, R"({"requestId":"r1"})", false},
      {&reads<GuiPayload>, R"({"requestId":"r1"})", true},
      {&reads<HierarchyPayload>, R"({"requestId":"a","requestId":"b","roots":[]})", false},
      {&reads<HierarchyPayload>, R"(["r1", [], true])", true},
      {&reads<HierarchyPayload>, R"(["r1"])", false},
      {&reads<HierarchyPayload>, R"(["r1", [], true, 1])", false},
      {&reads<HierarchyPayload>, R"({"requestId":"r1","roots":[],"truncated":null})", false},
      {&reads<HierarchyPayload>, R"({"requestId":"r1","roots":[{"name":"M","className":"Model","omittedChildren":3}]})",
       true},
      {&reads<HierarchyPayload>, R"({"requestId":"r1","roots":[],"extra":{"a":[1,2]}})", true},
      {&reads<HierarchyPayload>, R"({"requestId":"r1","roots":[]} x)", false},
      {&reads<GuiPayload>, R"(["r1", []])", true},
      {&reads<SelectionPayload>, R"({"items":[],"total":null})", true},
      {&reads<SelectionPayload>, R"({"items":[{"name":"a","className":"Part","childCount":4294967295}]})", true},
      {&reads<SelectionPayload>, R"({"items":[{"name":"a","className":"Part","childCount":4294967296}]})", false},
      {&reads<SelectionPayload>, R"({"items":[{"name":"a","className":"Part","childCount":-1}]})", false},
      {&reads<SelectionPayload>, R"({"items":[{"name":"a","className":"Part","childCount":2.0}]})", false},
      {&reads<SelectionPayload>, R"({"items":[{"name":"a"}]})", false},
      {&reads<ScriptSourcePayload>, R"({"requestId":"r","scripts":[]})", true},
      {&reads<ScriptSourcePayload>,
       R"({"requestId":"r","scripts":[{"name":"a","className":"Script","source":""},{"name":"b","className":"Script"}]})",
       false},
      {&reads<GuiPayload>, R"({"requestId":"r","roots":[{"position":[0,1,0.5,2],"anchorPoint":[0,1],"zIndex":3}]})",
       true},
      {&reads<GuiPayload>, R"({"requestId":"r","roots":[{"position":[0,1,0.5]}]})", false},
      {&reads<ApplyBeginPayload>, R"({"requestId":"w1"})", true},
      {&reads<ApplyResultPayload>, R"({"requestId":"w1"})", false},
      {&reads<UiApplyResultPayload>, R"({"requestId":"w1"})", false},
      {&reads<ApplyResultPayload>, R"({"requestId":"w1","ok":false,"error":"x","rolledBack":["a"]})", true},
      {&reads<ApplyResultPayload>, R"({"requestId":"w1","ok":false,"error":null})", true},
      {&reads<ApplyResultPayload>, R"({"requestId":"w1","ok":false,"rolledBack":null})", false},
      {&reads<UiApplyResultPayload>, R"({"requestId":"w1","ok":true,"applied":null})", false},
      {&reads<ApplyBeginPayload>, R"({"requestId":"w","scripts":[{"path":"a","source":"x","newSource":"y"}]})", false},
      {&reads<ApplyBeginPayload>, R"({"requestId":"w","scripts":[{"className":"Script"}]})", false},
      {&reads<SyncReport>, R"({})", true},
      {&reads<SyncReport>, R"({"created":-1})", false},
      {&reads<SyncReport>, R"({"created":1.5})", false},
      {&reads<LogPayload>, R"({"lines":[{},{},{"message":5}]})", false},
      {&reads<ResultPayload>, R"({"ok":true,"text":"done"})", false},
      {&reads<HandshakeRequest>, R"({})", false},
      {&reads<HandshakeRequest>, R"({"protocolVersion":1,"projectId":null,"studio":null})", true},
      {&reads<HandshakeRequest>, R"([1,"code",false])", true},
      {&reads<StudioInfo>, R"({"placeId":9223372036854775807,"gameId":-9223372036854775808})", true},
      {&reads<StudioInfo>, R"({"placeId":9223372036854775808})", false},
      {&reads<StudioInfo>, R"({"placeId":"1"})", false},
      {&reads<StudioInfo>, R"({"mode":null})", false},
      {&reads<StudioInfo>, R"({"updatedAt":5})", true},  // never read from a body
  };
  // The text is printed on failure because the row itself has no name.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.ok) << c.text;
}

TEST(BridgeBodies, ValuesLandWhereTheTablesSay) {
  // The three elements land in version, created and updated in that order; the fields past the end
  // of the array keep their defaults.
  auto sync = codec::read_json<SyncReport>(R"(["abc", 2, 1])");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->version, "abc");
  EXPECT_EQ(sync->created, 2u);
  EXPECT_EQ(sync->updated, 1u);
  EXPECT_EQ(sync->removed, 0u);
  EXPECT_EQ(sync->at, "");

  // A line without any field is kept as an entry with an empty message, not dropped.
  auto logs = codec::read_json<LogPayload>(R"({"lines":[{}]})");
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->lines.size(), 1u);
  EXPECT_EQ(logs->lines[0].message, "");

  // Three spellings of one field: whichever is sent ends up in source, and the missing className
  // reads as empty.
  for (const char* key : {"source", "currentSource", "newSource"}) {
    // The second literal needs the x delimiter, since print(1)" contains the very pair of
    // characters that would end a plain raw string.
    auto begin = codec::read_json<ApplyBeginPayload>(
        std::string(R"({"requestId":"w","scripts":[{"path":"A.B",")") + key + R"x(":"print(1)"}]})x");
    ASSERT_TRUE(begin) << key;
    EXPECT_EQ(begin->scripts[0].source, "print(1)");
    EXPECT_EQ(begin->scripts[0].class_name, "");
  }
  // The array form also works for nested records: the inner row puts its third element in source,
  // while the fourth outer element is new_source.
  auto row = codec::read_json<ApplyResultPayload>(R"(["w", true, [["A", "Script", "x"]], "y"])");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->scripts[0].source, "x");
  EXPECT_EQ(row->new_source, "y");
  // Two spellings in one entry count as the same field sent twice. The message names it source,
  // not currentSource.
  auto dup = codec::read_json<ApplyBeginPayload>(R"({"requestId":"w","scripts":[{"path":"a","source":"x","currentSource":"y"}]})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message.find("duplicate field `source`"), std::string::npos) << dup.error().message;

  // sha256 and lines are members of the record but are not read from a body: the sent values are
  // skipped without an error and the defaults stay.
  auto script = codec::read_json<ScriptSourcePayload>(
      R"({"requestId":"r","scripts":[{"name":"a","className":"Script","source":"s","sha256":"x","lines":9}]})");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->scripts[0].sha256, "");
  EXPECT_EQ(script->scripts[0].lines, 0u);

  // The key on the wire is auto while the member is auto_pair. The token keeps its spaces, so any
  // trimming is up to whoever uses it.
  auto hs = codec::read_json<HandshakeRequest>(R"({"protocolVersion":1,"auto":true,"token":" x "})");
  ASSERT_TRUE(hs);
  EXPECT_TRUE(hs->auto_pair);
  EXPECT_EQ(hs->token, " x ");
  EXPECT_FALSE(hs->studio);

  // A tree as deep as the reader allows, and one level past it.
  auto nest = [](int levels) {
    std::string s = R"({"requestId":"r","roots":)";
    for (int i = 0; i < levels; ++i) s += R"([{"name":"n","className":"Folder","children":)";
    s += "[]";
    for (int i = 0; i < levels; ++i) s += "}]";
    return s + "}";
  };
  EXPECT_TRUE(reads<HierarchyPayload>(nest(62)));
  EXPECT_FALSE(reads<HierarchyPayload>(nest(64)));
}

}  // namespace
}  // namespace zelvador::bridge
