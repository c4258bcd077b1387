#pragma once
// A picture handed to the desktop: 8-bit RGBA pixels, row by row.

#include <cstdint>
#include <vector>

namespace tidewell::platform {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

}  // namespace tidewell::platform
