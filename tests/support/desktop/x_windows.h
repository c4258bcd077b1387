#pragma once
// What an X display shows, read the way a window manager would: top-level
// windows by their class, their size, size hints and whether they are mapped.

#include <optional>
#include <string>
#include <vector>

namespace tidewell::testing {

struct XWindowInfo {
  unsigned long id = 0;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;   // from the size hints, 0 when none
  int min_height = 0;
  bool max_size = false;  // the hints set a maximum size
  bool mapped = false;
};

// Top-level windows whose class instance is `instance` (the program's name),
// on the display $DISPLAY names.
std::vector<XWindowInfo> x_windows_of(const std::string& instance);

// Asks the window to close, as a window manager's close button does.
bool x_request_close(unsigned long window);

}  // namespace tidewell::testing
