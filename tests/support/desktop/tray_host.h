#pragma once
// A stand-in for the desktop's tray host on a session bus: it owns
// org.kde.StatusNotifierWatcher, records the items that register, and reads
// and clicks their menus over com.canonical.dbusmenu as a tray would.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"

namespace tidewell::testing {

struct TrayItemAddress {
  std::string bus_name;
  std::string object_path;
};

struct TrayMenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
};

class TrayHost {
 public:
  // Serves the watcher on the bus at `bus_address` from a thread of its own.
  static Result<std::unique_ptr<TrayHost>> start(const std::string& bus_address);
  ~TrayHost();

  // The `number`th item that registers (from 1), waiting at most `limit` for it.
  std::optional<TrayItemAddress> wait_for_item(std::chrono::milliseconds limit, std::size_t number = 1);
  // True while the item's bus name has an owner.
  bool alive(const TrayItemAddress& item);
  // A property of the item's org.kde.StatusNotifierItem interface, as text.
  std::optional<std::string> item_property(const TrayItemAddress& item, const std::string& name);
  // The top level of the item's menu.
  Result<std::vector<TrayMenuEntry>> menu(const TrayItemAddress& item);
  // Clicks the menu entry `id`.
  Result<void> click(const TrayItemAddress& item, int id);

  struct State;

 private:
  explicit TrayHost(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tidewell::testing
