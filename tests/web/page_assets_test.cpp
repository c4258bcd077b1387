// The page as packed into the binary: every entry decodes to exactly its file
// in web/, and the policy hash is the script's. The script marks the same
// disguising characters as the receiver's own display text.

#include "page/page_assets.h"
#include "model/display_text.h"
#include "web/sha256_base64.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tidewell::page {
namespace {

// The build supplies TIDEWELL_WEB_DIR; it is the folder of source files that the packed entries
// are compared against.
const std::filesystem::path web_dir = TIDEWELL_WEB_DIR;

// Reads the whole file in binary mode, so the bytes compared are the file's bytes with no
// line-ending conversion.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using testing::sha256_base64;

// Every packed entry must decode to its file's bytes, and comparing the two path sets also
// requires every file on disk to be packed, with no entries beyond them.
TEST(PageAssets, EveryFileOfTheWebFolderIsPackedAndDecodesToExactlyItsBytes) {
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web_dir)) {
    // Packed paths start with "/" and use forward slashes, so each disk path is made relative,
    // converted to generic form and given a leading slash.
    if (entry.is_regular_file()) on_disk.insert("/" + entry.path().lexically_relative(web_dir).generic_string());
  }
  std::set<std::string> packed;
  for (const auto& file : page_assets().files) {
    SCOPED_TRACE(std::string(file.path));
    packed.insert(std::string(file.path));
    // Dropping the leading "/" lets the packed path be joined onto web_dir.
    std::string plain = read_file(web_dir / std::string(file.path).substr(1));
    auto decoded = page_assets().read(file.path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, plain);
    EXPECT_EQ(file.plain_size, plain.size());
    // Packing must save bytes for every file, even the smallest.
    EXPECT_LT(file.brotli.size(), plain.size());
  }
  EXPECT_EQ(packed, on_disk);
}

TEST(PageAssets, ThePolicyHashIsTheScriptsSha256InStandardBase64) {
  auto script = page_assets().read("/assets/index.js");
  ASSERT_TRUE(script.has_value());
  ASSERT_EQ(page_assets().script_hashes.size(), 1u);
  const std::string& hash = page_assets().script_hashes[0];
  EXPECT_EQ(hash, "'sha256-" + sha256_base64(*script) + "'");
  // The length is 8 for "'sha256-", plus 44 Base64 characters for the 32-byte digest (11 groups of
  // 4), plus 1 for the closing quote: 53.
  EXPECT_EQ(hash.size(), 53u);
  ASSERT_EQ(page_assets().inline_script_hashes.count("/index.html"), 1u);
  // The document has an entry among the inline hashes, and it is empty, so the document carries no
  // inline script.
  EXPECT_TRUE(page_assets().inline_script_hashes.at("/index.html").empty());
}

TEST(PageAssets, TheDocumentNamesTheScriptThenTheStyleSheet) {
  auto html = page_assets().read("/index.html");
  ASSERT_TRUE(html.has_value());
  auto script = html->find("src=\"/assets/index.js\"");
  auto style = html->find("href=\"/assets/index.css\"");
  ASSERT_NE(script, std::string::npos);
  ASSERT_NE(style, std::string::npos);
  EXPECT_LT(script, style);
  // The search for a second "<script" starts just past the first one; no inline style attributes
  // are allowed either.
  EXPECT_EQ(html->find("<script", html->find("<script") + 1), std::string::npos) << "one script only";
  EXPECT_EQ(html->find("style="), std::string::npos);
}

// The code point ranges of the script's `disguisingCharacter` class, written
// as \uXXXX or \u{X...} escapes and ranges of two; anything else in the class
// fails the test.
std::vector<std::pair<char32_t, char32_t>> disguising_ranges_of_the_page() {
  // The class's text is whatever lies between the opening text and the first "]/" after it.
  const std::string script = read_file(web_dir / "assets/index.js");
  const std::string opening = "const disguisingCharacter = /[";
  std::size_t start = script.find(opening);
  EXPECT_NE(start, std::string::npos) << "the script no longer has its list of disguising characters";
  if (start == std::string::npos) return {};
  start += opening.size();
  std::size_t end = script.find("]/", start);
  const std::string list = script.substr(start, end - start);

  std::size_t pos = 0;
  auto escape = [&]() -> char32_t {
    if (list.compare(pos, 2, "\\u") != 0) throw std::runtime_error("not an escape at " + list.substr(pos, 12));
    pos += 2;
    std::size_t digits = 4;
    if (list[pos] == '{') {
      digits = list.find('}', pos) - pos - 1;
      ++pos;
    }
    auto value = static_cast<char32_t>(std::stoul(list.substr(pos, digits), nullptr, 16));
    pos += digits + (list[pos + digits] == '}' ? 1 : 0);
    return value;
  };
  std::vector<std::pair<char32_t, char32_t>> ranges;
  try {
    while (pos < list.size()) {
      char32_t first = escape();
      char32_t last = first;
      // A dash between two escapes makes a range; a lone escape becomes a range of one, such as
      // {c, c}.
      if (pos < list.size() && list[pos] == '-') {
        ++pos;
        last = escape();
      }
      ranges.emplace_back(first, last);
    }
  } catch (const std::exception& e) {
    // A thrown parse error becomes a test failure, and only the ranges read so far are returned.
    ADD_FAILURE() << e.what();
  }
  return ranges;
}

TEST(PageAssets, ThePageMarksExactlyTheCharactersTheReceiverCountsAsDisguising) {
  auto ranges = disguising_ranges_of_the_page();
  ASSERT_FALSE(ranges.empty());
  // One flag for each code point from U+0000 to U+10FFFF.
  std::vector<bool> on_page(0x110000, false);
  for (auto [first, last] : ranges) {
    // The bound keeps a range running past U+10FFFF from writing outside the table.
    for (char32_t c = first; c <= last && c < on_page.size(); ++c) on_page[c] = true;
  }
  std::size_t differing = 0;
  for (char32_t c = 0; c < on_page.size(); ++c) {
    if (on_page[c] == model::is_disguising_char(c)) continue;
    // Only the first eight differences are reported, but every difference is counted for the final
    // check.
    if (++differing <= 8) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(c)
                    << (on_page[c] ? " is marked by the page only" : " is disguising to the receiver only");
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST(PageAssets, UnknownPathsAndDamagedStreamsReadAsNothing) {
  // Lookup is by exact path only: a near name, a path without the leading "/" and the bare "/" all
  // read as nothing.
  EXPECT_FALSE(page_assets().read("/index.htm").has_value());
  EXPECT_FALSE(page_assets().read("index.html").has_value());
  EXPECT_FALSE(page_assets().read("/").has_value());

  const PackedFile* file = page_assets().find("/assets/index.js");
  ASSERT_NE(file, nullptr);
  PackedFile cut = *file;
  // Keeping only the first half of the stream must make unpacking fail.
  cut.brotli = cut.brotli.first(cut.brotli.size() / 2);
  EXPECT_FALSE(unpack(cut).has_value());
  PackedFile shorter = *file;
  // An expected size one byte short of the real one must also fail, so unpacking checks the
  // decoded length against plain_size.
  shorter.plain_size -= 1;
  EXPECT_FALSE(unpack(shorter).has_value());
}

}  // namespace
}  // namespace tidewell::page
