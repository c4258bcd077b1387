#pragma once
// The window's page, built into the receiver: its files stored
// Brotli-compressed, and the script hashes its content security policy needs.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::page {

struct PackedFile {
  std::string_view path;                 // as served, "/index.html"
  std::string_view content_type;         // "text/html; charset=utf-8"
  std::span<const unsigned char> brotli;  // the whole compressed stream
  std::size_t plain_size = 0;
};

struct PageAssets {
  std::vector<PackedFile> files;
  // Script sources every page needs under its policy: "'sha256-…'" of the
  // page script, in standard base64.
  std::vector<std::string> script_hashes;
  // The hashes of each page's inline scripts; the page has none.
  std::map<std::string, std::vector<std::string>> inline_script_hashes;

  const PackedFile* find(std::string_view path) const;
  // The plain bytes of the file served at `path`; nothing for a path outside
  // the table.
  std::optional<std::string> read(std::string_view path) const;
};

// The page as this build packed it from web/.
const PageAssets& page_assets();

// Decompresses one packed file; nothing when the stream does not decode to
// exactly its plain size.
std::optional<std::string> unpack(const PackedFile& file);

}  // namespace tidewell::page
