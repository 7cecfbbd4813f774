// Opening the service on a data folder: what the first start makes, and what
// a damaged database or settings text does to the opening.
#include "blender/blender.hpp"
#include "resources/resources.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

TEST(ServiceOpen, FirstStartMakesTheFolderDatabaseAndResources) {
  test::DataFolder data;
  const fs::path dir = data.root() / "deep" / "app";
  {
    auto service = Service::open(dir, std::make_shared<platform::MemorySecretStore>());
    ASSERT_TRUE(service);
    EXPECT_EQ(*(*service)->store().schema_version(), 9u);
    EXPECT_TRUE(fs::is_directory(dir / "resources"));
    EXPECT_EQ((*service)->resource_manager().policy().performance.reserve_ram_mb, std::nullopt);
    ASSERT_TRUE((*service)->store().put_setting(kAppSettingsKey, R"({"performance":{"reserveRamMb":100}})"));
  }
  auto again = Service::open(dir, std::make_shared<platform::MemorySecretStore>());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->resource_manager().policy().performance.reserve_ram_mb, std::optional<std::uint64_t>(512));
}

TEST(ServiceOpen, BadSettingsApplyDefaultsAndABadDatabaseFailsTheOpening) {
  test::DataFolder data;
  {
    auto service = Service::open(data.app(), std::make_shared<platform::MemorySecretStore>());
    ASSERT_TRUE((*service)->store().put_setting(kAppSettingsKey, "{"));
  }
  auto reopened = Service::open(data.app(), std::make_shared<platform::MemorySecretStore>());
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->blender_runtime().settings(), BlenderSettings{});
  reopened->reset();

  test::TempDir other;
  other.write("zelvador.db", std::string(4096, 'x'));
  auto failed = Service::open(other.path(), std::make_shared<platform::MemorySecretStore>());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind_name(), "database");
  EXPECT_FALSE(fs::exists(other.path() / "resources"));

  other.write("blocked", "a file");
  EXPECT_EQ(Service::open(other.path() / "blocked" / "app", std::make_shared<platform::MemorySecretStore>()).error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace zelvador
