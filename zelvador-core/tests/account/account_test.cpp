// The account area against a fake account service over TLS, with the
// session in memory and in the real Secret Service (the test run starts one
// on a private bus).
#include "account/account.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "codec/codec.hpp"
#include "http/http.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::account {
namespace {

using S = SignInResult::State;

// Folds both outcomes into one string so a table can check either: text that parses is written
// back as JSON, which shows the defaults filled in, and text that does not gives the parser's
// message.
template <class T>
std::string read_outcome(const std::string& json) {
  auto r = codec::read_json<T>(json);
  return r ? codec::write_json(*r) : r.error().message;
}

TEST(AccountRecords, ReadLikeTheServiceWritesThem) {
  // A displayName of the wrong type, such as 7 or an object, reads as empty, while a null
  // accountUrl is an error. Discord may also come as an array, read by position: two elements
  // leave the last two fields null, one is too few. Columns point at the last character read: in
  // the null accountUrl row, null fills columns 31 to 34, so the error says 34; a missing field is
  // reported at the closing brace of its object.
  const std::pair<std::string, std::string> accounts[] = {
      {R"({"email":"a@b.c"})",
       R"({"email":"a@b.c","displayName":"","emailVerified":false,"discord":null,"accountUrl":""})"},
      {R"({"email":"a@b.c","displayName":7,"discord":null})",
       R"({"email":"a@b.c","displayName":"","emailVerified":false,"discord":null,"accountUrl":""})"},
      {R"({"email":"a@b.c","displayName":{"x":[1]},"accountUrl":"u"})",
       R"({"email":"a@b.c","displayName":"","emailVerified":false,"discord":null,"accountUrl":"u"})"},
      {R"({"email":"a@b.c","displayName":"Ann","discord":["1","ann"]})",
       R"({"email":"a@b.c","displayName":"Ann","emailVerified":false,"discord":{"id":"1","username":"ann",)"
       R"("globalName":null,"avatarUrl":null},"accountUrl":""})"},
      {R"({"email":"a@b.c","accountUrl":null})", "invalid type: null, expected a string at line 1 column 34"},
      {R"({"email":"a@b.c","discord":{"id":"1"}})", "missing field `username` at line 1 column 37"},
      {R"({"email":"a@b.c","discord":["1"]})",
       "invalid length 1, expected struct DiscordLink with 4 elements at line 1 column 32"},
      {R"({"displayName":"x"})", "missing field `email` at line 1 column 19"},
  };
  for (const auto& [in, want] : accounts) EXPECT_EQ(read_outcome<AppAccount>(in), want) << in;

  // Each field of the session record has a default, so an empty object reads, and so does an empty
  // array taken by position.
  EXPECT_EQ(read_outcome<SessionMeta>("{}"), R"({"appVersion":"","lastAccount":null,"lastVerifiedAt":null})");
  EXPECT_EQ(read_outcome<SessionMeta>("[]"), R"({"appVersion":"","lastAccount":null,"lastVerifiedAt":null})");
  // The three fields given are enough: the complete address falls back to empty, the lifetime to
  // 600 and the interval to 5.
  EXPECT_EQ(read_outcome<DeviceStart>(R"({"deviceCode":"d","userCode":"u","verificationUri":"v"})"),
            R"({"deviceCode":"d","userCode":"u","verificationUri":"v","verificationUriComplete":"",)"
            R"("expiresIn":600,"interval":5})");
  // A whole number written as 5.0 is still a floating point value and is refused, not rounded. It
  // fills columns 67 to 69, hence column 69.
  EXPECT_EQ(read_outcome<DeviceStart>(R"({"deviceCode":"d","userCode":"u","verificationUri":"v","interval":5.0})"),
            "invalid type: floating point `5.0`, expected u64 at line 1 column 69");
  EXPECT_EQ(read_outcome<DeviceToken>(R"({"accessToken":"t"})"), "missing field `account` at line 1 column 19");
  // An unknown key such as message is skipped, and a null retryAfter counts as absent.
  EXPECT_EQ(read_outcome<ErrorBody>(R"({"error":"x","retryAfter":null,"message":"m"})"),
            R"({"error":"x","retryAfter":null})");
}

TEST(AccountResults, TaggedByStateWithTheirKeysOnly) {
  EXPECT_EQ(SignInResult{S::complete}.ipc_body().dump(), R"({"state":"complete"})");
  // Without a wait from the service the result says 60; a wait that is given, 120 below, passes
  // through unchanged.
  EXPECT_EQ(sign_in_error_outcome("too_many_attempts", std::nullopt).ipc_body().dump(),
            R"({"state":"too_many_attempts","retryAfter":60})");
  EXPECT_EQ(sign_in_error_outcome("too_many_attempts", 120).ipc_body().dump(),
            R"({"state":"too_many_attempts","retryAfter":120})");
  EXPECT_EQ(sign_in_error_outcome("Invalid_credentials", std::nullopt).ipc_body().dump(),
            R"j({"state":"failed","detail":"the account site refused the sign-in (Invalid_credentials)"})j");
  // The 5 passed in is dropped, since this state has no retryAfter key.
  EXPECT_EQ(sign_in_error_outcome("account_disabled", 5).ipc_body().dump(), R"({"state":"account_disabled"})");
  DevicePollResult pending{DevicePollResult::State::pending, 5, false, ""};
  EXPECT_EQ(pending.ipc_body().dump(), R"({"state":"pending","interval":5,"retrying":false})");
  // A failed result writes its detail even when empty, while the expired one below writes nothing
  // but its state.
  EXPECT_EQ(DevicePollResult{DevicePollResult::State::failed}.ipc_body().dump(), R"({"state":"failed","detail":""})");
  EXPECT_EQ(DevicePollResult{DevicePollResult::State::expired}.ipc_body().dump(), R"({"state":"expired"})");
}

TEST(AccountBaseUrl, OnlyAnHttpsSiteAddress) {
  // Accepted addresses come back normalised: outer spaces and the trailing slash go, the host is
  // lower-cased, and port 443 is dropped as the https default while 8443 stays. A bare ? or # is
  // refused like a path, although nothing follows it. Literals are split after some hex escapes
  // because a following c or b would be read as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {" https://Quorvane.com/ ", "https://quorvane.com"},
      {"https://quorvane.com:443", "https://quorvane.com"},
      {"https://quorvane.com:8443", "https://quorvane.com:8443"},
      {"http://quorvane.com", "the account address http://quorvane.com must use https in this build"},
      {"ftp://quorvane.com", "the account address ftp://quorvane.com must use https in this build"},
      {"https://me@quorvane.com", "the account address must not contain credentials"},
      {"https://me:pw@quorvane.com", "the account address must not contain credentials"},
      {"https://quorvane.com/api", "the account address https://quorvane.com/api must be a site address, without a path"},
      {"https://quorvane.com/?", "the account address https://quorvane.com/? must be a site address, without a path"},
      {"https://quorvane.com#", "the account address https://quorvane.com# must be a site address, without a path"},
      {"quorvane.com", "the account address quorvane.com is not a web address"},
      // Other characters in the host: its IDNA form, as a browser sends it.
      {"https://B\xc3\xbc" "cher.example", "https://xn--bcher-kva.example"},
      {"https://xn--bcher-kva.example:8443", "https://xn--bcher-kva.example:8443"},
      {"https://a\xe2\x80\x8d" "b.example", "the account address https://a\xe2\x80\x8d" "b.example is not a web address"},
  };
  // The result holds one of two alternatives, and whichever it holds is compared as text, so a
  // row's want is either the normalised address or the words of the refusal.
  for (const auto& [in, want] : cases) {
    auto r = validate_account_base_url(in);
    EXPECT_EQ(r.index() == 0 ? std::get<0>(r) : std::get<1>(r), want) << in;
  }
}

TEST(AccountSiteUrl, OpensOnlyTheAccountSite) {
  using R = production::ExternalUrlRefusal;
  const std::string base = "https://quorvane.com";
  // The wanted value is either the address to open, in its normalised form, or the reason for
  // refusing it.
  struct Case {
    std::string in;
    std::variant<std::string, R> want;
  };
  // The refusals fall into three groups. Text with inner whitespace, including a tab or a no-break
  // space, or no text at all, is not a web address. Schemes such as mailto and file are not
  // secure. A web address whose scheme, user part, host or port differs from the base is not
  // official, which is why plain http lands there. The host must match whole:
  // quorvane.com.evil.example begins with the right name and is still refused. Path, query and
  // fragment survive in an accepted address.
  const Case cases[] = {
      {" https://QUORVANE.com ", std::string("https://quorvane.com/")},
      {"https://quorvane.com:443/a/b?c=d#e", std::string("https://quorvane.com/a/b?c=d#e")},
      {"https://quorvane.com:444/", R::NotOfficial},
      {"http://quorvane.com/", R::NotOfficial},
      {"https://me@quorvane.com/", R::NotOfficial},
      {"https://quorvane.com.evil.example/", R::NotOfficial},
      {"https://other.example/", R::NotOfficial},
      {"mailto:help@quorvane.com", R::NotSecure},
      {"file:///etc/passwd", R::NotSecure},
      {"https://quorvane.com/a b", R::NotWebAddress},
      {"https://quorvane.com/\tx", R::NotWebAddress},
      {"https://quorvane.com/a\xc2\xa0" "b", R::NotWebAddress},
      {"", R::NotWebAddress},
      // A look-alike host (a Cyrillic "о") is another site.
      {"https://qu\xd0\xberv" "ane.com/", R::NotOfficial},
  };
  for (const auto& c : cases) EXPECT_EQ(is_account_site_url(base, c.in), c.want) << c.in;
  // A site whose name has other characters opens in its ASCII form.
  EXPECT_EQ(is_account_site_url("https://xn--bcher-kva.example", "https://B\xc3\xbc" "cher.example/a?b"),
            (std::variant<std::string, R>(std::string("https://xn--bcher-kva.example/a?b"))));
}

// Fills the avatar, global name and account page, so the shortening test can see which of them go
// and which stay.
AppAccount sample_account() {
  AppAccount a;
  a.email = "ann@example.com";
  a.display_name = "Ann";
  a.discord = DiscordLink{"42", "ann", "Annie", "https://cdn.example/avatar.png"};
  a.account_url = "https://quorvane.com/account";
  return a;
}

TEST(AccountSessionText, ShortensAvatarAndPageThenTheAccount) {
  SessionMeta meta{"0.5.8", sample_account(), "2026-01-01T00:00:00.000Z"};
  const std::string plain = codec::write_json(meta);
  // A text within the limit is the plain JSON, byte for byte.
  EXPECT_EQ(fitted_session_text(meta), plain);

  // Exactly at the limit the text stays; one unit more starts the shortening.
  meta.last_account->display_name += std::string(kSessionTextLimit - plain.size(), 'x');
  // Each x is one byte and one counted unit, so padding by the limit minus the plain size lands
  // exactly on the limit. The subtraction is unsigned and relies on the plain text being shorter
  // than the limit.
  EXPECT_EQ(fitted_session_text(meta).size(), kSessionTextLimit);
  EXPECT_NE(fitted_session_text(meta).find("avatar.png"), std::string::npos);
  meta.last_account->display_name += "x";
  // The text is read back to see what one unit too many costs: the avatar address and the account
  // page go, which frees far more than one unit, so the account itself and its global name stay.
  auto shortened = codec::read_json<SessionMeta>(fitted_session_text(meta));
  ASSERT_TRUE(shortened);
  EXPECT_FALSE(shortened->last_account->discord->avatar_url);
  EXPECT_EQ(shortened->last_account->account_url, "");
  EXPECT_EQ(shortened->last_account->discord->global_name, "Annie");

  // A character beyond the Basic Multilingual Plane counts two.
  meta.last_account->display_name = std::string(kSessionTextLimit, 'x') + "\xf0\x9f\x98\x80";
  // Here the display name alone fills the limit, so dropping the avatar and the page cannot help.
  // The whole account is given up, while the version and the time of the last check are kept.
  EXPECT_EQ(fitted_session_text(meta), R"({"appVersion":"0.5.8","lastAccount":null,)"
                                       R"("lastVerifiedAt":"2026-01-01T00:00:00.000Z"})");
}

// Refuses only the writes of one entry, as a keyring that filled up might.
class RefusingEntry final : public platform::SecretStore {
 public:
  // The inner store is shared, not copied, so a test can read through its own pointer what an
  // Accounts object wrote or left behind through this wrapper.
  RefusingEntry(std::shared_ptr<platform::SecretStore> inner, std::string refused)
      : inner_(std::move(inner)), refused_(std::move(refused)) {}
  // The refusal comes before the inner store is touched, so an older value of that entry survives.
  // Reads and removals pass through, which lets the code under test still undo what it wrote.
  Result<void> set(std::string_view name, std::string_view value) override {
    if (name == refused_) return fail(CoreError::secret("the keyring refused the write"));
    return inner_->set(name, value);
  }
  Result<std::optional<std::string>> get(std::string_view name) override { return inner_->get(name); }
  Result<void> remove(std::string_view name) override { return inner_->remove(name); }

 private:
  std::shared_ptr<platform::SecretStore> inner_;
  std::string refused_;
};

// The token is pasted in without escaping, so it must hold no quote or backslash.
std::string token_reply(const std::string& token) {
  return R"({"accessToken":")" + token + R"(","tokenType":"bearer","account":{"email":"ann@example.com",)"
         R"("displayName":"Ann","emailVerified":true,"accountUrl":"https://quorvane.com/account"}})";
}

// Runs each test against the in-memory store (false) and the real Secret Service (true). The
// temporary folder is declared before the server, whose files lie in it, so it is destroyed after
// the server. The endpoints are saved at construction, before SetUp replaces them.
struct AccountService : ::testing::TestWithParam<bool> {
  test::TempDir dir;
  test::FakeHttpServer server{dir.path() / "tls"};
  http::Endpoints previous = http::endpoints();
  std::shared_ptr<platform::SecretStore> secrets;
  std::unique_ptr<Accounts> accounts;

  void SetUp() override {
    http::Endpoints table = previous;
    // The client is pointed at the fake server and told to accept its certificate authority. The
    // table is shared by the whole process, so TearDown has to put the saved one back.
    table.account_site = server.origin();
    table.account_ca_file = server.ca_file();
    http::set_endpoints(table);
    if (!GetParam()) {
      secrets = std::make_shared<platform::MemorySecretStore>();
    } else {
      // The process id in the name keeps runs that share a keyring from seeing each other's
      // entries.
      secrets = platform::make_system_secret_store("app.quorvane.tests.account-" + std::to_string(::getpid()));
      // Reading an entry that does not exist succeeds with no value, so an error here means the
      // service itself cannot be used. That skips the test, unless the environment marks the
      // service as required, in which case it fails.
      if (auto probe = secrets->get("probe"); !probe) {
        const char* required = std::getenv("QUORVANE_SECRET_SERVICE");
        if (required && std::string_view(required) == "required") FAIL() << probe.error().message();
        GTEST_SKIP() << "no Secret Service here: " << probe.error().message();
      }
    }
    accounts = std::make_unique<Accounts>(secrets);
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped or failed, and then no Accounts object was made.
    // Clearing the session matters for the real store, whose entries outlive the test object.
    if (accounts) accounts->clear_session();
    http::set_endpoints(previous);
  }
  // Lists the tokens in the order the service was asked to revoke them. A logout without an
  // authorization header still counts, as an empty string.
  std::vector<std::string> logout_bearers() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path == "/api/app/logout") out.push_back(r.header("authorization").value_or(""));
    return out;
  }
};

TEST_P(AccountService, PasswordSignInKeepsTheSessionAndRevokesTheOldToken) {
  server.route("POST", "/api/app/login", test::FakeResponse::json(200, token_reply("tok-1")));
  server.route("POST", "/api/app/logout", test::FakeResponse::json(204, ""));
  EXPECT_FALSE(accounts->current_account());

  // The email is trimmed before it is sent, but the password keeps its spaces, since they may be
  // part of it; the request body below shows both.
  EXPECT_EQ(accounts->sign_in("  ann@example.com ", "  pw ").ipc_body().dump(), R"({"state":"complete"})");
  const auto login = server.requests().at(0);
  EXPECT_EQ(login.header("x-quorvane-version"), "0.5.8");
  EXPECT_EQ(login.header("user-agent"), "Quorvane/0.5.8");
  EXPECT_EQ(login.body, R"({"email":"ann@example.com","password":"  pw ","deviceName":")" + device_name() +
                            R"(","platform":"linux","appVersion":"0.5.8"})");
  auto session = accounts->load_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, "tok-1");
  auto current = accounts->current_account();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->account.email, "ann@example.com");
  // 24 characters is the length of a UTC time with milliseconds, such as 2026-01-01T00:00:00.000Z.
  EXPECT_EQ(current->last_verified_at->size(), 24u);
  EXPECT_TRUE(logout_bearers().empty());

  server.route("POST", "/api/app/login", test::FakeResponse::json(200, token_reply("tok-2")));
  EXPECT_EQ(accounts->sign_in("ann@example.com", "pw").state, S::complete);
  // The second sign-in revokes the token it replaced, authorised by that old token itself and not
  // by the new one.
  EXPECT_EQ(logout_bearers(), std::vector<std::string>{"Bearer tok-1"});
  EXPECT_EQ(accounts->load_session()->token, "tok-2");

  accounts->sign_out();
  EXPECT_EQ(logout_bearers(), (std::vector<std::string>{"Bearer tok-1", "Bearer tok-2"}));
  EXPECT_FALSE(accounts->current_account());
  // The outer star unwraps a read that must succeed; the entry being absent is the value inside
  // it.
  EXPECT_EQ(*secrets->get(kSessionEntry), std::nullopt);
  // Signed out already: nothing to tell the service.
  accounts->sign_out();
  EXPECT_EQ(logout_bearers().size(), 2u);
}

TEST_P(AccountService, EveryAnswerOfTheServiceHasItsResult) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // Status and body decide together. A 401 with readable JSON but no code is a refusal with an
  // empty code, while a 401 with HTML reports the status. Both 503 and 201 count as unreachable,
  // so a good token under 201 is not taken. A token of spaces is as good as none. For "not json"
  // the parser takes the n as the start of null and stops at the o, hence column 2.
  const Case cases[] = {
      {429, R"({"error":"too_many_attempts"})", R"({"state":"too_many_attempts","retryAfter":60})"},
      {429, R"({"error":"too_many_attempts","retryAfter":120})", R"({"state":"too_many_attempts","retryAfter":120})"},
      {401, R"({"error":"invalid_credentials"})", R"({"state":"invalid_credentials"})"},
      {403, R"({"error":"email_not_verified"})", R"({"state":"email_not_verified"})"},
      {401, "{}", R"j({"state":"failed","detail":"the account site refused the sign-in ()"})j"},
      {401, "<html>", R"({"state":"failed","detail":"the account site answered 401"})"},
      {503, "{}", R"({"state":"unreachable","detail":"the account site answered 503"})"},
      {201, token_reply("t"), R"({"state":"unreachable","detail":"the account site answered 201"})"},
      {200, token_reply("   "), R"({"state":"failed","detail":"the account site sent an empty token"})"},
      {200, "not json",
       R"({"state":"failed","detail":"unexpected answer: expected ident at line 1 column 2"})"},
  };
  for (const auto& c : cases) {
    server.route("POST", "/api/app/login", test::FakeResponse::json(c.status, c.body));
    EXPECT_EQ(accounts->sign_in("ann@example.com", "pw").ipc_body().dump(), c.want) << c.status << " " << c.body;
    // No session may be left by any of these answers, the blank token included.
    EXPECT_FALSE(accounts->load_session()) << c.body;
  }
  // A blank email or an empty password is answered locally: the request count stays the same.
  const auto sent = server.requests().size();
  EXPECT_EQ(accounts->sign_in("   ", "pw").state, S::invalid_credentials);
  EXPECT_EQ(accounts->sign_in("ann@example.com", "").state, S::invalid_credentials);
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_P(AccountService, RefusedCredentialWritesAnswerFailedAndLeaveNoHalfSession) {
  server.route("POST", "/api/app/login", test::FakeResponse::json(200, token_reply("old")));
  ASSERT_EQ(accounts->sign_in("ann@example.com", "pw").state, S::complete);

  server.route("POST", "/api/app/login", test::FakeResponse::json(200, token_reply("new")));
  // The wrapper sits over the fixture's own store, so this second Accounts object starts with the
  // old session in place and fails on the token write alone.
  Accounts token_refused(std::make_shared<RefusingEntry>(secrets, std::string(kTokenEntry)));
  EXPECT_EQ(token_refused.sign_in("ann@example.com", "pw").ipc_body().dump(),
            R"({"state":"failed","detail":"secure credential store error: the keyring refused the write"})");
  // The new session entry went with the refused token; the old token stayed.
  EXPECT_EQ(*secrets->get(kSessionEntry), std::nullopt);
  EXPECT_EQ(*secrets->get(kTokenEntry), "old");

  // The store still holds the old token from the step before. When the session entry is refused,
  // the new token must not end up replacing it.
  Accounts session_refused(std::make_shared<RefusingEntry>(secrets, std::string(kSessionEntry)));
  EXPECT_EQ(session_refused.sign_in("ann@example.com", "pw").state, S::failed);
  EXPECT_EQ(*secrets->get(kTokenEntry), "old");
}

// The lifetime is passed as text and pasted in unquoted, so a test can send the largest 64-bit
// value. The complete address is two spaces, which makes the client fall back to the plain page.
std::string start_reply(const std::string& code, std::uint64_t interval, const std::string& page,
                        const std::string& expires = "600") {
  return R"({"deviceCode":")" + code + R"(","userCode":"ABCD-1234","verificationUri":")" + page +
         R"(","verificationUriComplete":"  ","expiresIn":)" + expires + R"(,"interval":)" + std::to_string(interval) +
         "}";
}

TEST_P(AccountService, DeviceCodeSignInPollsSlowsDownAndCompletes) {
  using St = DevicePollResult::State;
  const std::string page = server.origin() + "/device";
  server.route("POST", "/api/app/device/start", test::FakeResponse::json(200, start_reply("dev-1", 0, page)));
  auto begun = accounts->begin_sign_in("discord");
  ASSERT_TRUE(begun) << begun.error().message();
  // The interval of 0 is raised to 1, so polling cannot become a busy loop, and the blank complete
  // address is replaced by the page. The device code is left out of this output.
  EXPECT_EQ(codec::write_json(begun->start), R"({"userCode":"ABCD-1234","verificationUri":")" + page +
                                                 R"(","verificationUriComplete":")" + page +
                                                 R"(","expiresIn":600,"interval":1})");
  // The redirect is percent-encoded as one query value; decoded it reads
  // /app/connect?code=ABCD-1234, which carries the user code through the Discord sign-in.
  EXPECT_EQ(begun->page, server.origin() + "/api/auth/discord?mode=login&redirectTo=%2Fapp%2Fconnect%3Fcode%3DABCD-1234");
  EXPECT_EQ(server.requests().at(0).body,
            R"({"deviceName":")" + device_name() + R"(","platform":"linux","appVersion":"0.5.8"})");
  // Any other way in opens the verification page.
  EXPECT_EQ(accounts->begin_sign_in("Discord")->page, page);

  // Traced from interval 1: a pending answer, its code trimmed, keeps 1; a 429 adds 5 and gives 6;
  // slow_down adds 5 more and gives 11; a 503 keeps 11 and sets retrying; the token completes the
  // sign-in.
  std::vector<test::FakeResponse> answers = {
      test::FakeResponse::json(400, R"({"error":" authorization_pending "})"),
      test::FakeResponse::json(429, "{}"),
      test::FakeResponse::json(400, R"({"error":"slow_down"})"),
      test::FakeResponse::json(503, "{}"),
      test::FakeResponse::json(200, token_reply("dev-token")),
  };
  std::size_t next = 0;
  std::vector<std::string> codes;
  // The handler hands out one answer per poll and records the code sent. It holds references to
  // the locals above, so they must outlive the polls.
  server.route("POST", "/api/app/device/token", [&](const test::RecordedRequest& r) {
    codes.push_back(r.json().value("deviceCode", ""));
    return answers.at(next++);
  });
  const std::string want[] = {
      R"({"state":"pending","interval":1,"retrying":false})",
      R"({"state":"pending","interval":6,"retrying":false})",
      R"({"state":"pending","interval":11,"retrying":false})",
      R"({"state":"pending","interval":11,"retrying":true})",
      R"({"state":"complete"})",
  };
  for (const auto& w : want) {
    auto polled = accounts->poll_sign_in();
    ASSERT_TRUE(polled);
    EXPECT_EQ(polled->ipc_body().dump(), w);
  }
  EXPECT_EQ(codes, std::vector<std::string>(5, "dev-1"));
  EXPECT_EQ(accounts->load_session()->token, "dev-token");
  // Completing used up the pending sign-in, so another poll is expired without asking the service;
  // the answer count below confirms that no sixth request came.
  EXPECT_EQ(accounts->poll_sign_in()->state, St::expired);
  EXPECT_EQ(next, answers.size());
}

TEST_P(AccountService, DeviceCodeEdges) {
  using St = DevicePollResult::State;
  // The slowest interval is a minute, however often the service says to slow down.
  server.route("POST", "/api/app/device/start",
               test::FakeResponse::json(200, start_reply("dev-2", 300, "https://elsewhere.example/device")));
  auto begun = accounts->begin_sign_in(std::nullopt);
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->start.interval, 60u);
  EXPECT_FALSE(begun->page);  // a page off the account site is never opened
  server.route("POST", "/api/app/device/token", test::FakeResponse::json(429, ""));
  // A 429 would raise 60 to 65, and the cap holds it at 60.
  EXPECT_EQ(accounts->poll_sign_in()->interval, 60u);

  // A token that arrives after a cancel is dropped.
  server.route("POST", "/api/app/device/token", [&](const test::RecordedRequest&) {
    // The cancel happens while the poll is waiting for this very reply. Were a lock needed by the
    // cancel held across the request, the two would wait for each other.
    accounts->clear_pending_sign_in();
    return test::FakeResponse::json(200, token_reply("late"));
  });
  EXPECT_EQ(accounts->poll_sign_in()->state, St::expired);
  EXPECT_FALSE(accounts->load_session());

  // A huge lifetime does not overflow the clock; 404 ends the sign-in.
  server.route("POST", "/api/app/device/start",
               test::FakeResponse::json(200, start_reply("dev-3", 5, server.origin(), "18446744073709551615")));
  ASSERT_TRUE(accounts->begin_sign_in(std::nullopt));
  server.route("POST", "/api/app/device/token", test::FakeResponse::json(404, ""));
  // Unlike a 503, which keeps the sign-in pending, a 404 is final, so the next poll finds nothing
  // and reports expired.
  EXPECT_EQ(accounts->poll_sign_in()->ipc_body().dump(), R"({"state":"failed","detail":"the account site answered 404"})");
  EXPECT_EQ(accounts->poll_sign_in()->state, St::expired);

  // A password sign-in ends a pending device sign-in.
  ASSERT_TRUE(accounts->begin_sign_in(std::nullopt));
  server.route("POST", "/api/app/login", test::FakeResponse::json(200, token_reply("pw")));
  ASSERT_EQ(accounts->sign_in("ann@example.com", "pw").state, S::complete);
  // Counted after the password sign-in, so the unchanged total shows that the poll below never
  // reached the service.
  const auto sent = server.requests().size();
  EXPECT_EQ(accounts->poll_sign_in()->state, St::expired);
  EXPECT_EQ(server.requests().size(), sent);

  // Both rows get the same body with a blank device code. Under 503 the status is reported, and
  // under 200 the blank code counts as no code.
  const std::pair<int, std::string> failures[] = {
      {503, "The Quorvane account site answered 503."},
      {200, "The Quorvane account site did not send a sign-in code."},
  };
  for (const auto& [status, message] : failures) {
    server.route("POST", "/api/app/device/start",
                 test::FakeResponse::json(status, R"({"deviceCode":" ","userCode":"u","verificationUri":"v"})"));
    auto refused = accounts->begin_sign_in(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), message);
  }
}

TEST(DeviceDeadline, SaturatesAtTheClocksEnd) {
  const auto now = std::chrono::steady_clock::now();
  // An ordinary lifetime is simply added. UINT64_MAX does not fit a signed count of seconds, and
  // 2^62 seconds does, but overflows once turned into nanoseconds; neither may wrap round to a
  // deadline in the past.
  EXPECT_EQ(saturating_deadline(now, 5), now + std::chrono::seconds(5));
  EXPECT_EQ(saturating_deadline(now, UINT64_MAX), std::chrono::steady_clock::time_point::max());
  EXPECT_GT(saturating_deadline(now, 1ull << 62), now);
}

INSTANTIATE_TEST_SUITE_P(Stores, AccountService, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SecretService" : "Memory"; });

TEST(AccountTransport, NoAnswerIsWordedWithoutTheAddress) {
  test::TempDir dir;
  test::FakeHttpServer server{dir.path()};
  // This test does not use the fixture, so it saves the shared endpoints itself and restores them
  // at its end.
  const http::Endpoints previous = http::endpoints();
  http::Endpoints table = previous;
  table.account_site = server.origin();
  table.account_ca_file = server.ca_file();
  http::set_endpoints(table);
  Accounts accounts(std::make_shared<platform::MemorySecretStore>());

  // The lambda is called on the spot, so the route gets a finished response that hangs before its
  // status line, and the client has to run into its timeout.
  server.route("POST", "/api/app/login", [] {
    test::FakeResponse r;
    r.hang_before_status = true;
    return r;
  }());
  auto hung = accounts.sign_in("ann@example.com", "pw");
  EXPECT_EQ(hung.state, S::unreachable);
  EXPECT_TRUE(hung.detail.starts_with("timed out: ")) << hung.detail;
  EXPECT_EQ(hung.detail.find("127.0.0.1"), std::string::npos) << hung.detail;

  // Nothing listens on the port of a server that is gone.
  table.account_site = "https://127.0.0.1:1";
  http::set_endpoints(table);
  auto refused = accounts.sign_in("ann@example.com", "pw");
  EXPECT_EQ(refused.state, S::unreachable);
  EXPECT_TRUE(refused.detail.starts_with("connection failed: ")) << refused.detail;

  http::Failure failure;
  failure.message = "Failed to connect to https://127.0.0.1:9/api/app/login twice: https://127.0.0.1:9/api/app/login";
  // The address occurs twice in the message and both occurrences are replaced. A failure with
  // nothing but its message set gets the general "request failed" prefix.
  EXPECT_EQ(account_transport_error(failure, "https://127.0.0.1:9/api/app/login"),
            "request failed: Failed to connect to <account site> twice: <account site>");
  http::set_endpoints(previous);
}

}  // namespace
}  // namespace zelvador::account
