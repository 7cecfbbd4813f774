/*
 * Pins the exact JSON text of error objects and of plain reply values, comparing whole strings so
 * that a changed key order, an added space or a reworded message fails.
 */
#include <gtest/gtest.h>

#include "records.hpp"

namespace zelvador::codec_test {
namespace {

TEST(ReplyShape, ErrorObjectHasKindThenMessage) {
  const std::pair<CoreError, std::string_view> cases[] = {
      {CoreError::cancelled(), R"({"kind":"cancelled","message":"the task was cancelled"})"},
      {CoreError::not_found("T"), R"({"kind":"not_found","message":"not found: T"})"},
      {CoreError::missing_credentials("N"),
       R"({"kind":"missing_credentials","message":"N is not connected. Add an API key in Settings."})"},
      {CoreError::provider(ProviderFailure::RateLimited, "slow down"), R"({"kind":"provider","message":"slow down"})"},
      {CoreError::db(DbError{1, "boom"}), R"({"kind":"database","message":"database error: boom"})"},
      {CoreError::json(JsonError{"missing field `a` at line 1 column 2", 1, 2}),
       R"({"kind":"serialization","message":"serialization error: missing field `a` at line 1 column 2"})"},
  };
  for (const auto& [e, text] : cases) {
    EXPECT_EQ(codec::write_value(codec::error_value(e)), text);
    EXPECT_EQ(e.to_json(), text);
  }
}

TEST(ReplyShape, ReplyBodiesAreCompact) {
  // A pair is written as an array of two, and an empty list stays as [] instead of being dropped.
  std::pair<std::vector<std::string>, std::vector<std::string>> relations;
  EXPECT_EQ(codec::write_json(relations), "[[],[]]");
  EXPECT_EQ(codec::write_json(std::vector<Inner>{{"a", 1}}), R"([{"label":"a","count":1}])");
}

}  // namespace
}  // namespace zelvador::codec_test
