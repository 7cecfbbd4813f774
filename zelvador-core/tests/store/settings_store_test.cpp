#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

namespace zelvador {
namespace {

struct SettingsTable : test::EmptyStoreTest {};

TEST_F(SettingsTable, SettingIsEmptyUntilPutAndKeepsOneRowPerKey) {
  EXPECT_EQ(*store->get_setting("app_settings"), std::nullopt);
  ASSERT_TRUE(store->put_setting("app_settings", "{\"a\":1}"));
  ASSERT_TRUE(store->put_setting("app_settings", "{\"a\":2}"));
  EXPECT_EQ(*store->get_setting("app_settings"), std::optional<std::string>("{\"a\":2}"));
  EXPECT_EQ(raw.number("SELECT count(*) FROM settings"), 1);
}

}  // namespace
}  // namespace zelvador
