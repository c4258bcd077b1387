// The page as packed into the binary: every entry decodes to exactly its file
// in web/, and the policy hash is the script's.

#include "page/page_assets.h"
#include "web/sha256_base64.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace tidewell::page {
namespace {

const std::filesystem::path web_dir = TIDEWELL_WEB_DIR;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

using testing::sha256_base64;

TEST(PageAssets, EveryFileOfTheWebFolderIsPackedAndDecodesToExactlyItsBytes) {
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web_dir)) {
    if (entry.is_regular_file()) on_disk.insert("/" + entry.path().lexically_relative(web_dir).generic_string());
  }
  std::set<std::string> packed;
  for (const auto& file : page_assets().files) {
    SCOPED_TRACE(std::string(file.path));
    packed.insert(std::string(file.path));
    std::string plain = read_file(web_dir / std::string(file.path).substr(1));
    auto decoded = page_assets().read(file.path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, plain);
    EXPECT_EQ(file.plain_size, plain.size());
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
  EXPECT_EQ(hash.size(), 53u);
  ASSERT_EQ(page_assets().inline_script_hashes.count("/index.html"), 1u);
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
  EXPECT_EQ(html->find("<script", html->find("<script") + 1), std::string::npos) << "one script only";
  EXPECT_EQ(html->find("style="), std::string::npos);
}

TEST(PageAssets, UnknownPathsAndDamagedStreamsReadAsNothing) {
  EXPECT_FALSE(page_assets().read("/index.htm").has_value());
  EXPECT_FALSE(page_assets().read("index.html").has_value());
  EXPECT_FALSE(page_assets().read("/").has_value());

  const PackedFile* file = page_assets().find("/assets/index.js");
  ASSERT_NE(file, nullptr);
  PackedFile cut = *file;
  cut.brotli = cut.brotli.first(cut.brotli.size() / 2);
  EXPECT_FALSE(unpack(cut).has_value());
  PackedFile shorter = *file;
  shorter.plain_size -= 1;
  EXPECT_FALSE(unpack(shorter).has_value());
}

}  // namespace
}  // namespace tidewell::page
