/*
 * Performs HTTP requests with libcurl, each call on its own easy and multi handle, and
 * percent-encodes text for URLs. The three client calls, which stream, download to a file or
 * collect the answer in memory, differ only in the callbacks and limit they hand to one shared
 * transfer loop. libcurl feeds header lines and body bytes into a per-call state object, which
 * passes the head on once, before the first body byte, and then the chunks. A callback that wants
 * to stop makes libcurl fail the write, so the loop reads the state's flags before it trusts
 * libcurl's result. Cancellation can come from another thread and wakes the loop through a shared
 * object that outlives the handles.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "http/http.hpp"
#include "sha256.hpp"
#include "text.hpp"

namespace zelvador::http {

namespace {

// Runs libcurl's global setup, which has to come before its other calls.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_global() {
  // A function-local static is initialised once even when several threads build clients at the
  // same time.
  static CurlGlobal global;
  (void)global;
}

// Compares ASCII letters without regard to case and independent of the locale; other bytes must
// match exactly.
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
  // Both callbacks are borrowed by pointer from the caller of run and must outlive the transfer.
  // An empty function is allowed and is skipped.
  const Client::HeadFn* on_head = nullptr;
  const Client::ChunkFn* on_chunk = nullptr;
  ResponseHead head;
  // Keeps the head callback to one call, however many chunks follow.
  bool head_sent = false;
  // Set when a caller's callback returned false, which is a wanted end and not a failure.
  bool stopped = false;
  std::optional<std::uint64_t> limit;
  // Stays at or below limit whenever a limit is set, which the subtraction in on_body relies on.
  std::uint64_t received = 0;  // decoded body bytes
  bool too_large = false;

  // An answer that says it is too large is refused before its body is read;
  // a compressed one only says the size of what is sent, so the decoded
  // bytes are counted as they come as well.
  bool announces_too_much() const {
    if (!limit) return false;
    // With a content coding such as gzip the announced length is the compressed size and says
    // nothing about the decoded size that the limit applies to.
    if (auto coding = head.header("content-encoding"); coding && !coding->empty() && !iequals(*coding, "identity"))
      return false;
    const auto length = head.header("content-length");
    // Nineteen digits at most reach 9999999999999999999, which still fits in 64 bits, so the loop
    // below cannot overflow. A missing, longer or non-numeric length counts as no announcement,
    // and the running count in on_body decides.
    if (!length || length->empty() || length->size() > 19) return false;
    std::uint64_t n = 0;
    for (char c : *length) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n > *limit;
  }

  // Called for every body chunk and once more after the loop; only the first call does the work.
  // It returns false when the transfer must end, with too_large or stopped saying why. The size
  // check comes first, so a caller never sees the head of an answer refused by its announced
  // length.
  bool deliver_head() {
    if (head_sent) return true;
    head_sent = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    if (announces_too_much()) {
      too_large = true;
      return false;
    }
    if (on_head && *on_head && !(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl passes one complete header line per call. "Content-Type: text/html" is stored as the
// name "Content-Type" and the value "text/html"; a line with no colon, such as the blank one that
// ends the head, is ignored.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);  // the line break libcurl keeps
  if (line.starts_with("HTTP/")) {
    // Only the last answer's headers survive. The head is therefore not passed on from here, where
    // another answer may still follow.
    t->head.headers.clear();  // a new status line: an interim answer or a redirect came first
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.push_back({std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  }
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

// Returning a count other than the one received makes libcurl end the transfer with a write error;
// the flag set beforehand tells run the real reason.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->deliver_head()) return 0;
  if (n == 0) return 0;
  // libcurl hands over bytes after undoing the content encoding, at most
  // CURL_MAX_WRITE_SIZE at a time: this count is what a caller would hold.
  if (t->limit && n > *t->limit - t->received) {
    // The check subtracts so that a huge count cannot wrap around. With a limit of 100 and 90
    // bytes received, a chunk of 20 exceeds the remaining 10 and is refused whole, while a chunk
    // of 10 still passes.
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (t->on_chunk && *t->on_chunk && !(*t->on_chunk)(std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// Shared with the cancel callback, which may outlive the transfer's loop.
struct Waker {
  // Held during the wakeup as well as when the pointer is cleared, so the multi handle cannot be
  // freed while another thread is inside wake.
  std::mutex mutex;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }
  // Must run before the multi handle is cleaned up. A cancel callback that arrives later finds
  // null and does nothing.
  void detach() {
    std::lock_guard lock(mutex);
    multi = nullptr;
  }
};

// Owns what one transfer allocates in libcurl. Either init call may return null, which run checks
// before using them.
struct Handles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  // The easy handle leaves the multi handle before either is cleaned up. The header list and the
  // form go last, because the easy handle refers to them without copying.
  ~Handles() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headers) curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
  }
};

// Sets all options on the easy handle. The transfer state and the error buffer are stored by
// address, so both must stay in place until the transfer is over.
std::expected<void, Failure> prepare(Handles& h, const ClientOptions& options, const Request& request,
                                     Transfer& transfer, char* error_buffer) {
  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // The request's own timeout replaces the client's and covers the whole transfer, body included.
  // With neither set, only the connect timeout applies.
  if (const auto limit = request.timeout ? request.timeout : options.request_timeout)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit->count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect is held to the same two schemes, so an answer cannot lead the client to another
    // protocol.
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
    // libcurl takes "Name:" as an order to drop a header; "Name;" is its form for sending one with
    // an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  // Removes the "Expect: 100-continue" header libcurl may add to larger uploads, and with it the
  // wait for an interim answer.
  h.headers = curl_slist_append(h.headers, "Expect:");
  // The handle keeps only the pointer, so the list is set once complete and freed by Handles.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

  // A form takes precedence: when there is one, request.body is not sent. The multipart flag
  // selects a form even with no parts.
  if (!request.form.empty() || request.multipart) {
    h.mime = curl_mime_init(e);
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(h.mime);
      curl_mime_name(p, part.name.c_str());
      // The explicit size lets a part contain zero bytes, and libcurl makes its own copy of the
      // data.
      curl_mime_data(p, part.data.data(), part.data.size());
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, h.mime);
  } else if (request.method == "POST" || !request.body.empty()) {
    // The size must be set before the copy below, which takes exactly that many bytes; without it
    // libcurl would measure up to the first zero byte. A PUT with a body also passes here, and its
    // method name is put back by the custom request option.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }
  // A form makes curl post; any other method still goes as asked.
  if (request.method != "POST" && (request.method != "GET" || h.mime))
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  return {};
}

}  // namespace

// Returns a copy of the first match, so a repeated header such as Set-Cookie needs a walk over
// headers instead.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::string too_large_message(std::uint64_t limit) {
  return fmt::format("the answer is larger than {} bytes", limit);
}

Client::Client(ClientOptions options) : options_(std::move(options)) { ensure_global(); }

namespace {

// Drives one transfer to its end on the calling thread, where the head and chunk callbacks run
// too. Outcomes are judged in a fixed order: cancellation, size limit, a stop by the caller,
// libcurl's error, success.
std::expected<StreamEnd, Failure> run(const ClientOptions& options, const Request& request,
                                      std::optional<std::uint64_t> limit, const Client::HeadFn& on_head,
                                      const Client::ChunkFn& on_chunk, const runtime::CancellationToken& cancel) {
  // Declared first so that it is destroyed last: detach clears the waker's pointer before the
  // multi handle is freed.
  Handles h;
  if (!h.easy || !h.multi) return std::unexpected(Failure{Failure::Kind::Transport, "failed to build HTTP client"});
  Transfer transfer;
  transfer.easy = h.easy;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  transfer.limit = limit;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  if (auto ok = prepare(h, options, request, transfer, error_buffer); !ok) return std::unexpected(ok.error());

  curl_multi_add_handle(h.multi, h.easy);
  auto waker = std::make_shared<Waker>();
  waker->multi = h.multi;
  // Registered before the first cancellation check, so a cancel at any point is either seen by a
  // check or wakes the poll. The callback shares ownership of the waker and never touches this
  // stack frame.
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
        // With the multi interface the transfer's result arrives only in this message, not from
        // curl_multi_perform.
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // Sleeps until there is socket activity, a wakeup or one second has passed. libcurl remembers
    // a wakeup sent before the poll starts and makes that poll return at once.
    curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr);
  }
  // Checked again because the cancel may have come during the last round; a cancelled call reports
  // that even if the transfer had finished.
  if (cancel.is_cancelled()) return std::unexpected(Failure{Failure::Kind::Cancelled, "cancelled"});
  // Both flags come before the result, since a refusal by a callback reaches this point as a
  // libcurl write error.
  if (transfer.too_large) {
    Failure f{Failure::Kind::Transport, too_large_message(*limit), true};
    f.too_large = true;
    return std::unexpected(std::move(f));
  }
  if (transfer.stopped) return StreamEnd::Stopped;
  if (result != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &status);
    Failure f;
    f.kind = Failure::Kind::Transport;
    // The error buffer holds the more specific text when libcurl filled it; the generic text for
    // the code is the fallback.
    f.message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
    // A status of 0 means no answer arrived, which separates a failed connection from an answer
    // that broke off.
    f.got_status = status != 0;
    f.timed_out = result == CURLE_OPERATION_TIMEDOUT;
    f.connect_failed = result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
                       result == CURLE_COULDNT_RESOLVE_PROXY;
    return std::unexpected(std::move(f));
  }
  // A body-less answer still reports its status.
  if (!transfer.deliver_head()) {
    // When no body bytes came, as with a 204, the head is examined here for the first time, so the
    // size refusal and the caller's stop have to be handled again.
    if (transfer.too_large) {
      Failure f{Failure::Kind::Transport, too_large_message(*limit), true};
      f.too_large = true;
      return std::unexpected(std::move(f));
    }
    return StreamEnd::Stopped;
  }
  return StreamEnd::Completed;
}

// A file written chunk by chunk with its running SHA-256; removed unless kept.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {
    // Never through a link: the file is the caller's path itself.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error_ = errno;
      kept_ = true;  // nothing of ours to remove
    }
  }
  // An early return in the caller removes the incomplete file, because kept_ turns true only after
  // a successful finish or a failed open.
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  // A copy would close the descriptor twice and remove the other object's file.
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  int error() const { return error_; }
  std::uint64_t size() const { return size_; }
  // Loops because a write may take only part of the data: if 4 of 10 bytes are taken, the next
  // round offers the other 6. After a failure the digest covers bytes that are not in the file, so
  // it is of no use then.
  bool write(std::string_view bytes) {
    digest_.add(bytes);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      size_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  // Closes the file for good; false (with the error) when the last writes failed.
  bool finish() {
    // Taking the descriptor out first keeps the destructor from closing it again. If closing
    // fails, kept_ stays false and the file is removed.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
      error_ = errno;
      return false;
    }
    kept_ = true;
    return true;
  }
  std::string hex() { return digest_.hex(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t size_ = 0;
  bool kept_ = false;
  util::Sha256 digest_;
};

Failure write_failure(int error) { return Failure{Failure::Kind::Transport, std::strerror(error), false}; }

}  // namespace

// Applies only the limit the request carries; without one the body may be of any length.
std::expected<StreamEnd, Failure> Client::stream(const Request& request, const HeadFn& on_head,
                                                 const ChunkFn& on_chunk,
                                                 const runtime::CancellationToken& cancel) const {
  return run(options_, request, request.body_limit, on_head, on_chunk, cancel);
}

// The file is created, or emptied if it exists, before any connection is made, so an unwritable
// path fails without network traffic.
std::expected<Download, Failure> Client::download(const Request& request, const std::filesystem::path& file,
                                                  const runtime::CancellationToken& cancel,
                                                  const ProgressFn& progress) const {
  PartFile part(file);
  if (part.error()) return std::unexpected(write_failure(part.error()));
  Download done;
  bool refused_status = false, write_failed = false;
  const HeadFn head = [&](const ResponseHead& h) {
    done.head = h;
    // Anything outside 200 to 299 stops the transfer before its body reaches the file.
    refused_status = h.status < 200 || h.status > 299;
    return !refused_status;
  };
  const ChunkFn chunk = [&](std::string_view bytes) {
    if (!part.write(bytes)) {
      write_failed = true;
      return false;
    }
    if (progress) progress(part.size());
    return true;
  };
  auto end = run(options_, request, request.body_limit, head, chunk, cancel);
  if (!end) return std::unexpected(end.error());
  // A failed write makes the chunk callback return false, which run reports as a plain stop; this
  // flag turns it back into a failure.
  if (write_failed) {
    Failure f = write_failure(part.error());
    f.got_status = true;
    return std::unexpected(std::move(f));
  }
  // A refused status is not a failure here: the caller gets the head and must look at its status.
  // The file was not finished, so it is removed on return.
  if (refused_status) return done;
  // Size and digest are filled in only once closing has succeeded.
  if (!part.finish()) return std::unexpected(write_failure(part.error()));
  done.size = part.size();
  done.sha256 = part.hex();
  return done;
}

// Any status comes back as a Response, a 404 included; only transport trouble, an oversized answer
// or cancellation is a Failure.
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
  // Stands in when the caller passed no token, so run can take a reference in either case.
  const runtime::CancellationToken never;
  // A request without its own limit falls back to kAnswerLimit, since the whole body is held in
  // memory.
  auto end = run(options_, request, request.body_limit.value_or(kAnswerLimit), head, chunk, cancel ? *cancel : never);
  if (!end) return std::unexpected(end.error());
  return response;
}

// Encodes one URL component, not a whole address: "/" becomes "%2F" and a space "%20". It works
// byte by byte, so a two-byte UTF-8 character becomes two escapes.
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
      // The unsigned byte keeps both indexes between 0 and 15: 0xC3 gives 12 and 3, written as
      // "C3".
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace zelvador::http
