// What every HTTP provider shares: how its client is built, how a failed
// status becomes a sentence, the JSON request of tests and model lists, and
// the streamed request whose events feed a client's payload handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "http/http.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::provider {

inline constexpr std::string_view kUserAgent = "Quorvane/0.5.8";

struct ProviderHttp {
  std::string base_url;  // without trailing "/"
  std::shared_ptr<const http::Client> client;
};

// Every trailing "/" removed, one at a time.
std::string strip_trailing_slashes(std::string_view address);
// The base address and a client with the user agent and the 20 s connect time-out.
ProviderHttp provider_http_client(std::string_view base_address);

// The trimmed key, or MissingCredentials naming the provider.
Result<std::string> require_key(const std::optional<std::string>& api_key, std::string_view provider_name);

// The body decoded by the charset of `content_type` (a byte-order mark wins),
// malformed sequences replaced; never fails.
std::string read_body_text(std::string_view body, const std::optional<std::string>& content_type);
// The Provider error for a status outside 200..299.
CoreError error_from_response(long status, const std::optional<std::string>& content_type, std::string_view body,
                              std::string_view provider_name);
// "Could not reach {}: {}", kind Network.
CoreError reach_error(std::string_view provider_name, std::string_view detail);

// A JSON exchange with a 30 s time-out; the answer parsed, or the layer's errors.
Result<nlohmann::json> send_json(const http::Client& client, http::Request request, std::string_view provider_name);

// A streamed event's JSON, read with the reader's nesting limit: null when
// the payload is not JSON (such an event is passed over); "Unexpected response
// from {}: " and the reader's message when it nests past the limit.
Result<nlohmann::json> read_event(std::string_view payload, std::string_view provider_name);

// How a client's payload handler steers the stream.
enum class Payload { Continue, End };
using PayloadHandler = std::function<Result<Payload>(std::string_view)>;

// Sends a streamed request and hands every SSE payload to `on_payload`, in
// order, until the handler says End or the body closes (which the result
// tells apart). Cancelled when the token fires at any wait.
enum class StreamClose { EndMarker, BodyClosed };
Result<StreamClose> stream_events(const http::Client& client, const http::Request& request,
                                  std::string_view provider_name, const runtime::CancellationToken& cancel,
                                  const PayloadHandler& on_payload);
// stream_events for a reply that ends with a marker: a body that closes
// before it fails with truncated_stream_error.
Result<void> stream_to_end_marker(const http::Client& client, const http::Request& request,
                                  std::string_view provider_name, const runtime::CancellationToken& cancel,
                                  const PayloadHandler& on_payload);
// A reply whose body closed before its end marker: Network, so that a fallback may run.
CoreError truncated_stream_error(std::string_view provider_name);
// An error event inside a stream: "{vendor} stream error: {message}", the
// message "unknown error" when `error` is no object with a message text.
CoreError stream_error(ProviderFailure failure, std::string_view vendor, const nlohmann::json* error);
// The stream_error (Unavailable) of an event that carries an "error" object, else none.
std::optional<CoreError> event_error(const nlohmann::json& event, std::string_view vendor);

// The member `key` of a JSON object, or null (also when `value` is no object).
const nlohmann::json* member(const nlohmann::json& value, const char* key);

// A non-negative integer that fits 64 bits, else absent.
std::optional<std::uint64_t> token_count(const nlohmann::json& value);

}  // namespace zelvador::provider
