#pragma once
// The page the window shows, built into the program: a table of files by
// path, and the policy sources of the scripts among them. The page build
// generates the table (page_table.cpp).

#include <span>
#include <string_view>

namespace tidewell::app {

struct PageFile {
  std::string_view path;  // "/index.html"
  std::string_view content_type;
  std::string_view bytes;
};

struct PageAssets {
  std::span<const PageFile> files;
  // "'sha256-<base64>'" of each script, for the page's policy.
  std::span<const std::string_view> script_hashes;
};

// The page of this build.
const PageAssets& embedded_page();

// The file at `path`, or nothing.
const PageFile* find_page_file(const PageAssets& assets, std::string_view path);

}  // namespace tidewell::app
