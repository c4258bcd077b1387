/*
 * Supplies the Linux package source, which has no WinGet or Store folders to report; every caller
 * shares one instance.
 */
#include "platform/package_source.h"

namespace tidewell::platform {
namespace {

// Neither WinGet nor the Store exists on Linux.
class NoPackages final : public PackageSource {
 public:
  std::optional<std::string> winget_links_folder() const override { return std::nullopt; }
  std::optional<std::string> winget_packages_folder() const override { return std::nullopt; }
  std::vector<std::string> store_install_folders(std::string_view) const override { return {}; }
  std::optional<std::string> store_data_folder(std::string_view) const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<const PackageSource> system_package_source() {
  // A function-local static is built once, thread-safely, on the first call, so every caller gets
  // the same shared object.
  static const auto source = std::make_shared<const NoPackages>();
  return source;
}

}  // namespace tidewell::platform
