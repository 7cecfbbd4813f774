// An asset bank on a fresh store with two projects, a fixed clock and
// helpers that seed assets, versions and usage rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "assetbank/assetbank.hpp"
#include "store/store_fixture.hpp"
#include "support/clock.hpp"

namespace zelvador::test {

// Gives each test its own asset bank over the store and folder of StoreTest, plus helpers that
// write rows straight to the store without going through the bank. The bank is built as a member,
// before SetUp runs, so the store must already exist once the base is constructed. Its session
// callback reads the session member at the time of the call, so a test may set or change it later.
struct BankTest : StoreTest {
  FixedClock clock;
  std::optional<asset3d::Asset3dSession> session;  // what the 3D pipeline holds for p1
  assetbank::AssetBank bank{*store, dir.path(), [this](std::string_view project_id)
                                -> Result<std::optional<asset3d::Asset3dSession>> {
                              // Other projects get an empty optional, which is a successful answer
                              // and not an error.
                              if (project_id != "p1") return std::optional<asset3d::Asset3dSession>();
                              return session;
                            }};

  static assetbank::AssetRecord asset(std::string id, std::string name = "Rock") {
    assetbank::AssetRecord a;
    a.id = std::move(id);
    a.name = std::move(name);
    a.asset_type = assetbank::AssetType::ThreeDModel;
    a.source_type = assetbank::SourceType::QuorvaneGenerated;
    a.created_at = "2025-06-01T08:00:00.000Z";
    a.updated_at = "2025-06-01T08:00:00.000Z";
    a.status = assetbank::AssetStatus::Ready;
    a.engine_targets = {assetbank::EngineTarget::Roblox};
    return a;
  }
  assetbank::AssetRecord put(const assetbank::AssetRecord& a) {
    EXPECT_TRUE(assetbank::upsert_asset(*store, a, std::nullopt));
    return a;
  }
  void put_version(const std::string& asset_id, std::uint32_t number,
                   assetbank::AssetStatus status = assetbank::AssetStatus::Ready, std::vector<std::string> files = {}) {
    assetbank::BankVersion v;
    // The id follows from asset and number, as in "rock-v2", so a test can name a version without
    // reading it back.
    v.id = asset_id + "-v" + std::to_string(number);
    v.asset_id = asset_id;
    v.version = number;
    v.status = status;
    v.created_at = "2025-06-01T08:00:00.000Z";
    v.files = std::move(files);
    EXPECT_TRUE(assetbank::upsert_asset_version(*store, v));
  }
  assetbank::AssetRecord stored(const std::string& id) {
    auto a = assetbank::get_asset(*store, id);
    // Throws because there is no record to return; a failed expectation alone would let the test
    // run on.
    if (!a || !*a) throw std::runtime_error("no asset " + id);
    return **a;
  }
  void later() { clock.advance(std::chrono::seconds(1)); }
};

}  // namespace zelvador::test
