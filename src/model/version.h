#pragma once
// The version of this build, as the receiver reports it to the service, the
// window and the agents it starts.

#include <string_view>

namespace tidewell::model {

inline constexpr std::string_view kCurrentVersion = "0.1.10";

}  // namespace tidewell::model
