#include <gtest/gtest.h>

#include "records.hpp"

namespace zelvador::codec_test {
namespace {

TEST(RecordCodec, RoundTripsASimpleRecord) {
  Sample s{"a", -3, true, 12.5, {"x", "y"}, {"in", 2}, Status::applied, std::nullopt, 7};
  const std::string text = codec::write_json(s);
  EXPECT_EQ(text,
            R"({"name":"a","size":-3,"flag":true,"ratio":12.5,"tags":["x","y"],"inner":{"label":"in","count":2},)"
            R"("status":"applied","note":null,"limit":7})");
  auto back = codec::read_json<Sample>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  auto tree = codec::read_value<Sample>(nlohmann::json::parse(text));
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(*tree, s);
  EXPECT_EQ(codec::to_value(s).dump(), nlohmann::ordered_json::parse(text).dump());
}

}  // namespace
}  // namespace zelvador::codec_test
