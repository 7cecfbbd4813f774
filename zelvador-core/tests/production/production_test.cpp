/*
 * Pins the exact values and wording that version parsing, platform labels, web link checks, deep
 * links and the work summary return. Most tests are tables of input and expected result, walked by
 * one loop that prints the input of a failing row. Refusals are compared as full sentences or as
 * enum values, so a reworded message or a changed release number has to be changed here as well.
 * The tests share no state and can run in any order.
 */
#include "production/production.hpp"

#include <gtest/gtest.h>

namespace zelvador::production {
namespace {

// Each row's second text serves both outcomes: it is compared with fmt() when parsing succeeds and
// with the error message when it does not. Blanks and leading v letters are dropped, a suffix
// after - or + is cut off and leading zeros vanish, so 007.1.2 becomes 7.1.2. Messages quote the
// input before any trimming, with a tab written as \t.
TEST(SemVer, ParsesAndRefusesWithQuotedInput) {
  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number holds, and is
  // reported as having no major number instead of wrapping to 0.
  const std::pair<std::string, std::string> cases[] = {
      {"0.5.8", "0.5.8"},
      {"  vV0.5.8 ", "0.5.8"},
      {"1.2.3-beta.1", "1.2.3"},
      {"1.2.3+build.7", "1.2.3"},
      {"007.1.2", "7.1.2"},
      {"1.2", "version \"1.2\" has no patch number"},
      {"", "version \"\" has no major number"},
      {"1..3", "version \"1..3\" has no minor number"},
      {"1.2.3.4", "version \"1.2.3.4\" has more than three numbers"},
      {"1.2.3.", "version \"1.2.3.\" has more than three numbers"},
      {"4294967296.0.0", "version \"4294967296.0.0\" has no major number"},
      {"1.+2.3", "version \"1.+2.3\" has no minor number"},
      {" 1.x.3 ", "version \" 1.x.3 \" has no minor number"},
      {"1.2\t", "version \"1.2\\t\" has no patch number"},
  };
  for (const auto& [in, want] : cases) {
    auto v = SemVer::parse(in);
    if (v) EXPECT_EQ(v->fmt(), want) << in;
    else EXPECT_EQ(v.error().message(), want) << in;
  }
}

TEST(SemVer, OrdersNumerically) {
  // Compared as text, 1.10.0 would sort before 1.9.9 because 1 comes before 9. This pair therefore
  // fails if the numbers are ever compared as strings.
  EXPECT_LT(*SemVer::parse("1.9.9"), *SemVer::parse("1.10.0"));
}

// These expectations hold for a development build on 64-bit Linux, so a new release number or a
// different build platform needs new values here.
TEST(AppVersion, CurrentIsThisReleaseOnTheRealPlatform) {
  const AppVersion v = AppVersion::current();
  EXPECT_EQ(v.semantic_version.fmt(), "0.5.8");
  EXPECT_EQ(v.channel, ReleaseChannel::dev);
  EXPECT_FALSE(v.build_number);
  EXPECT_EQ(v.platform, "linux");
  EXPECT_EQ(platform_label(v), "Development \u00b7 Linux x64");
  // Starts from the real build and changes just the label's inputs. i686 has no short form and
  // appears as written, while the x86_64 of the real build is shown as x64.
  AppVersion odd = v;
  odd.platform = "Windows";
  odd.architecture = "i686";
  odd.channel = ReleaseChannel::beta;
  EXPECT_EQ(platform_label(odd), "Beta \u00b7 Windows i686");
}

// Accepted addresses come back normalised: blanks trimmed, host in lower case, a slash added to a
// bare host and the default port 443 dropped, while port 8443 stays.
TEST(ValidateExternalUrl, AcceptsOnlyOurSecurePages) {
  using R = ExternalUrlRefusal;
  // The host must equal an accepted name or end with a dot and that name: a.b.blender.org passes,
  // evilquorvane.com does not. A user name is refused even on an accepted host, and the scheme
  // must be in lower case. The literal with \xA0 is split in two because the b after it would
  // otherwise be read as another hex digit.
  const std::pair<std::string, std::variant<std::string, R>> cases[] = {
      {"  https://quorvane.com  ", std::string("https://quorvane.com/")},
      {"https://Docs.Quorvane.COM/guide?x=1", std::string("https://docs.quorvane.com/guide?x=1")},
      {"https://a.b.blender.org:443/x", std::string("https://a.b.blender.org/x")},
      {"https://quorvane.com:8443/", std::string("https://quorvane.com:8443/")},
      {"http://quorvane.com", R::NotSecure},
      {"HTTPS://quorvane.com", R::NotSecure},
      {"ftp://quorvane.com", R::NotSecure},
      {"https://", R::NotWebAddress},
      {"https:///quorvane.com", R::NotWebAddress},
      {"https://quorvane.com/a b", R::NotWebAddress},
      {"https://quorvane.com/a\\b", R::NotWebAddress},
      {"https://quorvane.com/a\xC2\xA0" "b", R::NotWebAddress},
      {"https://user@quorvane.com/", R::NotOfficial},
      {"https://u:p@quorvane.com/", R::NotOfficial},
      {"https://evilquorvane.com/", R::NotOfficial},
      {"https://example.com/", R::NotOfficial},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(validate_external_url(in), want) << in;
  EXPECT_EQ(refusal_text(R::NotSecure), "Quorvane only opens secure web links.");
}

TEST(ParseDeepLink, IsStrict) {
  using E = DeepLinkError;
  using K = DeepLinkAction::Kind;
  // A row with an action expects success and its error is not looked at; a row without one expects
  // exactly that error.
  struct Case {
    std::string in;
    std::optional<std::pair<K, std::string>> action;
    E error = E::NotOurLink;
  };
  // The longest token that passes; the row with one more character, 513, must give
  // InvalidParameter.
  const std::string token512(512, 'a');
  // The first id decides: ok followed by bad! opens ok, while bad! followed by ok is refused.
  // Values are not percent-decoded, so %2D fails although the hyphen it stands for is allowed in
  // an id. Scheme, action and parameter names are matched with their case.
  const Case cases[] = {
      {"quorvane://open-project?id=3f2a-77", std::pair{K::open_project, "3f2a-77"}},
      {"quorvane://open-project///?id=3f2a-77", std::pair{K::open_project, "3f2a-77"}},
      {" \nquorvane://open-project/?id=x&other=1\n", std::pair{K::open_project, "x"}},
      {"quorvane://open-project?other=1&id=x", std::pair{K::open_project, "x"}},
      {"quorvane://open-project?id=ok&id=bad!", std::pair{K::open_project, "ok"}},
      {"quorvane://open-asset?id=a_1", std::pair{K::open_asset, "a_1"}},
      {"quorvane://complete-login?token=" + token512, std::pair{K::complete_login, token512}},
      {"quorvane://complete-login?token=" + token512 + "a", std::nullopt, E::InvalidParameter},
      {"quorvane://open-project?id=", std::nullopt, E::InvalidParameter},
      {"quorvane://open-project?id=" + std::string(65, 'x'), std::nullopt, E::InvalidParameter},
      {"quorvane://open-project?id=%2D", std::nullopt, E::InvalidParameter},
      {"quorvane://open-project?id=a.b", std::nullopt, E::InvalidParameter},
      {"quorvane://open-project?id=a#b", std::nullopt, E::InvalidParameter},
      {"quorvane://open-project?id=bad!&id=ok", std::nullopt, E::InvalidParameter},
      {"quorvane://open-project", std::nullopt, E::MissingParameter},
      {"quorvane://open-project?ID=x", std::nullopt, E::MissingParameter},
      {"quorvane://open-project?name=abc", std::nullopt, E::MissingParameter},
      {"quorvane://", std::nullopt, E::UnknownAction},
      {"quorvane://?id=x", std::nullopt, E::UnknownAction},
      {"quorvane://Open-Project?id=x", std::nullopt, E::UnknownAction},
      {"quorvane://open-project-now?id=x", std::nullopt, E::UnknownAction},
      {"quorvane://settings", std::nullopt, E::UnknownAction},
      {"QUORVANE://open-project?id=x", std::nullopt, E::NotOurLink},
      {"quorvane:/open-project?id=x", std::nullopt, E::NotOurLink},
  };
  for (const auto& c : cases) {
    auto r = parse_deep_link_url(c.in);
    if (c.action) {
      // Asserted before std::get, which throws when the variant holds the other alternative.
      ASSERT_TRUE(std::holds_alternative<DeepLinkAction>(r)) << c.in;
      EXPECT_EQ(std::get<DeepLinkAction>(r).kind, c.action->first) << c.in;
      EXPECT_EQ(std::get<DeepLinkAction>(r).value, c.action->second) << c.in;
    } else {
      ASSERT_TRUE(std::holds_alternative<DeepLinkError>(r)) << c.in;
      EXPECT_EQ(std::get<DeepLinkError>(r), c.error) << c.in;
    }
  }
}

// The counts are set in a different order from the expected lines, which shows that work_summary
// fixes the order itself. Zero counts give no line, and a count of 1 takes the singular.
TEST(WorkSummary, PhrasesInFixedOrder) {
  EXPECT_TRUE(work_summary({}).empty());
  ActiveWorkInput w;
  w.running_agents = 2;
  w.unsent_drafts = 1;
  w.active_playtests = 3;
  EXPECT_EQ(work_summary(w),
            (std::vector<std::string>{"2 agents working", "3 playtests in progress", "1 unsent prompt"}));
  // Clears the earlier counts, so just the two kinds of work set next may appear.
  w = {};
  w.blender_jobs = 10;
  w.pending_changesets = 1;
  EXPECT_EQ(work_summary(w), (std::vector<std::string>{"10 3D jobs running", "1 change waiting for review"}));
  const CloseGuard idle = close_guard({});
  EXPECT_FALSE(idle.confirm);
  EXPECT_EQ(idle.headline, "");
  EXPECT_EQ(close_guard(w).headline, "Quorvane is still working. Close anyway?");
}

}  // namespace
}  // namespace zelvador::production
