// The provider area's records, the Provider interface, the registry, the
// connection commands, the sign-ins, the coding tools and transcription.
// Outside the area, include provider/provider.hpp.
//
// Every operation that talks to the outside blocks the calling thread (run it
// on the blocking pool) and watches the caller's cancellation token at each
// wait; events reach `on_event` on the calling thread, in order, all of them
// before the call returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::platform {
class SecretStore;
class DesktopLauncher;
}  // namespace zelvador::platform

namespace zelvador::provider {

// ---- Records that pass through the interface --------------------------------

struct ModelOption {
  std::string id;
  std::string display_name;
  std::string description;
  bool is_default = false;
  bool operator==(const ModelOption&) const = default;
};

struct ProviderDescriptor {
  std::string id;
  std::string display_name;
  bool requires_api_key = true;
  std::optional<std::string> api_key_hint;
  std::string privacy_note;
  std::vector<ModelOption> models;
  bool supports_model_discovery = false;
  bool accepts_custom_models = false;
  bool operator==(const ProviderDescriptor&) const = default;
};

enum class ChatRole { User, Assistant };

struct ChatMessage {
  ChatRole role = ChatRole::User;
  std::string content;
};

struct ChatImage {
  std::string media_type;  // "image/png" or "image/jpeg"
  std::string data;        // standard base64
};

struct ChatRequest {
  std::string model;
  std::string system;
  std::vector<ChatMessage> messages;
  std::vector<ChatImage> images;  // go with the last message
  std::uint32_t max_output_tokens = 0;
};

struct ChatResponse {
  std::string text;
  std::string model;
  std::optional<std::string> stop_reason;  // "end_turn", "max_tokens", "refusal" or the provider's own
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read_tokens;
  bool operator==(const ChatResponse&) const = default;
};

struct ProviderEvent {
  enum class Kind { Delta, Notice };
  Kind kind = Kind::Delta;
  std::string text;  // a piece of answer text, or a sentence for the user
  static ProviderEvent delta(std::string t) { return {Kind::Delta, std::move(t)}; }
  static ProviderEvent notice(std::string t) { return {Kind::Notice, std::move(t)}; }
  bool operator==(const ProviderEvent&) const = default;
};

using EventSink = std::function<void(ProviderEvent)>;
using ApiKey = std::optional<std::string>;

// ---- The interface -----------------------------------------------------------

class Provider {
 public:
  virtual ~Provider() = default;

  // A fresh descriptor on every call; never fails, needs no key.
  virtual ProviderDescriptor descriptor() const = 0;
  // One cheap authenticated call; succeeds exactly when the key is usable.
  virtual Result<void> test_connection(const ApiKey& api_key) const = 0;
  // The vendor's live list; the default returns the descriptor's models.
  virtual Result<std::vector<ModelOption>> list_models(const ApiKey& api_key) const;
  // One streamed reply. Fails with Cancelled when `cancel` fires at a wait.
  virtual Result<ChatResponse> stream(const ApiKey& api_key, ChatRequest request, const EventSink& on_event,
                                      const runtime::CancellationToken& cancel) const = 0;
  // The same reply with every event dropped.
  Result<ChatResponse> complete(const ApiKey& api_key, ChatRequest request,
                                const runtime::CancellationToken& cancel) const;
};

using ProviderPtr = std::shared_ptr<const Provider>;

// Provider id -> shared instance, walked in byte order of the ids.
class ProviderRegistry {
 public:
  // The eight built-in providers on the addresses of http::endpoints().
  static ProviderRegistry builtin();
  // Inserts under the descriptor's id, replacing an earlier provider.
  void insert(ProviderPtr provider);
  // Byte-exact lookup; NotFound "AI provider {id}" otherwise.
  Result<ProviderPtr> get(std::string_view id) const;
  const std::map<std::string, ProviderPtr, std::less<>>& entries() const { return providers_; }

 private:
  std::map<std::string, ProviderPtr, std::less<>> providers_;
};

// ---- Connection commands -----------------------------------------------------

// A provider as the settings view lists it: its descriptor and five flags.
struct ProviderEntry {
  ProviderDescriptor descriptor;
  bool connected = false;
  bool has_key_page = false;
  bool browser_login = false;
  bool account_login = false;
  bool tool_installed = false;
  // The flags follow from the id; toolInstalled searches the disk anew.
  static ProviderEntry from_descriptor(ProviderDescriptor descriptor, bool connected);
  bool operator==(const ProviderEntry&) const = default;
};

struct ProviderRoute {
  std::string model;
  ApiKey api_key;  // absent when the provider needs none
  ProviderPtr provider;
};

// What the connection commands work on. The shell builds it from its state.
struct ProviderContext {
  const ProviderRegistry& registry;
  platform::SecretStore& secrets;
};

// The credential-store entry of a provider's key: "provider:{id}:api-key".
std::string api_key_entry(std::string_view provider_id);

// The provider with its stored key. NotFound, Secret, or MissingCredentials
// (the display name) when a key is needed and none is stored.
Result<ProviderRoute> provider_with_key(const ProviderContext& ctx, std::string_view provider_id,
                                        std::string_view model);
// Trims the key, tests it and stores it; nothing is stored unless the test passes.
Result<ProviderEntry> connect_with_api_key(const ProviderContext& ctx, std::string_view provider_id,
                                           std::string_view api_key);
// Every provider in registry order; no network, store failures read as not connected.
std::vector<ProviderEntry> provider_entries(const ProviderContext& ctx);
Result<ProviderEntry> test_provider_connection(const ProviderContext& ctx, std::string_view provider_id);
Result<std::vector<ModelOption>> list_provider_models(const ProviderContext& ctx, std::string_view provider_id);
// Deletes the stored key; deleting a missing one succeeds.
Result<void> disconnect_provider(const ProviderContext& ctx, std::string_view provider_id);
// The vendor's key page, or none for providers without one.
std::optional<std::string> provider_key_page(std::string_view provider_id);
// Opens the key page; Invalid "This provider has no key page." otherwise.
Result<void> open_provider_key_page(platform::DesktopLauncher& launcher, std::string_view provider_id);

// ---- Sign-ins ----------------------------------------------------------------

// The OpenRouter sign-in in the browser: PKCE "S256" with a loopback /callback.
// `cancel` is the login registry's token. Returns the connected entry.
Result<ProviderEntry> connect_provider_in_browser(const ProviderContext& ctx, std::string_view provider_id,
                                                  platform::DesktopLauncher& launcher,
                                                  const runtime::CancellationToken& cancel);

// The default provider and model of the settings, as the account sign-in reads and writes them.
struct DefaultProviderChoice {
  std::string provider_id;
  std::string model;
};
struct SettingsAccess {
  std::function<Result<DefaultProviderChoice>()> load;
  std::function<Result<void>(const DefaultProviderChoice&)> save;  // normalises and stores
};

// The tool's sign-in as it runs in a terminal the user sees and types into.
class SignInRun {
 public:
  virtual ~SignInRun() = default;
  virtual bool exited() = 0;
  // Ends the sign-in; it may still be ending on return.
  virtual void end() = 0;
};
// Starts the program with its arguments and environment in such a terminal;
// the system's text when it cannot.
struct SignInProgram {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::map<std::string, std::string> set_env;
};
using SignInConsole = std::function<std::expected<std::unique_ptr<SignInRun>, std::string>(const SignInProgram&)>;

// Installs the coding tool when missing, signs the account in through the tool
// (in the console when one is given, so that the user can answer it), stores the
// marker "account" and makes it the default provider when the current default
// has no usable key.
Result<ProviderEntry> connect_provider_account(const ProviderContext& ctx, std::string_view provider_id,
                                               const SettingsAccess& settings,
                                               const runtime::CancellationToken& cancel,
                                               const SignInConsole& console = {});
// Makes `provider_id` the default unless the current default needs a key and has one.
void use_account_provider(const ProviderContext& ctx, const SettingsAccess& settings, std::string_view provider_id);

// ---- Command-line tools (also used by the agent terminal windows) --------------

enum class CliTool : std::uint8_t { ClaudeCode = 0, Codex = 1 };

// The tool's program found on this computer, searched anew on every call.
std::optional<std::filesystem::path> cli_tool_path(CliTool tool);
// PATH for a tool's child with the Node.js and npm folders in front; absent
// when nothing needs adding.
std::optional<std::string> cli_child_env();

// ---- Transcription -----------------------------------------------------------

enum class VoiceLanguage { Auto, French, English };

struct TranscriptionInput {
  std::string audio;
  std::string mime_type;
  std::vector<std::string> vocabulary;
  ApiKey api_key;
  std::optional<std::string> model;
  VoiceLanguage language = VoiceLanguage::Auto;
};

struct Transcription {
  std::string text;
  std::optional<std::string> language;
  std::optional<std::uint64_t> duration_ms;
  bool operator==(const Transcription&) const = default;
};

// OpenAI's transcription endpoint; `time_limit` bounds the whole request.
class OpenAiTranscriber {
 public:
  OpenAiTranscriber();  // on http::endpoints().openai
  explicit OpenAiTranscriber(std::string base_url);
  ~OpenAiTranscriber();
  Result<Transcription> transcribe(const TranscriptionInput& input, const runtime::CancellationToken& cancel,
                                   std::chrono::milliseconds time_limit = std::chrono::minutes(2)) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace zelvador::provider
