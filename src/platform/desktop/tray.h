#pragma once
// The icon in the desktop's tray area with its menu. Without a tray host on
// the desktop nothing shows and the program runs on.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/result.h"
#include "platform/desktop/image.h"

namespace tidewell::platform {

struct TrayItem {
  std::string id;
  std::string label;
};

struct TraySettings {
  std::string id;     // names the item on the desktop
  std::string title;  // what the tray shows as the item's name
  RgbaImage icon;
  // A folder of this user where the icon's picture is written for the tray host.
  std::filesystem::path icon_folder;
  std::vector<TrayItem> items;
  // Called on the main thread with the chosen item's id.
  std::function<void(const std::string& id)> on_item;
  // How long a present tray host may go without our item registered before
  // the item is made again.
  std::chrono::milliseconds register_wait = std::chrono::seconds(2);
};

class Tray {
 public:
  virtual ~Tray() = default;
};

Result<std::unique_ptr<Tray>> create_tray(TraySettings settings);

}  // namespace tidewell::platform
