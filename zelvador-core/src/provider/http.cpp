#include "provider/http.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "provider/sse.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::provider {

namespace {

using namespace std::chrono_literals;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
                                      std::string_view::npos)
      return false;
  return true;
}

// The charset parameter of a media type, lower-cased; none when the header
// is not visible ASCII, does not parse, or has no such parameter.
std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  for (unsigned char c : *content_type)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return std::nullopt;
  std::string_view rest = *content_type;
  const std::size_t semi = rest.find(';');
  const std::string_view essence = trim_ows(rest.substr(0, semi));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return std::nullopt;
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  while (!rest.empty()) {
    std::size_t end = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower_ascii(trim_ows(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim_ows(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return lower_ascii(value);
  }
  return std::nullopt;
}

// The ICU converter name for a label; "utf-8" for labels that name nothing.
std::string converter_for(const std::optional<std::string>& label) {
  if (!label) return "utf-8";
  static const std::pair<std::string_view, std::string_view> known[] = {
      {"utf-8", "utf-8"},         {"utf8", "utf-8"},           {"unicode-1-1-utf-8", "utf-8"},
      {"utf-16", "UTF-16LE"},     {"utf-16le", "UTF-16LE"},    {"utf-16be", "UTF-16BE"},
      // The web reads every Latin-1 label as windows-1252.
      {"iso-8859-1", "windows-1252"}, {"iso8859-1", "windows-1252"}, {"latin1", "windows-1252"},
      {"l1", "windows-1252"},     {"ascii", "windows-1252"},   {"us-ascii", "windows-1252"},
      {"windows-1252", "windows-1252"}, {"cp1252", "windows-1252"}, {"iso_8859-1", "windows-1252"},
  };
  for (const auto& [name, conv] : known)
    if (*label == name) return std::string(conv);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* c = ucnv_open(label->c_str(), &status);
  if (U_FAILURE(status) || !c) return "utf-8";
  std::string name = ucnv_getName(c, &status);
  ucnv_close(c);
  return U_SUCCESS(status) ? name : "utf-8";
}

std::string decode_with_icu(std::string_view bytes, const std::string& converter) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* c = ucnv_open(converter.c_str(), &status);
  if (U_FAILURE(status) || !c) return util::lossy_utf8(bytes);
  std::u16string wide(bytes.size() * 2 + 16, u'\0');
  status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(c);
  if (U_FAILURE(status)) return util::lossy_utf8(bytes);
  wide.resize(static_cast<std::size_t>(n));
  std::string out(wide.size() * 3 + 4, '\0');
  int32_t written = 0;
  int32_t subs = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, wide.data(),
                     static_cast<int32_t>(wide.size()), 0xFFFD, &subs, &status);
  if (U_FAILURE(status)) return util::lossy_utf8(bytes);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string map_http_error(long status, std::string_view name, std::string_view detail) {
  switch (status) {
    case 401: return fmt::format("{} rejected the API key (401). Check it in Settings.", name);
    case 403: return fmt::format("{} denied access (403): {}", name, detail);
    case 404: return fmt::format("Model or endpoint not found at {} (404): {}", name, detail);
    case 429: return fmt::format("Rate limited by {} (429): {}", name, detail);
    case 529: return fmt::format("{} is temporarily overloaded (529). Try again shortly.", name);
    default: return fmt::format("{} API error ({}): {}", name, status, detail);
  }
}

ProviderFailure failure_for_status(long status) {
  switch (status) {
    case 400: case 404: case 413: case 422: return ProviderFailure::InvalidRequest;
    case 401: case 403: return ProviderFailure::Authentication;
    case 408: return ProviderFailure::Network;
    case 429: return ProviderFailure::RateLimited;
    default: return status >= 500 ? ProviderFailure::Unavailable : ProviderFailure::Other;
  }
}

}  // namespace

std::string strip_trailing_slashes(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

ProviderHttp provider_http_client(std::string_view base_address) {
  return ProviderHttp{strip_trailing_slashes(base_address),
                      std::make_shared<const http::Client>(http::ClientOptions{std::string(kUserAgent), 20s})};
}

Result<std::string> require_key(const std::optional<std::string>& api_key, std::string_view provider_name) {
  if (!api_key) return fail(CoreError::missing_credentials(std::string(provider_name)));
  std::string key(trim_white_space(*api_key));
  if (key.empty()) return fail(CoreError::missing_credentials(std::string(provider_name)));
  return key;
}

std::string read_body_text(std::string_view body, const std::optional<std::string>& content_type) {
  std::string converter = converter_for(charset_of(content_type));
  if (body.starts_with("\xEF\xBB\xBF")) {
    converter = "utf-8";
    body.remove_prefix(3);
  } else if (body.starts_with("\xFF\xFE")) {
    converter = "UTF-16LE";
    body.remove_prefix(2);
  } else if (body.starts_with("\xFE\xFF")) {
    converter = "UTF-16BE";
    body.remove_prefix(2);
  }
  if (converter == "utf-8" || converter == "UTF-8") return util::lossy_utf8(body);
  return decode_with_icu(body, converter);
}

CoreError error_from_response(long status, const std::optional<std::string>& content_type, std::string_view body,
                              std::string_view provider_name) {
  const std::string text = read_body_text(body, content_type);
  std::string detail;
  const auto parsed = codec::parse_answer(text);
  const nlohmann::json json = parsed ? std::move(*parsed) : nlohmann::json();
  if (json.is_object() && json.contains("error") && json["error"].is_object() && json["error"].contains("message") &&
      json["error"]["message"].is_string()) {
    detail = json["error"]["message"].get<std::string>();
  } else {
    detail = util::truncate_chars(text, 300);
  }
  return CoreError::provider(failure_for_status(status), map_http_error(status, provider_name, detail));
}

CoreError reach_error(std::string_view provider_name, std::string_view detail) {
  return CoreError::provider(ProviderFailure::Network, fmt::format("Could not reach {}: {}", provider_name, detail));
}

Result<void> stream_to_end_marker(const http::Client& client, const http::Request& request,
                                  std::string_view provider_name, const runtime::CancellationToken& cancel,
                                  const PayloadHandler& on_payload) {
  auto close = stream_events(client, request, provider_name, cancel, on_payload);
  if (!close) return fail(close.error());
  if (*close == StreamClose::BodyClosed) return fail(truncated_stream_error(provider_name));
  return {};
}

const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

CoreError truncated_stream_error(std::string_view provider_name) {
  return reach_error(provider_name, "the connection closed before the reply was complete");
}

CoreError stream_error(ProviderFailure failure, std::string_view vendor, const nlohmann::json* error) {
  const nlohmann::json* message = nullptr;
  if (error && error->is_object())
    if (auto it = error->find("message"); it != error->end()) message = &*it;
  return CoreError::provider(
      failure, fmt::format("{} stream error: {}", vendor,
                           message && message->is_string() ? message->get<std::string>() : std::string("unknown error")));
}

std::optional<CoreError> event_error(const nlohmann::json& event, std::string_view vendor) {
  const nlohmann::json* error = member(event, "error");
  if (!error || !error->is_object()) return std::nullopt;
  return stream_error(ProviderFailure::Unavailable, vendor, error);
}

Result<nlohmann::json> send_json(const http::Client& client, http::Request request, std::string_view provider_name) {
  request.timeout = 30s;
  auto response = client.send(request);
  if (!response) {
    const auto& f = response.error();
    if (f.got_status)
      return fail(CoreError::provider(ProviderFailure::Other,
                                      fmt::format("Unexpected response from {}: {}", provider_name, f.message)));
    return fail(reach_error(provider_name, f.message));
  }
  if (response->status < 200 || response->status > 299)
    return fail(error_from_response(response->status, response->header("content-type"), response->body, provider_name));
  auto parsed = codec::parse_answer(response->body);
  if (!parsed)
    return fail(CoreError::provider(ProviderFailure::Other, fmt::format("Unexpected response from {}: {}",
                                                                        provider_name, parsed.error().message)));
  return std::move(*parsed);
}

Result<nlohmann::json> read_event(std::string_view payload, std::string_view provider_name) {
  auto parsed = codec::parse_answer(payload);
  if (parsed) return std::move(*parsed);
  if (!codec::is_too_deep(parsed.error())) return nlohmann::json();
  return fail(CoreError::provider(ProviderFailure::Other, fmt::format("Unexpected response from {}: {}",
                                                                      provider_name, parsed.error().message)));
}

Result<StreamClose> stream_events(const http::Client& client, const http::Request& request,
                                  std::string_view provider_name, const runtime::CancellationToken& cancel,
                                  const PayloadHandler& on_payload) {
  SseDecoder decoder;
  long status = 0;
  std::optional<std::string> content_type;
  std::string error_body;
  std::optional<CoreError> handler_error;
  bool ended = false;
  const auto ok_status = [&] { return status >= 200 && status <= 299; };

  const http::Client::HeadFn on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    content_type = head.header("content-type");
    return true;
  };
  const http::Client::ChunkFn on_chunk = [&](std::string_view chunk) {
    if (!ok_status()) {
      // Error bodies are small; a huge one is cut rather than held whole.
      if (error_body.size() < (1u << 20)) error_body.append(chunk);
      return true;
    }
    auto payloads = decoder.push(chunk);
    // An event still open holds its bytes: it may not grow past what a whole
    // answer may hold.
    if (decoder.held() > http::kAnswerLimit) {
      handler_error = CoreError::provider(
          ProviderFailure::Other,
          fmt::format("Unexpected response from {}: an event is larger than {} bytes", provider_name, http::kAnswerLimit));
      return false;
    }
    for (auto& payload : payloads) {
      auto step = on_payload(payload);
      if (!step) {
        handler_error = std::move(step.error());
        return false;
      }
      if (*step == Payload::End) {
        ended = true;
        return false;
      }
    }
    return true;
  };

  auto end = client.stream(request, on_head, on_chunk, cancel);
  if (!end) {
    if (end.error().kind == http::Failure::Kind::Cancelled) return fail(CoreError::cancelled());
    if (status != 0 && !ok_status()) return fail(error_from_response(status, content_type, "", provider_name));
    return fail(reach_error(provider_name, end.error().message));
  }
  if (handler_error) return fail(std::move(*handler_error));
  if (ended) return StreamClose::EndMarker;
  if (!ok_status()) return fail(error_from_response(status, content_type, error_body, provider_name));
  return StreamClose::BodyClosed;
}

std::optional<std::uint64_t> token_count(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace zelvador::provider
