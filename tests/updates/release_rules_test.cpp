// The pure rules of updates: version order, trusted download addresses and
// reading the release manifest.

#include <gtest/gtest.h>

#include "updates/semver.h"
#include "updates/trusted_address.h"
#include "updates/update_settings.h"
#include "updates/updater.h"

namespace tidewell::updates {
namespace {

TEST(Versions, ReadOnlyStrictSemanticVersions) {
  // Each accepted text must come back unchanged from text(), so build metadata such as "build.007"
  // keeps its leading zeros.
  for (const char* good : {"0.1.10", "1.2.3-rc.1", "1.2.3-rc.1+build.007", "1.2.3+x", "10.20.30-alpha-1.0"}) {
    auto v = parse_semver(good);
    ASSERT_TRUE(v) << good;
    EXPECT_EQ(v->text(), good);
  }
  // Rejected: empty input, too few or too many core parts, and leading zeros in core or numeric
  // pre-release numbers. Also rejected are an empty pre-release, build or identifier, an
  // underscore, surrounding spaces, a "v" prefix, a negative part and a core number too large to
  // read.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
        "1.2.3-a_b", " 1.2.3", "1.2.3 ", "v1.2.3", "1.2.-3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
  // A release name with leading "v" letters reads as the bare version, so "vv0.1.11" must give the
  // text "0.1.11".
  ASSERT_TRUE(parse_release_version("vv0.1.11"));
  EXPECT_EQ(parse_release_version("vv0.1.11")->text(), "0.1.11");
}

// The list pins each rule: fewer pre-release identifiers sort lower, numeric identifiers compare
// as numbers ("beta.2" below "beta.11") and below alphanumeric ones, and a pre-release sorts below
// its release. Build metadata sorts above the plain release, with numbers before letters ("+10"
// below "+a").
TEST(Versions, OrderByNumbersThenPreReleaseThenBuild) {
  // Each is lower than the next.
  const char* ascending[] = {"0.1.9",         "0.1.10-alpha",   "0.1.10-alpha.1", "0.1.10-alpha.beta",
                             "0.1.10-beta.2", "0.1.10-beta.11", "0.1.10-rc.1",    "0.1.10",
                             "0.1.10+1",      "0.1.10+2",       "0.1.10+10",      "0.1.10+a",
                             "0.1.10+a.1",    "0.1.11",         "0.2.0",          "1.0.0"};
  // Sixteen entries give fifteen adjacent pairs, each checked in both directions so that an
  // ordering that is not antisymmetric also fails.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = *parse_semver(ascending[i]);
    const auto b = *parse_semver(ascending[i + 1]);
    EXPECT_EQ(compare(a, b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(b, a), std::strong_ordering::greater) << ascending[i + 1] << " > " << ascending[i];
  }
  // "+007" and "+7" name the same number, yet the test requires them to order as unequal, with
  // "+007" higher.
  EXPECT_EQ(compare(*parse_semver("1.0.0+007"), *parse_semver("1.0.0+7")), std::strong_ordering::greater);
  // Only identical texts, pre-release and build included, compare equal.
  EXPECT_EQ(compare(*parse_semver("1.0.0-a+b"), *parse_semver("1.0.0-a+b")), std::strong_ordering::equal);
}

TEST(TrustedAddresses, OnlyPlainNamesUnderTheUpdateFolderOfTheReceiversOwnHost) {
  // The receiver's own settings hold a host without a port, so only the https default port can
  // pass.
  const UpdateOrigin origin = receiver_update_settings().origin;
  ASSERT_EQ(origin.host, "service.tidewell-cloud.example");
  ASSERT_FALSE(origin.port);
  const std::string host = "service.tidewell-cloud.example";
  struct Case {
    std::string address;
    bool trusted;
  };
  // Trusted means https, the origin host in any letter case, the default port written or left out,
  // and no user part, query (even an empty "?") or fragment. The path must be one or more
  // non-empty segments under "/receiver-updates/", ending in a name, with no space, "+" or percent
  // escape.
  const Case cases[] = {
      {"https://" + host + "/receiver-updates/tidewell-receiver_0.1.11-x86_64", true},
      {"https://" + host + "/receiver-updates/0.1.11/tidewell-receiver.bin", true},
      {"https://" + host + ":443/receiver-updates/tidewell-receiver", true},  // the default port is no port
      {"https://SERVICE.Tidewell-Cloud.example/receiver-updates/a", true},
      {"http://" + host + "/receiver-updates/tidewell-receiver", false},
      {"https://other.example/receiver-updates/tidewell-receiver", false},
      {"https://" + host + ".evil.example/receiver-updates/tidewell-receiver", false},
      {"https://" + host + ":8443/receiver-updates/tidewell-receiver", false},
      {"https://user@" + host + "/receiver-updates/tidewell-receiver", false},
      {"https://user:pw@" + host + "/receiver-updates/tidewell-receiver", false},
      {"https://" + host + "/receiver-updates/tidewell-receiver?x=1", false},
      {"https://" + host + "/receiver-updates/tidewell-receiver?", false},
      {"https://" + host + "/receiver-updates/tidewell-receiver#top", false},
      {"https://" + host + "/receiver-updates/", false},
      {"https://" + host + "/receiver-updates", false},
      {"https://" + host + "/receiver-updates//tidewell-receiver", false},
      {"https://" + host + "/receiver-updates/folder/", false},
      {"https://" + host + "/receiver-updates/tidewell receiver", false},
      {"https://" + host + "/receiver-updates/a%2Fb", false},
      {"https://" + host + "/receiver-updates/a+b", false},
      {"https://" + host + "/other-updates/tidewell-receiver", false},
      {"https://" + host + "/receiver-updates/../receiver-updates/x", true},  // the parser resolves ".."
      {"https://" + host + "/receiver-updates/%2e%2e/x", false},
      {"https://" + host + "/receiver-updates/..%2fx", false},
  };
  // Each address must parse, so that is_trusted_update_url and not the URL parser decides every
  // case.
  for (const Case& c : cases) {
    auto url = model::parse_url(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(is_trusted_update_url(*url, origin), c.trusted) << c.address;
  }
  // The test service's origin carries its port, and only that port passes.
  const UpdateOrigin loopback{"127.0.0.1", 4443};
  // With a port in the origin, the address must carry exactly that port; leaving it out means 443
  // and fails.
  EXPECT_TRUE(
      is_trusted_update_url(*model::parse_url("https://127.0.0.1:4443/receiver-updates/p"), loopback));
  EXPECT_FALSE(is_trusted_update_url(*model::parse_url("https://127.0.0.1/receiver-updates/p"), loopback));
  EXPECT_FALSE(
      is_trusted_update_url(*model::parse_url("https://127.0.0.1:4444/receiver-updates/p"), loopback));
}

TEST(ReleaseManifest, OffersOnlyANewerReleaseForThisComputer) {
  // One valid package entry, reused under platform keys and inside the repeated-key cases.
  const std::string entry = R"({"url":"https://h.example/receiver-updates/p","signature":"c2ln"})";
  struct Case {
    const char* name;
    std::string manifest;
    std::optional<std::string> offered;  // nothing: no update
    bool unreadable = false;
  };
  // The version comes from "version" or from "name" with its "v" prefix. The package comes from
  // the top level or from this computer's platform entry. An older release without our entry is
  // simply no update. A build of the current version ranks above it and is offered, while a
  // pre-release of it is not.
  const Case cases[] = {
      {"newer", R"({"version":"0.1.11","platforms":{"linux-x86_64":)" + entry + "}}", "0.1.11"},
      {"name for version", R"({"name":"v0.2.0","platforms":{"linux-x86_64":)" + entry + "}}", "0.2.0"},
      {"top-level package",
       R"({"version":"0.1.11","url":"https://h.example/receiver-updates/p","signature":"s"})", "0.1.11"},
      {"other keys ignored",
       R"({"version":"0.1.11","x":[1,{"y":null}],"notes":null,"url":"https://h.example/a","signature":"s"})",
       "0.1.11"},
      {"same version with v", R"({"version":"v0.1.10","platforms":{"linux-x86_64":)" + entry + "}}",
       std::nullopt},
      {"older", R"({"version":"0.1.9","platforms":{"linux-x86_64":)" + entry + "}}", std::nullopt},
      {"older without our entry", R"({"version":"0.1.9","platforms":{"windows-x86_64":)" + entry + "}}",
       std::nullopt},
      {"pre-release of the current",
       R"({"version":"0.1.10-rc.1","url":"https://h.example/a","signature":"s"})", std::nullopt},
      {"build of the current", R"({"version":"0.1.10+7","url":"https://h.example/a","signature":"s"})",
       "0.1.10+7"},
      {"repeated key",
       R"({"version":"0.1.11","version":"0.1.12","url":"https://h.example/a","signature":"s"})", std::nullopt,
       true},
      {"repeated key inside",
       R"({"version":"0.1.11","platforms":{"linux-x86_64":)" + entry + R"(,"linux-x86_64":)" + entry + "}}",
       std::nullopt, true},
      {"name beside version",
       R"({"name":"0.1.11","version":"0.1.11","url":"https://h.example/a","signature":"s"})", std::nullopt,
       true},
      {"only another system",
       R"({"version":"0.1.11","url":"https://h.example/a","signature":"s","platforms":{"windows-x86_64":)" +
           entry + "}}",
       std::nullopt, true},
      {"no version", R"({"url":"https://h.example/a","signature":"s"})", std::nullopt, true},
      {"version not semantic", R"({"version":"0.1","url":"https://h.example/a","signature":"s"})",
       std::nullopt, true},
      {"version a number", R"({"version":11,"url":"https://h.example/a","signature":"s"})", std::nullopt,
       true},
      {"bad date",
       R"({"version":"0.1.11","pub_date":"yesterday","url":"https://h.example/a","signature":"s"})",
       std::nullopt, true},
      {"no package", R"({"version":"0.1.11"})", std::nullopt, true},
      {"no signature", R"({"version":"0.1.11","url":"https://h.example/a"})", std::nullopt, true},
      {"relative address", R"({"version":"0.1.11","url":"/receiver-updates/a","signature":"s"})",
       std::nullopt, true},
      {"broken entry elsewhere",
       R"({"version":"0.1.11","platforms":{"linux-x86_64":)" + entry +
           R"(,"darwin-aarch64":{"url":"https://h.example/a"}}})",
       std::nullopt, true},
      {"not an object", R"(["0.1.11"])", std::nullopt, true},
  };
  // Every manifest is read against the current version "0.1.10".
  for (const Case& c : cases) {
    auto release = read_release(c.manifest, "0.1.10");
    if (c.unreadable) {
      ASSERT_FALSE(release) << c.name;
      // Every unreadable manifest must map to the same kCannotCheck sentence, whatever made it
      // unreadable.
      EXPECT_EQ(updater_error_sentence(release.error()), kCannotCheck) << c.name;
      continue;
    }
    ASSERT_TRUE(release) << c.name;
    // The result wraps an optional: success with nothing means no update, and success with a
    // release means an offer.
    ASSERT_EQ(release->has_value(), c.offered.has_value()) << c.name;
    if (c.offered) {
      EXPECT_EQ((*release)->version, *c.offered) << c.name;
    }
  }
}

}  // namespace
}  // namespace tidewell::updates
