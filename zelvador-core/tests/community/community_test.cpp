// The community against a fake community service over TLS on this machine:
// the session in an in-memory credential store, the bank on a fresh store.
#include "community/community.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "account/account.hpp"
#include "assetbank/bank_fixture.hpp"
#include "http/http.hpp"
#include "support/fake_http_server.hpp"
#include "util.hpp"

namespace zelvador::test {
namespace {

using Json = nlohmann::json;

// Points the process-wide endpoint table at a local TLS server for the length of one test and then
// puts the old table back. The members build on one another in declaration order: accounts needs
// secrets, and community needs accounts, the bank's store and the folder. A test sets routes on
// server, calls community, and reads what arrived from server.requests().
struct CommunityTest : BankTest {
  FakeHttpServer server{dir.path() / "tls"};
  // Taken while the members are being built, before the constructor body replaces the table; read
  // any later, it would hold the fake server's address and the destructor would restore the wrong
  // one.
  http::Endpoints previous = http::endpoints();
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  account::Accounts accounts{secrets};
  community::Community community{accounts, *store, dir.path()};

  CommunityTest() {
    // Starting from a copy leaves the other endpoints as they were. The CA file has to go with the
    // origin, as the client could not otherwise verify the local server's certificate.
    http::Endpoints table = previous;
    table.account_site = server.origin();
    table.account_ca_file = server.ca_file();
    http::set_endpoints(table);
  }
  ~CommunityTest() override { http::set_endpoints(previous); }
  // The token is the one the header checks expect back as "Bearer tok-9". A failed ASSERT here
  // leaves this helper only, and the calling test carries on.
  void sign_in() { ASSERT_TRUE(accounts.save_session("tok-9", account::SessionMeta{"0.5.8", std::nullopt, std::nullopt})); }
  template <class T>
  static std::string error_of(const Result<T>& r) {
    // Success turns into a text of its own, so a call that should have failed shows up as a plain
    // mismatch.
    return r ? std::string("(succeeded)") : r.error().message();
  }
  // A version folder with these files written; their paths.
  std::vector<std::string> files(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& named) {
    // The folder keeps versions apart: two of them can hold a model.glb with different bytes.
    // Paths come back in the order the files were named.
    std::vector<std::string> out;
    for (const auto& [name, bytes] : named) out.push_back(dir.write("bank/" + folder + "/" + name, bytes).string());
    return out;
  }
};

// An id becomes one segment of a request path, so slashes and dots are refused along with
// underscores, spaces and non-ASCII letters. The length runs from 1 to 64: 64 letters pass and 65
// do not.
TEST_F(CommunityTest, CommunityIdsAreShortAsciiLettersDigitsAndHyphens) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},          {"Ab-9-z", true},       {std::string(64, 'q'), true}, {"", false},
      {std::string(65, 'q'), false}, {"a_b", false}, {"a/b", false},            {"..", false},
      {"a b", false},       {"caf\xc3\xa9", false},
  };
  for (const auto& [id, ok] : cases) {
    auto r = community::check_community_id(id);
    EXPECT_EQ(r.has_value(), ok) << id;
    if (!ok) {
      EXPECT_EQ(r.error().message(), "unknown community asset");
    }
  }
}

TEST_F(CommunityTest, AnswersBecomeValuesOrTheirSentences) {
  struct Case {
    long status;
    std::string body;
    std::string want;  // the value as JSON, or the error's message
  };
  // A 204 gives null whatever its body, and so does a 200 whose body is empty or not JSON. The 201
  // case keeps "b" ahead of "a", so key order survives. For failures, a known code in "error"
  // picks a sentence. A number, an array, an empty body or a code in another case, such as
  // "Invalid_token", falls back to the status number. The body's own "message" is not shown.
  const Case cases[] = {
      {204, R"({"a":1})", "null"},
      {200, "", "null"},
      {200, "<html>", "null"},
      {201, R"({"b":2,"a":1})", R"({"b":2,"a":1})"},
      {404, R"({"error":"not_found"})", "This asset is no longer in the community."},
      {404, "", "The Quorvane community answered 404."},
      {400, R"({"error":42})", "The Quorvane community answered 400."},
      {409, R"(["too_many"])", "The Quorvane community answered 409."},
      {401, R"({"error":"invalid_token"})", "Your Quorvane session has ended: sign in again."},
      {401, R"({"error":"Invalid_token"})", "The Quorvane community answered 401."},
      {429, R"({"error":"too_many"})", "Too many models shared today: try again tomorrow."},
      {413, R"({"error":"too_large"})", "This model is too large to share."},
      {507, R"({"error":"storage_full"})", "The Quorvane community is full for now: try again later."},
      {503, R"({"error":"creator_offline","message":"shown nowhere"})",
       "Its creator's Quorvane is closed: this model can be downloaded when they open it again."},
  };
  for (const auto& c : cases) {
    http::Response answer;
    answer.status = c.status;
    answer.body = c.body;
    auto r = community::community_error_text(answer, "https://x.example/p");
    EXPECT_EQ(r ? r->dump() : r.error().message(), c.want) << c.status << " " << c.body;
    if (!r) {
      // Refusals share one kind whatever the status, so callers can tell them apart by message but
      // not by kind.
      EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
    }
  }
  // A transport failure has no status to judge. Its message gains "timed out: " from the flag, and
  // the address passed as the second argument is replaced by "<account site>" in the text the user
  // sees.
  http::Failure late;
  late.timed_out = true;
  late.message = "Operation timed out for https://x.example/p after 15000 ms";
  EXPECT_EQ(error_of(community::community_error_text(std::unexpected(late), "https://x.example/p")),
            "Could not reach the Quorvane community: timed out: Operation timed out for <account site> after 15000 ms");
}

// The session is checked ahead of the arguments: "bad/id", an empty id and the kind "Model" would
// each be refused with another message when signed in, but here they all give the sign-in
// sentence.
TEST_F(CommunityTest, SignedOutNothingIsSentWhateverTheArguments) {
  // The asset exists and has a ready version, so the share below can't be put down to an asset
  // without files.
  put(asset("a1"));
  put_version("a1", 1, assetbank::AssetStatus::Ready, files("a1", {{"model.glb", "m"}}));
  const std::string sign_in = "Sign in to Quorvane to use the community.";
  EXPECT_EQ(error_of(community.community_list("likes", "x", 0)), sign_in);
  EXPECT_EQ(error_of(community.community_like("bad/id", true)), sign_in);
  EXPECT_EQ(error_of(community.community_report("a", "stolen", "")), sign_in);
  EXPECT_EQ(error_of(community.community_delete("")), sign_in);
  EXPECT_EQ(error_of(community.community_download("a", "Model")), sign_in);
  EXPECT_EQ(error_of(community.community_share(stored("a1"))), sign_in);
  EXPECT_EQ(error_of(community.relay_cycle(runtime::CancellationToken())), sign_in);
  EXPECT_FALSE(community.signed_in());
  // An empty log shows that the refusals were made locally, before a connection carried anything.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CommunityTest, TheCatalogueRequestsCarryTheVersionAndTheBearer) {
  sign_in();
  server.route("GET", "/api/app/community/assets", FakeResponse::json(200, R"({"items":[],"hasMore":false})"));
  struct Case {
    std::string sort, query;
    std::uint32_t page;
    std::string target;
  };
  // Just the exact word "likes" sorts by likes, and "Likes", "new" or nothing means recent.
  // Queries are trimmed, cut to 80 characters and percent-encoded. Page 0 is sent as 1, while the
  // largest 32-bit page goes out unchanged, without wrapping.
  const Case cases[] = {
      {"Likes", "  dragon  ", 0, "/api/app/community/assets?sort=recent&q=dragon&page=1"},
      {"likes", "", 4294967295u, "/api/app/community/assets?sort=likes&q=&page=4294967295"},
      {"", std::string(100, 'd'), 2, "/api/app/community/assets?sort=recent&q=" + std::string(80, 'd') + "&page=2"},
      {"new", "red & blue", 1, "/api/app/community/assets?sort=recent&q=red%20%26%20blue&page=1"},
  };
  for (const auto& c : cases) {
    auto r = community.community_list(c.sort, c.query, c.page);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->dump(), R"({"items":[],"hasMore":false})");
    const auto got = server.requests().back();
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.header("x-quorvane-version"), "0.5.8");
    EXPECT_EQ(got.header("authorization"), "Bearer tok-9");
    EXPECT_EQ(got.header("user-agent"), "Quorvane/0.5.8");
  }

  server.route("POST", "/api/app/community/assets/m-1/like", FakeResponse::json(200, R"({"liked":true,"likeCount":3})"));
  EXPECT_EQ(community.community_like("m-1", true)->dump(), R"({"liked":true,"likeCount":3})");
  EXPECT_EQ(server.requests().back().json(), Json({{"liked", true}}));
  // Setting a route again replaces its earlier answer. A 204 is still a success, and the caller
  // receives null in place of the counts.
  server.route("POST", "/api/app/community/assets/m-1/like", FakeResponse::json(204, ""));
  EXPECT_EQ(community.community_like("m-1", false)->dump(), "null");

  server.route("POST", "/api/app/community/assets/m-1/report", FakeResponse::json(200, R"({"ok":true})"));
  // Reasons are matched exactly: "stolen" and "broken" pass, while "Stolen", "spam" and an empty
  // reason are sent as "other" and the report still goes out.
  const std::pair<std::string, std::string> reasons[] = {
      {"stolen", "stolen"}, {"Stolen", "other"}, {"", "other"}, {"broken", "broken"}, {"spam", "other"}};
  for (const auto& [given, sent] : reasons) {
    ASSERT_TRUE(community.community_report("m-1", given, std::string(600, 'x')));
    EXPECT_EQ(server.requests().back().json(), Json({{"reason", sent}, {"details", std::string(500, 'x')}})) << given;
  }
  // Counted in characters: 600 two-byte letters keep 500 of them.
  std::string accented;
  for (int i = 0; i < 600; ++i) accented += "\xc3\xa9";
  ASSERT_TRUE(community.community_report("m-1", "other", "  " + accented + " "));
  // 500 letters of two bytes make 1000 bytes. Cutting by bytes would leave 500, and counting the
  // two leading spaces before trimming them would leave 998.
  EXPECT_EQ(server.requests().back().json()["details"].get<std::string>().size(), 1000u);

  server.route("DELETE", "/api/app/community/assets/m-1", FakeResponse::json(404, R"({"error":"not_found"})"));
  EXPECT_EQ(error_of(community.community_delete("m-1")), "This asset is no longer in the community.");
  EXPECT_EQ(server.requests().back().method, "DELETE");

  // The count is taken before the malformed ids are tried and must not move, which shows that ids
  // are checked before a request is built.
  const std::size_t sent = server.requests().size();
  EXPECT_EQ(error_of(community.community_like("../x", true)), "unknown community asset");
  EXPECT_EQ(error_of(community.community_delete("a_b")), "unknown community asset");
  EXPECT_EQ(server.requests().size(), sent);
}

// The code in the body plays no part for downloads: a 404 carrying "too_many" and an empty 500
// both read as an asset that is gone, and 503 alone says that the creator is offline.
TEST_F(CommunityTest, DownloadsAreJudgedByTheirStatusAlone) {
  sign_in();
  server.route("GET", "/api/app/community/assets/m-1/model", FakeResponse::json(503, R"({"error":"x"})"));
  server.route("GET", "/api/app/community/assets/m-1/roblox", FakeResponse::json(404, R"({"error":"too_many"})"));
  server.route("GET", "/api/app/community/assets/m-2/model", FakeResponse::json(500, ""));
  server.route("GET", "/api/app/community/assets/m-1/preview", FakeResponse::text(200, "PNG\x01", "image/png"));
  EXPECT_EQ(error_of(community.community_download("m-1", "model")),
            "Its creator's Quorvane is closed: this model can be downloaded when they open it again.");
  EXPECT_EQ(error_of(community.community_download("m-1", "roblox")), "This asset is no longer in the community.");
  EXPECT_EQ(error_of(community.community_download("m-2", "model")), "This asset is no longer in the community.");
  EXPECT_EQ(*community.community_download("m-1", "preview")->read_all(), "PNG\x01");
  const std::size_t sent = server.requests().size();
  // Kinds are case-sensitive, so "Model" is refused without a request, as is the id with an
  // underscore.
  EXPECT_EQ(error_of(community.community_download("m-1", "Model")), "unknown community file");
  EXPECT_EQ(error_of(community.community_download("m_1", "model")), "unknown community asset");
  EXPECT_EQ(server.requests().size(), sent);
}

// The download files in the data folder while it arrives, each kind under
// its limit; none is left there once it is taken or refused.
TEST_F(CommunityTest, DownloadsStreamToAFileUnderTheirLimit) {
  sign_in();
  // Sizes of the partial downloads now in the data folder, known by their ".community-" prefix.
  // The main thread calls this while the fetch thread creates and removes those files.
  const auto downloads = [&] {
    std::vector<std::uintmax_t> sizes;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      // Taken or removed between the listing and the look: not counted.
      std::error_code ec;
      // The overload with an error code is needed because the throwing one would end the test when
      // a file vanishes between the two steps.
      const auto size = e.file_size(ec);
      if (!ec && e.path().filename().string().starts_with(".community-")) sizes.push_back(size);
    }
    return sizes;
  };
  // Three chunks of 1 MiB with 300 ms between them keep the download going long enough for a look
  // every 5 ms to catch a partly filled file.
  FakeResponse slow = FakeResponse::text(200, "", "model/gltf-binary");
  slow.chunks = {std::string(1 << 20, 'a'), std::string(1 << 20, 'b'), std::string(1 << 20, 'c')};
  slow.chunk_delay = std::chrono::milliseconds(300);
  server.route("GET", "/api/app/community/assets/m-1/model", slow);
  // The fetch thread fills this and the test reads it after the join, so it needs no lock. The
  // flag is atomic because both threads use it while the download runs.
  std::optional<Result<community::DownloadedFile>> got;
  std::atomic<bool> fetched = false;
  std::thread fetch([&] {
    got.emplace(community.community_download("m-1", "model"));
    // Set whether the download worked or failed, so an early error ends the wait below at once and
    // not after 60 seconds.
    fetched = true;
  });
  // Looked at until the download ends, however late its first chunk comes.
  std::uintmax_t seen = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen == 0 && !fetched && std::chrono::steady_clock::now() < until) {
    for (const auto size : downloads()) seen = std::max(seen, size);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joined ahead of the assertions: an ASSERT that returned with the thread still joinable would
  // terminate the whole test program.
  fetch.join();
  EXPECT_GT(seen, 0u) << "the first chunks were on the disk before the last came";
  ASSERT_TRUE(*got) << got->error().message();
  EXPECT_EQ((*got)->size(), 3u << 20);
  // The file has left the folder although its result is still held, and the reads below still get
  // its full content.
  EXPECT_TRUE(downloads().empty());
  std::string pieces;
  std::size_t count = 0;
  // 3 << 19 is 1572864 bytes, half of the 3 MiB, so two pieces are expected. The border falls in
  // the middle of the second chunk, which shows that pieces follow the size asked for and not the
  // way the data arrived, with no empty piece at the end.
  ASSERT_TRUE((*got)->read_pieces(3 << 19, [&](std::string_view p) {
    pieces += p;
    ++count;
  }));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(pieces, slow.chunks[0] + slow.chunks[1] + slow.chunks[2]);

  // One byte more than the 32 MiB allowed for a preview, 33554433 against 33554432, must be
  // refused, and the partial file must go too.
  server.route("GET", "/api/app/community/assets/m-1/preview",
               FakeResponse::text(200, std::string((32u << 20) + 1, 'p'), "image/png"));
  EXPECT_EQ(error_of(community.community_download("m-1", "preview")),
            "The Quorvane community sent a file Quorvane cannot take: the answer is larger than 33554432 bytes");
  EXPECT_TRUE(downloads().empty());
}

TEST_F(CommunityTest, OnlyTheStrangersPartsReachStudioWithTheGivenNameAndCreator) {
  sign_in();
  // Besides its parts, the document carries keys that could steer the insert or claim another name
  // and creator. None of them may reach the payload.
  const Json doc = {{"parts", {{{"name", "Wing"}}}},
                    {"variants", {{{"name", "Red"}}}},
                    {"parent", "ServerScriptService"},
                    {"name", "Theirs"},
                    {"creator", "Someone"},
                    {"script", "print(1)"}};
  server.route("GET", "/api/app/community/assets/d-1/roblox", FakeResponse::json(200, doc.dump()));
  // The name is cut from 70 to 60 characters, and the creator is trimmed to "Ann".
  auto payload = community.community_insert_payload("d-1", std::string(70, 'n'), "  Ann  ");
  ASSERT_TRUE(payload) << payload.error().message();
  EXPECT_EQ(*payload, Json({{"parts", {{{"name", "Wing"}}}},
                            {"name", std::string(60, 'n')},
                            {"upload", true},
                            {"creator", "Ann"}}));

  // A creator that is blank after trimming is left out, while an empty name stays as an empty
  // string. The next case cuts a creator of 50 characters to 40.
  auto unnamed = community.community_insert_payload("d-1", "", "   ");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(*unnamed, Json({{"parts", {{{"name", "Wing"}}}}, {"name", ""}, {"upload", true}}));
  EXPECT_EQ(community.community_insert_payload("d-1", "x", std::string(50, 'c'))->at("creator"), std::string(40, 'c'));

  // A null document still gives a payload, just without "parts". Truncated JSON reports the
  // parser's position, and an array is refused with a sentence of its own.
  server.route("GET", "/api/app/community/assets/d-2/roblox", FakeResponse::json(200, "null"));
  EXPECT_EQ(*community.community_insert_payload("d-2", "Box", ""), Json({{"name", "Box"}, {"upload", true}}));
  server.route("GET", "/api/app/community/assets/d-3/roblox", FakeResponse::json(200, "{\"parts\": ["));
  EXPECT_NE(error_of(community.community_insert_payload("d-3", "Box", "")).find("line 1 column"), std::string::npos);
  server.route("GET", "/api/app/community/assets/d-4/roblox", FakeResponse::json(200, "[1,2]"));
  EXPECT_EQ(error_of(community.community_insert_payload("d-4", "Box", "")),
            "This community model has no parts that Studio can use.");
}

TEST_F(CommunityTest, AShareDeclaresTheNewestModelFilesAndUploadsThePreview) {
  sign_in();
  auto rocket = asset("rocket-1", "Rocket");
  rocket.description = "A small rocket";
  rocket.tags = {"space", "toy"};
  // Of these, triangles and sizeStuds are shared and style is not; surfaces isn't set and goes out
  // as null.
  rocket.metadata = {{"triangles", 120}, {"sizeStuds", {4, 8, 4}}, {"style", "toon"}};
  put(rocket);
  put_version("rocket-1", 1, assetbank::AssetStatus::Ready,
              files("v1", {{"model.glb", "old"}, {"roblox.json", "{}"}, {"preview.png", "p1"}}));
  // The model is found although its name merely ends in "model.glb", and it wins over the exact
  // name in version 1 because version 2 is newer.
  put_version("rocket-1", 2, assetbank::AssetStatus::Ready,
              files("v2", {{"oldmodel.glb", "GLB2"}, {"roblox.json", R"({"parts":[]})"}, {"preview.png", "PNG2"}}));
  server.route("POST", "/api/app/community/assets", FakeResponse::json(201, R"({"id":"c-77"})"));

  auto id = community.community_share(stored("rocket-1"));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "c-77");
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.header("authorization"), "Bearer tok-9");
  EXPECT_NE(sent.header("content-type").value_or("").find("multipart/form-data"), std::string::npos);
  const auto parts = sent.multipart();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "meta");
  // The model and the Roblox file are declared by hash and size alone, 4 bytes for "GLB2" and 12
  // for {"parts":[]}. The preview is the one file whose bytes travel with the share.
  const std::string meta = R"({"clientId":"rocket-1","description":"A small rocket","files":{"model":{"sha256":")" +
                           util::sha256_hex("GLB2") + R"(","size":4},"roblox":{"sha256":")" +
                           util::sha256_hex(R"({"parts":[]})") +
                           R"(","size":12}},"name":"Rocket","sizeStuds":[4,8,4],"surfaces":null,)"
                           R"("tags":["space","toy"],"triangles":120})";
  EXPECT_EQ(parts[0].data, meta);
  EXPECT_EQ(parts[1].name, "preview");
  EXPECT_EQ(parts[1].filename, "preview.png");
  EXPECT_EQ(parts[1].content_type, "image/png");
  EXPECT_EQ(parts[1].data, "PNG2");

  // An accepted share whose answer has no text id is still a success and gives an empty id.
  const std::pair<std::string, std::string> answers[] = {{R"({"id":5})", ""}, {"", ""}, {R"({"ok":1})", ""}};
  for (const auto& [body, want] : answers) {
    server.route("POST", "/api/app/community/assets", FakeResponse::json(200, body));
    EXPECT_EQ(*community.community_share(stored("rocket-1")), want) << body;
  }
  server.route("POST", "/api/app/community/assets", FakeResponse::json(429, R"({"error":"too_many"})"));
  EXPECT_EQ(error_of(community.community_share(stored("rocket-1"))), "Too many models shared today: try again tomorrow.");

  // Only the newest version counts, even when an older one holds the file.
  put_version("rocket-1", 3, assetbank::AssetStatus::Ready,
              files("v3", {{"model.glb", "GLB3"}, {"roblox.json", "{}"}}));
  const std::size_t before = server.requests().size();
  EXPECT_EQ(error_of(community.community_share(stored("rocket-1"))), "This asset has no preview.png to share.");
  // With no version at all the message speaks of files in general. Once a version holds just
  // roblox.json, both the model and the preview are missing, and the model is the one named.
  put(asset("bare-1"));
  EXPECT_EQ(error_of(community.community_share(stored("bare-1"))), "This asset has no files to share.");
  put_version("bare-1", 1, assetbank::AssetStatus::Ready, files("b1", {{"roblox.json", "{}"}}));
  EXPECT_EQ(error_of(community.community_share(stored("bare-1"))), "This asset has no model.glb to share.");
  // The three refusals above were made without sending anything.
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(CommunityTest, TheRelayServesOnlyAFileThatStillMatchesWhatWasShared) {
  put(asset("ship-1"));
  put_version("ship-1", 1, assetbank::AssetStatus::Ready, files("s1", {{"model.glb", "first"}, {"roblox.json", "{}"}}));
  put_version("ship-1", 2, assetbank::AssetStatus::Ready, files("s2", {{"model.glb", "second!"}, {"preview.png", "p"}}));
  // Builds a request that describes exactly these bytes; the later cases then spoil one field at a
  // time.
  const auto req = [](std::string kind, std::string bytes, std::string client = "ship-1") {
    return community::RelayRequest{"r-1", std::move(client), std::move(kind), util::sha256_hex(bytes), bytes.size()};
  };
  EXPECT_EQ(community.relay_file(req("model", "second!")), "second!");
  // Older versions are searched as well: "first" lives in version 1 and is still served although
  // version 2 has another model.
  EXPECT_EQ(community.relay_file(req("model", "first")), "first");
  EXPECT_EQ(community.relay_file(req("roblox", "{}")), "{}");
  // The hash and size match a file in the bank, but preview is not a kind the relay hands out.
  EXPECT_EQ(community.relay_file(req("preview", "p")), std::nullopt);
  EXPECT_EQ(community.relay_file(req("model", "first", "nobody")), std::nullopt);
  auto upper = req("model", "first");
  // The digest is compared as text in lower case, so the same hash in capitals finds nothing.
  std::ranges::transform(upper.sha256, upper.sha256.begin(), [](char c) { return std::toupper(c); });
  EXPECT_EQ(community.relay_file(upper), std::nullopt);
  auto longer = req("model", "first");
  // The hash is right, but 6 is asked for where the file has 5 bytes; both must agree.
  longer.size += 1;
  EXPECT_EQ(community.relay_file(longer), std::nullopt);
}

TEST_F(CommunityTest, ARelayCycleAnswersEachRequestInTurn) {
  sign_in();
  put(asset("ship-1"));
  put_version("ship-1", 1, assetbank::AssetStatus::Ready, files("s1", {{"model.glb", "GLB!"}, {"preview.png", "p"}}));
  const auto request = [](std::string id, std::string kind, std::string bytes, std::string client = "ship-1") {
    return Json{{"requestId", id}, {"clientId", client}, {"kind", kind}, {"sha256", util::sha256_hex(bytes)},
                {"size", bytes.size()}};
  };
  // One request of each sort: q-1 can be served, q-2 asks for a preview, q-3 names an unknown
  // asset, q_4 has an id that breaks the id rule, and q-5 gives its fields as an array in order,
  // which reads as well as an object.
  const Json poll = {{"requests",
                      {request("q-1", "model", "GLB!"), request("q-2", "preview", "p"),
                       request("q-3", "model", "GLB!", "gone"), request("q_4", "model", "GLB!"),
                       Json::array({"q-5", "ship-1", "model", util::sha256_hex("GLB!"), 4})}}};
  server.route("GET", "/api/app/community/relay", FakeResponse::json(200, poll.dump()));
  for (const char* id : {"q-1", "q-2", "q-3", "q-5"}) {
    server.route("PUT", std::string("/api/app/community/relay/") + id, FakeResponse::json(204, ""));
    // Refusals are answered with a 500 on purpose: the cycle must go on to q-3 and q-5 and still
    // succeed.
    server.route("DELETE", std::string("/api/app/community/relay/") + id, FakeResponse::json(500, "{}"));
  }
  ASSERT_TRUE(community.relay_cycle(runtime::CancellationToken()));
  const auto got = server.requests();
  // One poll and four answers; q_4 gets neither a PUT nor a DELETE. This is an ASSERT because the
  // checks below index up to got[4].
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].target, "/api/app/community/relay?wait=25");
  EXPECT_EQ(got[0].header("authorization"), "Bearer tok-9");
  const std::pair<std::string, std::string> answered[] = {{"PUT", "/api/app/community/relay/q-1"},
                                                          {"DELETE", "/api/app/community/relay/q-2"},
                                                          {"DELETE", "/api/app/community/relay/q-3"},
                                                          {"PUT", "/api/app/community/relay/q-5"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i + 1].method, answered[i].first) << i;
    EXPECT_EQ(got[i + 1].path, answered[i].second) << i;
  }
  EXPECT_EQ(got[1].body, "GLB!");
  EXPECT_EQ(got[1].header("content-type"), "application/octet-stream");
  EXPECT_EQ(got[1].header("x-quorvane-version"), "0.5.8");

  // A poll whose requests do not read is a cycle with nothing to do.
  for (const std::string body : {R"({})", R"({"requests":null})", R"({"requests":[{"requestId":"x"}]})", ""}) {
    server.route("GET", "/api/app/community/relay", FakeResponse::json(200, body));
    const std::size_t before = server.requests().size();
    // Asking for 90 still sends wait=25, the same as the call without that argument.
    EXPECT_TRUE(community.relay_cycle(runtime::CancellationToken(), 90)) << body;
    ASSERT_EQ(server.requests().size(), before + 1) << body;
    EXPECT_EQ(server.requests().back().target, "/api/app/community/relay?wait=25");
  }
  // Unlike a body that does not read, a refused poll is an error, so the caller learns that the
  // session has ended.
  server.route("GET", "/api/app/community/relay", FakeResponse::json(401, R"({"error":"invalid_token"})"));
  EXPECT_EQ(error_of(community.relay_cycle(runtime::CancellationToken())),
            "Your Quorvane session has ended: sign in again.");
}

}  // namespace
}  // namespace zelvador::test
