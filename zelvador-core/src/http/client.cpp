#include <curl/curl.h>

#include <fmt/format.h>

#include <mutex>

#include "http/http.hpp"
#include "text.hpp"

namespace zelvador::http {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_global() {
  static CurlGlobal global;
  (void)global;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One transfer's state, reached from libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const Client::HeadFn* on_head = nullptr;
  const Client::ChunkFn* on_chunk = nullptr;
  ResponseHead head;
  bool head_sent = false;
  bool stopped = false;

  bool deliver_head() {
    if (head_sent) return true;
    head_sent = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    if (on_head && *on_head && !(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);  // the line break libcurl keeps
  if (line.starts_with("HTTP/")) {
    t->head.headers.clear();  // a new status line: an interim answer or a redirect came first
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.push_back({std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->deliver_head()) return 0;
  if (n == 0) return 0;
  if (t->on_chunk && *t->on_chunk && !(*t->on_chunk)(std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// Shared with the cancel callback, which may outlive the transfer's loop.
struct Waker {
  std::mutex mutex;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }
  void detach() {
    std::lock_guard lock(mutex);
    multi = nullptr;
  }
};

struct Handles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  ~Handles() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headers) curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
  }
};

std::expected<void, Failure> prepare(Handles& h, const ClientOptions& options, const Request& request,
                                     Transfer& transfer, char* error_buffer) {
  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (const auto limit = request.timeout ? request.timeout : options.request_timeout)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (options.no_proxy) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  // The system's directory of authorities stays trusted beside this file.
  if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) != CURLE_OK)
    return std::unexpected(Failure{Failure::Kind::Transport, "the address is not valid", false, false});

  for (const auto& header : request.headers) {
    // A value that a header cannot carry would split the request.
    if (header.value.find_first_of("\r\n") != std::string::npos || header.value.find('\0') != std::string::npos ||
        header.name.find_first_of("\r\n:") != std::string::npos) {
      return std::unexpected(
          Failure{Failure::Kind::Transport, fmt::format("invalid value for header {}", header.name), false, false});
    }
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  h.headers = curl_slist_append(h.headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

  if (!request.form.empty() || request.multipart) {
    h.mime = curl_mime_init(e);
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(h.mime);
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, h.mime);
  } else if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }
  // A form makes curl post; any other method still goes as asked.
  if (request.method != "POST" && (request.method != "GET" || h.mime))
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  return {};
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)) { ensure_global(); }

std::expected<StreamEnd, Failure> Client::stream(const Request& request, const HeadFn& on_head,
                                                 const ChunkFn& on_chunk,
                                                 const runtime::CancellationToken& cancel) const {
  Handles h;
  if (!h.easy || !h.multi) return std::unexpected(Failure{Failure::Kind::Transport, "failed to build HTTP client"});
  Transfer transfer;
  transfer.easy = h.easy;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  if (auto ok = prepare(h, options_, request, transfer, error_buffer); !ok) return std::unexpected(ok.error());

  curl_multi_add_handle(h.multi, h.easy);
  auto waker = std::make_shared<Waker>();
  waker->multi = h.multi;
  auto registration = cancel.on_cancel([waker] { waker->wake(); });
  struct Detach {
    std::shared_ptr<Waker> w;
    ~Detach() { w->detach(); }
  } detach{waker};

  CURLcode result = CURLE_OK;
  for (;;) {
    if (cancel.is_cancelled()) return std::unexpected(Failure{Failure::Kind::Cancelled, "cancelled"});
    int running = 0;
    curl_multi_perform(h.multi, &running);
    int queued = 0;
    bool done = false;
    while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr);
  }
  if (cancel.is_cancelled()) return std::unexpected(Failure{Failure::Kind::Cancelled, "cancelled"});
  if (transfer.stopped) return StreamEnd::Stopped;
  if (result != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &status);
    Failure f;
    f.kind = Failure::Kind::Transport;
    f.message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
    f.got_status = status != 0;
    f.timed_out = result == CURLE_OPERATION_TIMEDOUT;
    f.connect_failed = result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
                       result == CURLE_COULDNT_RESOLVE_PROXY;
    return std::unexpected(std::move(f));
  }
  // A body-less answer still reports its status.
  if (!transfer.deliver_head()) return StreamEnd::Stopped;
  return StreamEnd::Completed;
}

std::expected<Response, Failure> Client::send(const Request& request, const runtime::CancellationToken* cancel) const {
  Response response;
  const HeadFn head = [&](const ResponseHead& h) {
    static_cast<ResponseHead&>(response) = h;
    return true;
  };
  const ChunkFn chunk = [&](std::string_view bytes) {
    response.body.append(bytes);
    return true;
  };
  const runtime::CancellationToken never;
  auto end = stream(request, head, chunk, cancel ? *cancel : never);
  if (!end) return std::unexpected(end.error());
  return response;
}

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace zelvador::http
