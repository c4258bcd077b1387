/*
 * Rasterizes the icon into a square RGBA buffer, computing each pixel's colour and coverage
 * analytically at the pixel's centre.
 */
#include "app/receiver_icon.h"

#include <algorithm>
#include <cmath>

namespace tidewell::app {

platform::RgbaImage receiver_icon(int size) {
  platform::RgbaImage image{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4))};
  const double s = size;
  const double radius = s * 0.2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double px = x + 0.5;
      const double py = y + 0.5;
      // Coverage of the rounded tile: distance past the inner rectangle.
      const double dx = std::max({radius - px, px - (s - radius), 0.0});
      const double dy = std::max({radius - py, py - (s - radius), 0.0});
      // With size 64 the radius is 12.8; the corner pixel's centre is 12.3 past the inner
      // rectangle on each axis, about 17.4 away, so coverage clamps to 0 there.
      const double tile = std::clamp(radius - std::hypot(dx, dy) + 0.5, 0.0, 1.0);
      // Two wave bands across the middle.
      double wave = 0.0;
      for (double centre : {0.45, 0.65}) {
        const double crest = s * centre + s * 0.06 * std::sin(px / s * 2.0 * M_PI);
        // Each band is one sine period across the width, with half-thickness s*0.055 and a
        // half-pixel soft edge; the stronger of the two bands wins.
        wave = std::max(wave, std::clamp(s * 0.055 - std::abs(py - crest) + 0.5, 0.0, 1.0));
      }
      std::uint8_t* p = &image.pixels[static_cast<std::size_t>((y * size + x) * 4)];
      // `wave` blends each channel from the base colour toward 255, while alpha comes from the
      // tile alone.
      p[0] = static_cast<std::uint8_t>(std::lround(14 + (255 - 14) * wave));
      p[1] = static_cast<std::uint8_t>(std::lround(124 + (255 - 124) * wave));
      p[2] = static_cast<std::uint8_t>(std::lround(134 + (255 - 134) * wave));
      p[3] = static_cast<std::uint8_t>(std::lround(255 * tile));
    }
  }
  return image;
}

}  // namespace tidewell::app
