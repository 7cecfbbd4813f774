// The one HTTP client of the system (libcurl underneath): whole requests with
// a time-out, streamed bodies handed over chunk by chunk, downloads streamed
// into a file, multipart forms, cancellation through the caller's token and a
// cap on every answer's size; and the table of every outside address, which
// tests point at 127.0.0.1.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"

namespace zelvador::http {

// Every outside base address, without trailing "/".
struct Endpoints {
  std::string anthropic;
  std::string openai;
  std::string gemini;
  std::string xai;
  std::string openrouter_site;  // the site; its API lives under "/api"
  std::string rojo_releases;    // the code-hosting site of Rojo's release downloads
  std::string roblox_open_cloud;         // Roblox's Open Cloud API
  std::string roblox_creator_dashboard;  // where Roblox API keys are made
  std::string whisper_releases;  // the code-hosting site of whisper.cpp's release downloads
  std::string voice_downloads;   // the maker's download site (the GPU speech engine)
  std::string model_hub;         // the model hub serving the Whisper models
  std::string account_site;              // the maker's account site (https only)
  std::string account_ca_file;           // tests only: a CA the account client trusts too
  std::string updates;                   // the maker's update service (its manifest at /downloads/latest.json)
  static Endpoints production();
  // Every address set to one origin (tests: the fake server).
  static Endpoints all_at(const std::string& origin);
};
// The table in force (production unless replaced).
Endpoints endpoints();
// Replaces the table; returns the previous one.
Endpoints set_endpoints(Endpoints table);
// The text when it is exactly "http://127.0.0.1:<port>" or "http://[::1]:<port>"
// (port 1-65535, no leading zero, nothing after it), else nothing.
std::optional<std::string> loopback_origin(std::string_view text);
// A running program's test may point both Roblox origins at a fake on this
// machine: a loopback origin is taken (true), anything else is left (false).
bool point_roblox_at(std::string_view origin);

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart form, sent in the order given.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

// What a whole answer (`Client::send`) may hold once decoded, unless its
// request sets its own limit: service and provider answers are JSON of a few
// kilobytes, and a compressed answer must not inflate without end in memory.
inline constexpr std::uint64_t kAnswerLimit = 8u << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::vector<FormPart> form;  // sent as multipart/form-data when not empty
  bool multipart = false;      // multipart/form-data also when `form` is empty
  std::optional<std::chrono::milliseconds> timeout;  // whole exchange; none by default
  bool follow_redirects = false;
  // The most body bytes the answer may bring, counted after any content
  // encoding is undone; one more fails the exchange at once (too_large).
  // send() holds the body and takes kAnswerLimit when none is set; stream()
  // and download() hand it on and are unlimited unless one is set.
  std::optional<std::uint64_t> body_limit;

  Request limited_to(std::uint64_t bytes) && {
    body_limit = bytes;
    return std::move(*this);
  }

  static Request get(std::string url, std::vector<Header> headers) {
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
  }
  static Request post(std::string url, std::vector<Header> headers, std::string body) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
  }
};

struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;
  // First header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response : ResponseHead {
  std::string body;
};

struct Failure {
  enum class Kind { Transport, Cancelled };
  Kind kind = Kind::Transport;
  std::string message;     // the library's own text
  bool got_status = false;  // the status had arrived before the failure
  bool timed_out = false;
  bool connect_failed = false;  // no connection could be made (or the name not resolved)
  bool too_large = false;       // the body passed the request's limit (got_status is set too)
};

// The text of a too_large failure: "the answer is larger than {limit} bytes".
std::string too_large_message(std::uint64_t limit);

// A body written to a file by `Client::download`.
struct Download {
  ResponseHead head;
  std::uint64_t size = 0;  // bytes written
  std::string sha256;      // lower-case hex of those bytes
};

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{20000};
  // Each whole exchange whose request sets no time-out of its own; none: no limit.
  std::optional<std::chrono::milliseconds> request_timeout;
  bool no_proxy = false;  // ignore proxies from the environment (loopback probes)
  std::string ca_file;    // a PEM file of authorities trusted beside the system's
};

enum class StreamEnd { Completed, Stopped };

class Client {
 public:
  explicit Client(ClientOptions options);

  // The whole exchange. Fails with Transport (no connection, time-out, a
  // request that cannot be built) or Cancelled when `cancel` fires.
  std::expected<Response, Failure> send(const Request& request,
                                        const runtime::CancellationToken* cancel = nullptr) const;

  // Streams the body: `on_head` once with the status and headers, then
  // `on_chunk` with each chunk as it arrives. Either returning false stops
  // the transfer (StreamEnd::Stopped). Cancel stops it at once.
  using HeadFn = std::function<bool(const ResponseHead&)>;
  using ChunkFn = std::function<bool(std::string_view)>;
  std::expected<StreamEnd, Failure> stream(const Request& request, const HeadFn& on_head, const ChunkFn& on_chunk,
                                           const runtime::CancellationToken& cancel) const;

  // Streams the body into `file` (created or emptied, readable by the user
  // alone) chunk by chunk, never holding it whole, and counts and digests what
  // it writes. A status outside 200-299 writes nothing and answers with its
  // head. Any failure, a write error included (Transport, the system's text),
  // removes the file. `progress` gets the bytes written so far after each chunk.
  using ProgressFn = std::function<void(std::uint64_t written)>;
  std::expected<Download, Failure> download(const Request& request, const std::filesystem::path& file,
                                            const runtime::CancellationToken& cancel,
                                            const ProgressFn& progress = {}) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace zelvador::http
