#include "app/page_assets.h"

namespace tidewell::app {

// Linear scan with an exact, case-sensitive match; the first file with that path wins.
const PageFile* find_page_file(const PageAssets& assets, std::string_view path) {
  for (const PageFile& file : assets.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace tidewell::app
