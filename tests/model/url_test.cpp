#include "model/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace tidewell::model {
namespace {

using nlohmann::json;

// The URL Standard's conformance data (web-platform-tests, url/resources/urltestdata.json).
const std::filesystem::path kConformanceData = std::filesystem::path(TIDEWELL_TEST_DATA_DIR) / "urltestdata.json";

// The data holds lone UTF-16 surrogates as \u escapes. A browser hands the
// parser U+FFFD for each of them; the JSON reader refuses them outright, so
// they are replaced before reading.
std::string replace_lone_surrogates(const std::string& text) {
  auto escape_at = [&](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stol(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    long unit = escape_at(i);
    if (unit < 0) {  // some other escape: keep it whole
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    long next = escape_at(i + 6);
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      out += text.substr(i, 12);
      i += 11;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += text.substr(i, 6);
      i += 5;
    }
  }
  return out;
}

// The scheme the parser would see: after the surrounding C0 controls and
// spaces go and tabs and line breaks are dropped, lower-cased.
std::string scheme_of(const std::string& input) {
  std::size_t first = input.find_first_not_of(std::string("\0", 1) + "\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r"
                                                  "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ");
  std::string scheme;
  for (std::size_t i = first; i < input.size(); ++i) {
    char c = input[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool later = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(later && !scheme.empty())) return "";
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return "";
}

TEST(UrlConformance, AbsoluteHttpAndHttpsEntriesMatchTheStandardsData) {
  std::ifstream file(kConformanceData, std::ios::binary);
  ASSERT_TRUE(file) << kConformanceData;
  std::stringstream text;
  text << file.rdbuf();
  json entries = json::parse(replace_lone_surrogates(text.str()));

  bool checked_any = false;
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;  // comments between the entries
    if (entry.contains("base") && !entry["base"].is_null() && entry["base"] != "about:blank") continue;
    std::string input = entry["input"];
    std::string scheme = scheme_of(input);
    if (scheme != "http" && scheme != "https") continue;
    checked_any = true;

    bool expect_failure = entry.value("failure", false);
    auto url = parse_url(input);
    std::string got = url.ok() ? url->href() : "failure";
    std::string want = expect_failure ? "failure" : entry["href"].get<std::string>();
    EXPECT_EQ(got, want) << "input " << json(input).dump();
  }
  EXPECT_TRUE(checked_any) << "no absolute http or https entry found in " << kConformanceData;
}

// The parts the href is made of, which callers read one by one.
TEST(Url, PartsOfAParsedUrl) {
  auto url = parse_url("HTTPS://us%65r:p@ss@[0:0::1]:8443/a/./b/../c?q=1#top");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "top");

  auto bare = parse_url("https://h:443");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->path, std::vector<std::string>{""});
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);

  auto lone = parse_url("https://h/?#");
  ASSERT_TRUE(lone.ok());
  EXPECT_EQ(lone->query, "");
  EXPECT_EQ(lone->fragment, "");
}

// The path percent-encode set holds "^" since 2025; the query and the
// fragment keep it as it is.
TEST(Url, ACaretIsEncodedInThePathOnly) {
  auto url = parse_url("https://h/a^b?c^d#e^f");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->href(), "https://h/a%5Eb?c^d#e^f");
}

TEST(Url, MalformedUtf8IsRefused) {
  EXPECT_FALSE(parse_url("https://h/\xff").ok());
  EXPECT_FALSE(parse_url("https://h/\xc3").ok());
}

}  // namespace
}  // namespace tidewell::model
