/*
 * Runs libcurl's global set-up once and reports whether the linked libcurl has TLS and the https
 * protocol. The answer is worked out on the first call and reused after that.
 */
#include "api/http_layer.h"

#include <curl/curl.h>

#include <string_view>

namespace tidewell::api {

bool http_layer_ready() {
  static const bool ready = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return false;
    for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
      if (std::string_view(*protocol) == "https") return true;
    }
    return false;
  }();
  return ready;
}

}  // namespace tidewell::api
