#include <gtest/gtest.h>

#include <stdexcept>

#include "store/raw_db.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

struct Tables : ::testing::Test {
  test::TempDir dir;
  fs::path path = dir.path() / "zelvador.db";
  std::unique_ptr<Store> store = [this] {
    auto s = Store::open(path);
    if (!s) throw std::runtime_error(s.error().debug());
    return std::move(*s);
  }();
  test::RawDb raw{path};
};

TEST_F(Tables, SettingIsEmptyUntilPutAndKeepsOneRowPerKey) {
  EXPECT_EQ(*store->get_setting("app_settings"), std::nullopt);
  ASSERT_TRUE(store->put_setting("app_settings", "{\"a\":1}"));
  ASSERT_TRUE(store->put_setting("app_settings", "{\"a\":2}"));
  EXPECT_EQ(*store->get_setting("app_settings"), std::optional<std::string>("{\"a\":2}"));
  EXPECT_EQ(raw.number("SELECT count(*) FROM settings"), 1);
}

}  // namespace
}  // namespace zelvador
