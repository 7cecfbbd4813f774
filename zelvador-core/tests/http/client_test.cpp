/*
 * Runs the HTTP client against a server inside the test process, which plays slow, hanging, cut,
 * oversized and compressed answers. Small answers are read whole with send, chunks are watched
 * through stream, and download writes to a file while hashing; all three share the rules for
 * limits, counted on decoded bytes. The last tests need no server: they cover percent encoding and
 * the process-wide endpoints, which must be put back after a change.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "http/http.hpp"
#include "support/fake_http_server.hpp"
#include "support/gzip_bomb.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::http {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;

// One const client serves all the tests that send requests; what differs between them, such as a
// timeout or a limit, travels with each request.
const Client client({"Quorvane/0.5.8", std::chrono::seconds(20)});

TEST(HttpClient, StreamHandsOverEachChunkBeforeTheBodyEnds) {
  FakeHttpServer server;
  FakeResponse slow = FakeResponse::sse({"one", "two"});
  slow.chunk_delay = std::chrono::milliseconds(300);
  server.route("GET", "/s", slow);
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> chunks;
  long status = 0;
  auto end = client.stream(
      Request::get(server.origin() + "/s", {{"X-Test", "1"}}),
      [&](const ResponseHead& h) {
        status = h.status;
        EXPECT_EQ(h.header("content-type"), "text/event-stream");
        return true;
      },
      [&](std::string_view c) {
        chunks.emplace_back(std::string(c), std::chrono::steady_clock::now());
        return true;
      },
      runtime::CancellationToken());
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, StreamEnd::Completed);
  EXPECT_EQ(status, 200);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].first, "one");
  // The server waits 300 ms between the chunks, and 200 leaves room for uneven timing. A client
  // that gathered the body first would hand over both almost at once.
  EXPECT_GE(chunks[1].second - chunks[0].second, std::chrono::milliseconds(200));
  EXPECT_EQ(server.requests()[0].header("x-test"), "1");
}

TEST(HttpClient, StoppingAndFailures) {
  FakeHttpServer server;
  FakeResponse open = FakeResponse::sse({"a"});
  open.hang_after_chunks = true;
  server.route("GET", "/open", open);
  FakeResponse cut = FakeResponse::text(200, "partial");
  cut.cut_after_chunks = true;
  server.route("GET", "/cut", cut);
  FakeResponse hang;
  hang.hang_before_status = true;
  server.route("GET", "/hang", hang);

  // The server keeps this answer open, so the call can only return because the handler says false.
  // That ending is a normal result, Stopped, not an error. The empty braces show that the head
  // handler may be left out.
  auto stopped = client.stream(Request::get(server.origin() + "/open", {}), {}, [](std::string_view) { return false; },
                               runtime::CancellationToken());
  EXPECT_EQ(stopped.value(), StreamEnd::Stopped);

  auto broken = client.send(Request::get(server.origin() + "/cut", {}));
  ASSERT_FALSE(broken);
  // The status line arrived before the connection was cut, so got_status is set. The timeout below
  // ends before any status and must leave it false.
  EXPECT_TRUE(broken.error().got_status);

  Request late = Request::get(server.origin() + "/hang", {});
  late.timeout = std::chrono::milliseconds(100);
  auto timed_out = client.send(late);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().timed_out);
  EXPECT_FALSE(timed_out.error().got_status);

  EXPECT_FALSE(client.send(Request::get("not a url", {})));
  // A file address is refused like text that is no address at all, so a request cannot be used to
  // read the local disk.
  EXPECT_FALSE(client.send(Request::get("file:///etc/passwd", {})));
}

TEST(HttpClient, CancelWhileWaitingForTheStatus) {
  FakeHttpServer server;
  FakeResponse hang;
  hang.hang_before_status = true;
  server.route("GET", "/hang", hang);
  runtime::CancellationToken cancel;
  std::thread canceller([&] {
    // Waiting for the request to reach the server places the cancel inside the wait for the
    // status, not before the sending.
    server.wait_for_requests(1);
    cancel.cancel();
  });
  auto r = client.send(Request::get(server.origin() + "/hang", {}), &cancel);
  // Join comes before the ASSERT: a failing one returns at once, and destroying a thread that is
  // still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Failure::Kind::Cancelled);
}

// The body must already be compressed; this only adds the header that tells the client to decode
// it.
FakeResponse gzipped(std::string body) {
  FakeResponse r = FakeResponse::text(200, std::move(body), "application/json");
  r.headers.emplace_back("Content-Encoding", "gzip");
  return r;
}

// The most memory the process has held so far, in bytes.
std::uint64_t peak_memory() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in units of 1024 bytes. It is a high-water mark, so it never goes
  // down.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// A 1 MB gzip answer that inflates to 1 GiB, a plain one that says it is too
// large, one that says nothing of its size: each stops at its limit, counted
// after decoding, and what fits passes whole.
TEST(HttpClient, AnswersStopAtTheirLimitCountedAfterDecoding) {
  FakeHttpServer server;
  const std::string bomb = test::gzip_of_zeros(1ull << 30);
  // Makes sure that the bytes sent are few. With about 1 MB on the wire and a limit of 64 MiB, a
  // refusal can only come from counting what was decoded.
  ASSERT_LT(bomb.size(), 1100000u);
  server.route("GET", "/bomb", gzipped(bomb));
  server.route("GET", "/small-gzip", gzipped(test::gzip_of_zeros(1u << 20)));
  server.route("GET", "/big", FakeResponse::text(200, std::string(kAnswerLimit + 1, 'x')));
  FakeResponse unsized;
  unsized.chunked = true;
  unsized.chunks = {std::string(600, 'a'), std::string(600, 'b')};
  server.route("GET", "/unsized", unsized);
  server.route("GET", "/exact", FakeResponse::text(200, std::string(1200, 'c')));

  struct Case {
    const char* path;
    std::optional<std::uint64_t> limit;
    std::optional<std::size_t> body;  // none: refused as too large
  };
  // With no limit given, kAnswerLimit applies. A limit is inclusive: 1200 bytes pass at 1200 and
  // are refused at 1199, whether the size was announced or, as for the chunked answer, known only
  // after both 600-byte parts.
  const Case cases[] = {
      {"/bomb", std::nullopt, std::nullopt},
      {"/bomb", 64u << 20, std::nullopt},
      {"/small-gzip", 1u << 20, 1u << 20},
      {"/big", std::nullopt, std::nullopt},
      {"/big", kAnswerLimit + 1, kAnswerLimit + 1},
      {"/unsized", 1199, std::nullopt},
      {"/unsized", 1200, 1200},
      {"/exact", 1199, std::nullopt},
      {"/exact", 1200, 1200},
  };
  for (const auto& c : cases) {
    Request request = Request::get(server.origin() + c.path, {});
    request.body_limit = c.limit;
    auto answer = client.send(request);
    const std::string label = std::string(c.path) + " " + std::to_string(c.limit.value_or(0));
    if (c.body) {
      ASSERT_TRUE(answer) << label << ": " << answer.error().message;
      EXPECT_EQ(answer->body.size(), *c.body) << label;
      continue;
    }
    ASSERT_FALSE(answer) << label;
    EXPECT_TRUE(answer.error().too_large) << label;
    // The refusal comes after the head of the answer, so the status is known even though no body
    // is returned.
    EXPECT_TRUE(answer.error().got_status) << label;
    EXPECT_EQ(answer.error().message, too_large_message(c.limit.value_or(kAnswerLimit))) << label;
  }

  // A stream is unlimited unless its request says otherwise, and then hands
  // over no byte past the limit.
  std::uint64_t handed = 0;
  auto streamed = client.stream(
      Request::get(server.origin() + "/bomb", {}).limited_to(4u << 20), {},
      [&](std::string_view bytes) {
        handed += bytes.size();
        return true;
      },
      runtime::CancellationToken());
  ASSERT_FALSE(streamed);
  EXPECT_TRUE(streamed.error().too_large);
  EXPECT_LE(handed, 4u << 20);
  handed = 0;
  // The same answer that send refuses by default, one byte over kAnswerLimit, goes through a
  // stream whole.
  EXPECT_EQ(client.stream(Request::get(server.origin() + "/big", {}), {},
                          [&](std::string_view bytes) {
                            handed += bytes.size();
                            return true;
                          },
                          runtime::CancellationToken())
                .value(),
            StreamEnd::Completed);
  EXPECT_EQ(handed, kAnswerLimit + 1);
}

TEST(HttpClient, ADownloadStreamsIntoItsFileAndItsDigest) {
  test::TempDir dir;
  FakeHttpServer server;
  FakeResponse parts;
  for (char c : {'a', 'b', 'c'}) parts.chunks.push_back(std::string(100000, c));
  server.route("GET", "/file", parts);
  server.route("GET", "/gone", FakeResponse::text(404, "gone"));
  const std::filesystem::path file = dir.path() / "file.part";

  std::vector<std::uint64_t> progress;
  auto done = client.download(Request::get(server.origin() + "/file", {}), file, runtime::CancellationToken(),
                              [&](std::uint64_t written) { progress.push_back(written); });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->head.status, 200);
  const std::string whole = std::string(100000, 'a') + std::string(100000, 'b') + std::string(100000, 'c');
  EXPECT_EQ(done->size, whole.size());
  EXPECT_EQ(done->sha256, util::sha256_hex(whole));
  EXPECT_EQ(*util::read_file(file), whole);
  EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Each report is the total written so far, not the size of a piece, so the values never fall and
  // the last one is 300000.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), whole.size());

  // A refusal writes nothing; its status is the answer.
  auto gone = client.download(Request::get(server.origin() + "/gone", {}), file, runtime::CancellationToken());
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->head.status, 404);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A body past the download's limit is written to disk chunk by chunk as it
// comes, never held, and the download ends at the limit with its file gone.
TEST(HttpClient, ADownloadPastItsLimitEndsThereWithoutHoldingIt) {
  test::TempDir dir;
  FakeHttpServer server;
  server.route("GET", "/model.bin", gzipped(test::gzip_of_zeros(1ull << 30)));
  const std::filesystem::path file = dir.path() / "model.part";
  constexpr std::uint64_t kLimit = 96u << 20;

  // Taken after the compressed body was built and routed, so that work is not counted as growth.
  // As a peak never falls, the difference shows only what goes beyond the highest use so far.
  const std::uint64_t before = peak_memory();
  std::vector<std::uint64_t> progress;
  std::uint64_t on_disk = 0;
  auto done = client.download(Request::get(server.origin() + "/model.bin", {}).limited_to(kLimit), file,
                              runtime::CancellationToken(), [&](std::uint64_t written) {
                                // Runs on the 101st report, before its total is added, so the size
                                // read here belongs to progress[100]. The two can only be equal if
                                // the bytes are in the file by the time they are reported.
                                if (progress.size() == 100) on_disk = std::filesystem::file_size(file);
                                progress.push_back(written);
                              });
  const std::uint64_t growth = peak_memory() - before;
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().too_large);
  EXPECT_EQ(done.error().message, too_large_message(kLimit));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_GT(progress.size(), 100u);
  EXPECT_EQ(on_disk, progress[100]);  // the file held what had come so far
  EXPECT_LE(progress.back(), kLimit);
  // The last report lies within 1 MiB of the 96 MiB limit, so the download really ran up to it and
  // was not refused early.
  EXPECT_GT(progress.back(), kLimit - (1u << 20));
  // Loosely: far less than the limit more than before.
  EXPECT_LT(growth, kLimit / 2) << growth;
}

TEST(HttpClient, PercentEncodesEveryReservedByte) {
  EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(percent_encode("http://localhost:1/callback"), "http%3A%2F%2Flocalhost%3A1%2Fcallback");
  // Bytes are encoded one by one: the accented letter is two bytes in UTF-8 and gives two groups.
  // A space becomes %20, not a plus sign.
  EXPECT_EQ(percent_encode("\xC3\xA9 ?"), "%C3%A9%20%3F");
}

// A running program takes a test's Roblox origin only when it cannot leave
// this machine: a look-alike host, a path, a user part or https stay out.
TEST(HttpEndpoints, RobloxOriginsMoveOnlyToALoopbackOrigin) {
  // The endpoints are shared by the whole process, so the earlier ones are kept and restored at
  // the end. The checks in between are EXPECTs, which do not return early and skip that.
  const Endpoints previous = set_endpoints(Endpoints::production());
  for (const char* taken : {"http://127.0.0.1:8080", "http://[::1]:1", "http://127.0.0.1:65535"}) {
    EXPECT_EQ(loopback_origin(taken), std::optional<std::string>(taken)) << taken;
  }
  // The port must be written plainly and lie between 1 and 65535: missing, zero, zero-padded,
  // signed and larger ones are all refused. In the entry with an @, the loopback text is only the
  // user part and the host is what follows. localhost is refused too, being a name and not a
  // loopback address.
  for (const char* left :
       {"", "http://127.0.0.1", "http://127.0.0.1:", "http://127.0.0.1:0", "http://127.0.0.1:08080",
        "http://127.0.0.1:65536", "http://127.0.0.1:99999999", "http://127.0.0.1:80/", "http://127.0.0.1:80/x",
        "http://127.0.0.1:80@evil.example", "http://127.0.0.1.evil.example:80", "https://127.0.0.1:8080",
        "http://localhost:8080", "http://[::1]", "http://127.0.0.1:-80", "http://127.0.0.1:+80",
        " http://127.0.0.1:80", "http://10.0.0.1:80", "https://apis.roblox.com"}) {
    EXPECT_EQ(loopback_origin(left), std::nullopt) << left;
    EXPECT_FALSE(point_roblox_at(left)) << left;
  }
  // Checked after the whole list, so none of the refused origins left a trace.
  EXPECT_EQ(endpoints().roblox_open_cloud, "https://apis.roblox.com");

  EXPECT_TRUE(point_roblox_at("http://127.0.0.1:4100"));
  const Endpoints now = endpoints();
  EXPECT_EQ(now.roblox_open_cloud, "http://127.0.0.1:4100");
  EXPECT_EQ(now.roblox_creator_dashboard, "http://127.0.0.1:4100");
  EXPECT_EQ(now.anthropic, "https://api.anthropic.com") << "only the Roblox origins move";
  set_endpoints(previous);
}

}  // namespace
}  // namespace zelvador::http
