// The page table of this build: the page packed from web/ at build time,
// each file decompressed once, the first time the table is asked for.

#include <string>
#include <vector>

#include "app/page_assets.h"
#include "page/page_assets.h"

namespace tidewell::app {

const PageAssets& embedded_page() {
  static const auto table = [] {
    struct Table {
      std::vector<std::string> plain;
      std::vector<PageFile> files;
      std::vector<std::string_view> hashes;
    };
    auto* built = new Table;  // lives as long as the process
    const page::PageAssets& packed = page::page_assets();
    built->plain.reserve(packed.files.size());
    for (const page::PackedFile& file : packed.files) {
      built->plain.push_back(page::unpack(file).value_or(std::string()));
      built->files.push_back({file.path, file.content_type, built->plain.back()});
    }
    for (const std::string& hash : packed.script_hashes) built->hashes.push_back(hash);
    return built;
  }();
  static const PageAssets assets{table->files, table->hashes};
  return assets;
}

}  // namespace tidewell::app
