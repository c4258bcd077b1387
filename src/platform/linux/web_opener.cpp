#include "platform/web_opener.h"

#include <gio/gio.h>

namespace tidewell::platform {

bool open_web_address(const std::string& address) {
  if (address.find('\0') != std::string::npos) return false;
  GError* error = nullptr;
  gboolean opened = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return opened == TRUE;
}

}  // namespace tidewell::platform
