#pragma once
// Pictures as GTK takes them.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/desktop/image.h"

namespace tidewell::platform {

// A copy of `image`; the caller owns the reference.
inline GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace tidewell::platform
