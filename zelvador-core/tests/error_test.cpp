/*
 * Fixes the three ways a CoreError is turned into text: its kind and message, the JSON made of
 * those two, and the debug form that names the variant. A table builds each error through its
 * factory and compares the results word for word, so a changed wording shows up here.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace zelvador {
namespace {

struct Case {
  CoreError error;
  std::string kind;
  std::string message;
};

TEST(CoreError, RendersKindAndMessageOfEveryVariant) {
  // The kind is not always the factory's name: db gives "database" and json gives "serialization".
  // The numbers passed to these two are not added to the message; the line and column seen there
  // are already part of the given text.
  const Case cases[] = {
      {CoreError::path_outside_workspace("../x"), "path_outside_workspace", "path is outside the project workspace: ../x"},
      {CoreError::path_denied(".git/config"), "path_denied", "access to this path is not allowed: .git/config"},
      {CoreError::not_found("project p1"), "not_found", "not found: project p1"},
      {CoreError::invalid("bad"), "invalid", "bad"},
      {CoreError::conflict("clash"), "conflict", "clash"},
      {CoreError::permission("no"), "permission", "no"},
      {CoreError::provider(ProviderFailure::RateLimited, "Slow down."), "provider", "Slow down."},
      {CoreError::missing_credentials("Anthropic"), "missing_credentials",
       "Anthropic is not connected. Add an API key in Settings."},
      {CoreError::secret("no service"), "secret", "secure credential store error: no service"},
      {CoreError::busy("running"), "busy", "running"},
      {CoreError::cancelled(), "cancelled", "the task was cancelled"},
      {CoreError::db({1, "no such table: x"}), "database", "database error: no such table: x"},
      {CoreError::io(std::error_code(2, std::generic_category())), "io",
       "file system error: No such file or directory (os error 2)"},
      {CoreError::json({"missing field `id` at line 1 column 2", 1, 2}), "serialization",
       "serialization error: missing field `id` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind_name(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    // ordered_json keeps the keys as inserted, so this compares the exact text with kind ahead of
    // message.
    EXPECT_EQ(c.error.to_json(), nlohmann::ordered_json({{"kind", c.kind}, {"message", c.message}}).dump());
  }
}

TEST(CoreError, DebugNamesTheVariant) {
  EXPECT_EQ(CoreError::cancelled().debug(), "Cancelled");
  EXPECT_EQ(CoreError::not_found("project p1").debug(), "NotFound(\"project p1\")");
  EXPECT_EQ(CoreError::provider(ProviderFailure::Network, "down").debug(),
            "Provider { failure: Network, message: \"down\" }");
}

}  // namespace
}  // namespace zelvador
