// A local HTTP/1.1 server on 127.0.0.1 that plays the providers' side of the
// wire: scripted answers per route (whole, chunked, slow, hanging, cut off),
// and a record of every request it got.
#pragma once

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvador::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
  nlohmann::json json() const;  // the body parsed (keys sorted)
  // The multipart form's parts in order: name, filename, content type, data.
  struct Part {
    std::string name, filename, content_type, data;
  };
  std::vector<Part> multipart() const;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> chunks;  // more than one (or `chunked`): chunked encoding, one write each
  bool chunked = false;
  std::chrono::milliseconds delay_before_status{0};
  std::chrono::milliseconds chunk_delay{0};
  bool hang_before_status = false;  // never answers
  bool hang_after_chunks = false;   // keeps the body open after the chunks
  bool cut_after_chunks = false;    // closes without finishing the body

  static FakeResponse json(int status, const std::string& body);
  static FakeResponse text(int status, const std::string& body, const std::string& content_type = "text/plain");
  // An event stream, one chunk per element.
  static FakeResponse sse(std::vector<std::string> events);
};

// "data: {payload}\n\n"
std::string sse_data(const std::string& payload);
// "event: {type}\ndata: {json}\n\n" with the type inside the JSON, as Anthropic sends it.
std::string anthropic_event(const nlohmann::json& event);

class FakeHttpServer {
 public:
  FakeHttpServer();
  // Speaks TLS with a self-signed certificate for 127.0.0.1, written (with
  // its key) into `folder`; clients trust it through `ca_file()`.
  explicit FakeHttpServer(const std::filesystem::path& folder);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:{port}" ("https://" in TLS mode)
  std::string origin() const;
  // The certificate's PEM file in TLS mode; empty otherwise.
  const std::string& ca_file() const { return ca_file_; }
  int port() const { return port_; }

  using Handler = std::function<FakeResponse(const RecordedRequest&)>;
  // Answers requests whose method and path (without query) match; later routes win.
  void route(const std::string& method, const std::string& path, FakeResponse response);
  void route(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `n` requests arrived (false on time-out). The limit
  // only bounds a broken run: a loaded two-core machine can take seconds.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // The moment the first byte of the last answer's first chunk was written.
  std::chrono::steady_clock::time_point last_first_chunk() const;

 private:
  void start();
  void accept_loop();
  void serve(int fd);
  struct Route {
    std::string method, path;
    Handler handler;
  };
  void* tls_ = nullptr;  // the SSL_CTX in TLS mode
  std::string ca_file_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::chrono::steady_clock::time_point first_chunk_{};
};

}  // namespace zelvador::test
