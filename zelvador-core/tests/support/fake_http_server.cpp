#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "util.hpp"

namespace zelvador::test {

namespace {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// One connection's byte stream, plain or through TLS.
struct Connection {
  int fd;
  SSL* ssl = nullptr;
  ssize_t read(char* out, std::size_t n) {
    if (!ssl) return ::recv(fd, out, n, 0);
    const int got = SSL_read(ssl, out, static_cast<int>(n));
    return got > 0 ? got : -1;
  }
  bool write(std::string_view data) {
    if (!ssl) return send_all(fd, data);
    while (!data.empty()) {
      const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed P-256 certificate for 127.0.0.1, valid for a day.
SSL_CTX* make_tls_context(const std::filesystem::path& folder, std::string& ca_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  X509_sign(cert, key, EVP_sha256());

  std::filesystem::create_directories(folder);
  ca_file = (folder / "fake-server-cert.pem").string();
  if (FILE* f = std::fopen(ca_file.c_str(), "w")) {
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  const std::string key = util::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return std::nullopt;
}

nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

std::vector<RecordedRequest::Part> RecordedRequest::multipart() const {
  std::vector<Part> parts;
  const auto type = header("content-type").value_or("");
  const auto at = type.find("boundary=");
  if (at == std::string::npos) return parts;
  const std::string boundary = "--" + type.substr(at + 9);
  std::size_t pos = body.find(boundary);
  while (pos != std::string::npos) {
    pos += boundary.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const std::size_t head_end = body.find("\r\n\r\n", pos);
    const std::size_t next = body.find("\r\n" + boundary, head_end);
    if (head_end == std::string::npos || next == std::string::npos) break;
    Part part;
    std::string_view head(body.data() + pos, head_end - pos);
    while (!head.empty()) {
      const std::size_t nl = head.find("\r\n");
      std::string_view line = head.substr(0, nl);
      head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 2);
      const std::string low = util::ascii_lower(std::string(line));
      if (low.starts_with("content-disposition:")) {
        auto grab = [&](const std::string& key) -> std::string {
          const std::size_t k = std::string(line).find(key + "=\"");
          if (k == std::string::npos) return "";
          const std::size_t s = k + key.size() + 2;
          return std::string(line.substr(s, line.find('"', s) - s));
        };
        part.name = grab(" name");
        part.filename = grab("filename");
      } else if (low.starts_with("content-type:")) {
        part.content_type = std::string(trim(line.substr(13)));
      }
    }
    part.data = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

FakeResponse FakeResponse::json(int status, const std::string& body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.chunks = {body};
  return r;
}

FakeResponse FakeResponse::text(int status, const std::string& body, const std::string& content_type) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", content_type}};
  r.chunks = {body};
  return r;
}

FakeResponse FakeResponse::sse(std::vector<std::string> events) {
  FakeResponse r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.chunks = std::move(events);
  r.chunked = true;
  return r;
}

std::string sse_data(const std::string& payload) { return "data: " + payload + "\n\n"; }

std::string anthropic_event(const nlohmann::json& event) {
  return fmt::format("event: {}\ndata: {}\n\n", event.value("type", ""), event.dump());
}

FakeHttpServer::FakeHttpServer() { start(); }

FakeHttpServer::FakeHttpServer(const std::filesystem::path& folder) {
  tls_ = make_tls_context(folder, ca_file_);
  start();
}

void FakeHttpServer::start() {
  // OpenSSL writes a TLS answer with write(), not send(MSG_NOSIGNAL): to a
  // client that has already gone (a poll cut short), that must be EPIPE,
  // not a signal that ends the whole test program.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string FakeHttpServer::origin() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

void FakeHttpServer::route(const std::string& method, const std::string& path, FakeResponse response) {
  route(method, path, [response](const RecordedRequest&) { return response; });
}

void FakeHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({method, path, std::move(handler)});
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::chrono::steady_clock::time_point FakeHttpServer::last_first_chunk() const {
  std::lock_guard lock(mutex_);
  return first_chunk_;
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  std::string buffer;
  Connection conn{fd};
  auto finish = [&] {
    if (conn.ssl) SSL_free(conn.ssl);
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::close(fd);
  };
  if (tls_) {
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(conn.ssl, fd);
    if (SSL_accept(conn.ssl) != 1) return finish();
  }
  for (;;) {  // one request after another on a kept-alive connection
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      char chunk[8192];
      const ssize_t n = conn.read(chunk, sizeof chunk);
      if (n <= 0) return finish();
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    RecordedRequest req;
    std::string_view head(buffer.data(), head_end);
    const std::size_t first_nl = head.find("\r\n");
    const std::string_view request_line = head.substr(0, first_nl);
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.find(' ', sp1 + 1);
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    req.path = req.target.substr(0, req.target.find('?'));
    std::string_view rest = first_nl == std::string_view::npos ? std::string_view() : head.substr(first_nl + 2);
    while (!rest.empty()) {
      const std::size_t nl = rest.find("\r\n");
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      req.headers.emplace_back(util::ascii_lower(std::string(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    buffer.erase(0, head_end + 4);
    std::size_t length = 0;
    if (auto cl = req.header("content-length")) length = std::stoul(*cl);
    while (buffer.size() < length) {
      char chunk[8192];
      const ssize_t n = conn.read(chunk, sizeof chunk);
      if (n <= 0) return finish();
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);

    Handler handler;
    {
      std::lock_guard lock(mutex_);
      for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
        if (it->method == req.method && it->path == req.path) {
          handler = it->handler;
          break;
        }
      requests_.push_back(req);
    }
    cv_.notify_all();
    FakeResponse response = handler ? handler(req) : FakeResponse::text(404, "no route");

    auto sleep_or_stop = [&](std::chrono::milliseconds d) {
      std::unique_lock lock(mutex_);
      return !cv_.wait_for(lock, d, [&] { return stopping_; });
    };
    auto hang = [&] {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_; });
    };
    if (response.hang_before_status) {
      hang();
      return finish();
    }
    if (response.delay_before_status.count() > 0 && !sleep_or_stop(response.delay_before_status)) return finish();
    const bool chunked = response.chunked || response.chunks.size() > 1;
    std::string head_out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason(response.status));
    for (const auto& [k, v] : response.headers) head_out += fmt::format("{}: {}\r\n", k, v);
    std::string whole;
    for (const auto& c : response.chunks) whole += c;
    if (chunked) {
      head_out += "Transfer-Encoding: chunked\r\n";
    } else if (!response.cut_after_chunks && !response.hang_after_chunks) {
      head_out += fmt::format("Content-Length: {}\r\n", whole.size());
    } else {
      head_out += fmt::format("Content-Length: {}\r\n", whole.size() + 1000);
    }
    head_out += "\r\n";
    if (!conn.write(head_out)) return finish();
    bool first = true;
    for (const auto& c : response.chunks) {
      if (!first && response.chunk_delay.count() > 0 && !sleep_or_stop(response.chunk_delay)) return finish();
      if (first) {
        std::lock_guard lock(mutex_);
        first_chunk_ = std::chrono::steady_clock::now();
      }
      first = false;
      if (c.empty()) continue;
      const std::string piece = chunked ? fmt::format("{:x}\r\n{}\r\n", c.size(), c) : c;
      if (!conn.write(piece)) return finish();
    }
    if (response.hang_after_chunks) {
      hang();
      return finish();
    }
    if (response.cut_after_chunks) return finish();
    if (chunked && !conn.write("0\r\n\r\n")) return finish();
  }
}

}  // namespace zelvador::test
