#pragma once
// The word that names this computer's platform to the service.

#include <string_view>

namespace tidewell::api {

inline constexpr std::string_view kHostPlatform = "linux";

}  // namespace tidewell::api
