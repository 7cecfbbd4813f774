// Provider streaming speed: the SSE decoder's throughput on a large stream,
// and the time a streamed client adds between the server's first byte and
// the first delta handed to the caller (target: under 1 ms).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "provider/openai.hpp"
#include "provider/sse.hpp"

namespace {

using namespace zelvador;

std::string generated_stream(std::size_t events) {
  std::string out;
  for (std::size_t i = 0; i < events; ++i)
    out += fmt::format("data: {{\"choices\":[{{\"delta\":{{\"content\":\"word {} caf\u00e9 \"}}}}]}}\n\n", i);
  return out;
}

void SseDecoderThroughput(benchmark::State& state) {
  const std::string stream = generated_stream(100000);
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    provider::SseDecoder decoder;
    std::size_t payloads = 0;
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      payloads += decoder.push(std::string_view(stream).substr(at, chunk)).size();
    benchmark::DoNotOptimize(payloads);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(SseDecoderThroughput)->Arg(512)->Arg(16 * 1024);

// A one-shot streaming server: answers each connection's request with one
// event, noting the moment right before its first body byte goes out.
class OneEventServer {
 public:
  OneEventServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~OneEventServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::chrono::steady_clock::time_point first_byte() const { return first_byte_.load(); }

 private:
  void loop() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::size_t length_at = request.find("Content-Length: ");
      const std::size_t head_end = request.find("\r\n\r\n") + 4;
      const std::size_t length = length_at == std::string::npos ? 0 : std::stoul(request.substr(length_at + 16));
      while (request.size() < head_end + length) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
      ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\ndata: [DONE]\n\n";
      const std::string chunk = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", event.size(), event);
      first_byte_ = std::chrono::steady_clock::now();
      ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::chrono::steady_clock::time_point> first_byte_{};
};

void FirstByteToFirstDelta(benchmark::State& state) {
  OneEventServer server;
  const provider::OpenAiProvider openai("openai", "OpenAI", server.origin(), "", "");
  provider::ChatRequest request;
  request.model = "m";
  request.messages = {{provider::ChatRole::User, "hi"}};
  for (auto _ : state) {
    std::chrono::steady_clock::time_point delta_at{};
    auto reply = openai.stream(
        std::string("k"), request,
        [&](provider::ProviderEvent) {
          if (delta_at == std::chrono::steady_clock::time_point{}) delta_at = std::chrono::steady_clock::now();
        },
        runtime::CancellationToken());
    if (!reply) {
      state.SkipWithError(reply.error().message().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(delta_at - server.first_byte()).count());
  }
}
BENCHMARK(FirstByteToFirstDelta)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
