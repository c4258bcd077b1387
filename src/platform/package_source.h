#pragma once
// Where package managers of their own (WinGet, the Microsoft Store) keep
// agent installations. They exist on Windows only: the system's source here
// reports none, and tests hand in a source of their own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::platform {

class PackageSource {
 public:
  virtual ~PackageSource() = default;

  // The folder of WinGet's command links.
  virtual std::optional<std::string> winget_links_folder() const = 0;
  // The folder holding one sub-folder per WinGet package.
  virtual std::optional<std::string> winget_packages_folder() const = 0;
  // The install folders of the installed Store packages of a package
  // family, in the order the package manager reports them.
  virtual std::vector<std::string> store_install_folders(std::string_view family) const = 0;
  // The data folder of a Store app's package family.
  virtual std::optional<std::string> store_data_folder(std::string_view family) const = 0;
};

// This system's package managers.
std::shared_ptr<const PackageSource> system_package_source();

}  // namespace tidewell::platform
