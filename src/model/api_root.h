#pragma once
// The service address from the settings, checked and normalised.

#include <string>
#include <string_view>

#include "kit/result.h"

namespace tidewell::model {

// Accepts an absolute https URL with a host and without user name, password,
// query or fragment (an empty "?" or "#" counts). Answers its serialised form
// (scheme and host lower-cased, port 443 dropped) without any trailing "/",
// or one of the two sentences the person sees.
Result<std::string> validate_api_root(std::string_view text);

}  // namespace tidewell::model
