/*
 * Finds packed page files by a linear scan over their paths and decompresses them with Brotli,
 * accepting only output of exactly the recorded size.
 */
#include "page/page_assets.h"

#include <brotli/decode.h>

namespace tidewell::page {

const PackedFile* PageAssets::find(std::string_view path) const {
  for (const auto& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::optional<std::string> PageAssets::read(std::string_view path) const {
  const PackedFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  return unpack(*file);
}

std::optional<std::string> unpack(const PackedFile& file) {
  // One byte of room beyond the plain size tells a longer stream apart.
  std::string plain(file.plain_size + 1, '\0');
  std::size_t size = plain.size();
  auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(plain.data()));
  // With `plain_size` 100 the buffer holds 101 bytes, so a stream of 101 or more bytes cannot
  // succeed with a size of 100.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size) return std::nullopt;
  plain.resize(size);
  return plain;
}

}  // namespace tidewell::page
