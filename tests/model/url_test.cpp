#include "model/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

// The input as the parser reads it: without the surrounding C0 controls and
// spaces, and without tabs and line breaks.
std::string as_read(const std::string& input) {
  const std::string around = std::string("\0", 1) + "\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r"
                             "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ";
  std::size_t first = input.find_first_not_of(around);
  if (first == std::string::npos) return "";
  std::string out;
  for (char c : input.substr(first, input.find_last_not_of(around) + 1 - first)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The scheme the parser would see, lower-cased; empty when there is none.
std::string scheme_of(const std::string& input) {
  std::string scheme;
  for (char c : as_read(input)) {
    if (c == ':') return scheme;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool later = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(later && !scheme.empty())) return "";
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return "";
}

// True when two slashes (either way round, as a special scheme reads them)
// follow the scheme: the authority starts there, and a base of the same
// scheme is never read.
bool authority_follows_scheme(const std::string& input) {
  std::string text = as_read(input);
  std::size_t colon = scheme_of(input).size();
  auto slash = [&](std::size_t i) { return i < text.size() && (text[i] == '/' || text[i] == '\\'); };
  return slash(colon + 1) && slash(colon + 2);
}

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The entries the system's ICU (72) answers otherwise than the data, by
// input, with the reason. Each must still be in the data and still differ.
// The data follows UTS #46 as of Unicode 15.1, which keeps an all-ASCII
// "xn--" label whose Punycode does not decode (IgnoreInvalidPunycode); ICU
// 72 implements Unicode 15.0 and refuses the host.
const std::string kInvalidPunycode = "Punycode that does not decode: kept as it is since Unicode 15.1, refused by ICU 72";
const std::string kEmptyPunycode = "\"xn--\" with nothing after it: kept as it is since Unicode 15.1, refused by ICU 72";
const std::map<std::string, std::string> kRefusedByIcu = {
    {"http://a.b.c.xn--pokxncvks", kInvalidPunycode},  {"http://a.b.c.XN--pokxncvks", kInvalidPunycode},
    {"http://a.b.c.Xn--pokxncvks", kInvalidPunycode},  {"http://10.0.0.xn--pokxncvks", kInvalidPunycode},
    {"http://10.0.0.XN--pokxncvks", kInvalidPunycode}, {"http://10.0.0.xN--pokxncvks", kInvalidPunycode},
    {"file://xn--/p", kEmptyPunycode},                 {"https://xn--/", kEmptyPunycode},
};

// Every entry this parser, which takes no base URL, can answer: those
// without a base, and those whose input makes the base unused: it names a
// scheme that is not special or another than the base's, or the base's own
// special scheme followed by the authority's two slashes.
TEST(UrlConformance, EveryEntryWithoutAUsedBaseMatchesTheStandardsData) {
  std::ifstream file(kConformanceData, std::ios::binary);
  ASSERT_TRUE(file) << kConformanceData;
  std::stringstream text;
  text << file.rdbuf();
  json entries = json::parse(replace_lone_surrogates(text.str()));

  std::size_t checked = 0;
  std::set<std::string> refused_seen;
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;  // comments between the entries
    const std::string input = entry["input"];
    const std::string scheme = scheme_of(input);
    if (entry.contains("base") && !entry["base"].is_null()) {
      bool base_read = is_special(scheme) && scheme == scheme_of(entry["base"].get<std::string>()) &&
                       !authority_follows_scheme(input);
      if (scheme.empty() || base_read) {
        continue;
      }
    }
    auto url = parse_url(input);
    const std::string got = url.ok() ? url->href() : "failure";
    const std::string want = entry.value("failure", false) ? "failure" : entry["href"].get<std::string>();
    if (auto refused = kRefusedByIcu.find(input); refused != kRefusedByIcu.end()) {
      EXPECT_NE(got, want) << "input " << json(input).dump() << " (" << refused->second
                           << ") now matches: take it off the list";
      refused_seen.insert(input);
      continue;
    }
    ++checked;
    EXPECT_EQ(got, want) << "input " << json(input).dump();
  }
  EXPECT_EQ(refused_seen.size(), kRefusedByIcu.size()) << "an input on the list is no longer in the data";
  // Of the data's 891 entries, the others need the base URL.
  EXPECT_EQ(checked, 703u) << kConformanceData;
}

// A space right before "?" or "#" in an opaque path is written "%20"; any
// other space stays.
TEST(Url, AnOpaquePathsSpaceBeforeTheQueryOrFragmentIsEncoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
      {"sc:a #f", "sc:a%20#f"},
      {"sc:a b?q #f", "sc:a b?q%20#f"},
      {"sc:a  b", "sc:a  b"},
  };
  for (const auto& [input, href] : cases) {
    auto url = parse_url(input);
    ASSERT_TRUE(url.ok()) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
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
