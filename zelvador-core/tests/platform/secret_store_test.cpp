/*
 * Exercises the in-memory and system credential stores, the length limits on names and values, and
 * a launcher that records the addresses it is given. A lookup answers in two layers: the outer
 * says whether the store could be asked, the inner whether the name holds a value, so one
 * dereference tests for absence and two reach the text. The system store tests depend on the
 * session bus, which one of them points at nothing to provoke the error.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/platform.hpp"

namespace zelvador::platform {
namespace {

TEST(MemorySecretStore, StoresReplacesAndRemoves) {
  MemorySecretStore store;
  EXPECT_FALSE(*store.get("provider:openai:api-key"));
  // Removing a name that is not there succeeds, as the second removal of k below shows again.
  EXPECT_TRUE(store.remove("never-set"));
  ASSERT_TRUE(store.set("k", "cl\u00E9 \U0001F511"));
  EXPECT_EQ(**store.get("k"), "cl\u00E9 \U0001F511");
  // An empty value is still a value: the name stays present until it is removed.
  ASSERT_TRUE(store.set("k", ""));
  EXPECT_EQ(**store.get("k"), "");
  EXPECT_TRUE(store.remove("k"));
  EXPECT_TRUE(store.remove("k"));
  EXPECT_FALSE(*store.get("k"));
}

TEST(SecretLimits, ValueAndNameLengths) {
  // Each ASCII letter takes two bytes in UTF-16, so 1280 of them fill the 2560 exactly and 1281
  // come to 2562.
  EXPECT_TRUE(check_secret_limits("n", std::string(1280, 'a')));
  auto too_long = check_secret_limits("n", std::string(1281, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(),
            "secure credential store error: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // A character outside the basic plane takes two UTF-16 units.
  std::string keys;
  for (int i = 0; i < 640; ++i) keys += "\U0001F511";
  EXPECT_TRUE(check_secret_limits("n", keys));
  EXPECT_FALSE(check_secret_limits("n", keys + "a"));
  // With no value given, the name alone decides: 513 characters pass and 514 do not.
  EXPECT_FALSE(check_secret_limits(std::string(514, 'n'), std::nullopt));
  EXPECT_TRUE(check_secret_limits(std::string(513, 'n'), std::nullopt));
}

TEST(SystemSecretStore, RoundTripWhenASecretServiceRuns) {
  auto store = make_system_secret_store("app.zelvador.desktop.test");
  // The process id keeps runs that share a keyring from meeting each other's entry.
  const std::string name = "provider:test-" + std::to_string(::getpid()) + ":api-key";
  auto probe = store->get(name);
  if (!probe) {
    // The test run starts a keyring of its own and then needs this to run, not skip.
    const char* required = std::getenv("QUORVANE_SECRET_SERVICE");
    if (required && std::string_view(required) == "required") FAIL() << probe.error().message();
    GTEST_SKIP() << "no Secret Service here: " << probe.error().message();
  }
  ASSERT_TRUE(store->set(name, "cl\u00E9-1"));
  ASSERT_TRUE(store->set(name, "cl\u00E9-2"));
  EXPECT_EQ(**store->get(name), "cl\u00E9-2");
  EXPECT_FALSE(*make_system_secret_store("app.zelvador.desktop.other")->get(name));
  EXPECT_TRUE(store->remove(name));
  EXPECT_TRUE(store->remove(name));
  EXPECT_FALSE(*store->get(name));
}

TEST(SystemSecretStore, SaysSoWhenNoSecretServiceRuns) {
  // A session bus that does not exist: the store cannot be reached at all.
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because the setenv that follows may invalidate the pointer getenv returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-bus", 1);
  auto store = make_system_secret_store();
  auto got = store->get("provider:openai:api-key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::Secret);
  EXPECT_EQ(got.error().message(),
            "secure credential store error: No keyring is running in this desktop session, so Quorvane cannot keep "
            "keys: start GNOME Keyring or KWallet (or install gnome-keyring), then try again.");
  EXPECT_EQ(store->set("provider:openai:api-key", "k").error().kind(), ErrorKind::Secret);
  saved ? ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(RecordingLauncher, RecordsAndReports) {
  RecordingLauncher launcher;
  std::string seen;
  launcher.on_open([&](const std::string& a) { seen = a; });
  launcher.open_url("https://example.test/a");
  EXPECT_EQ(launcher.opened(), std::vector<std::string>{"https://example.test/a"});
  EXPECT_EQ(seen, "https://example.test/a");
}

}  // namespace
}  // namespace zelvador::platform
