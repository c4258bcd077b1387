#pragma once
// The process-wide set-up of the HTTP layer, made once.

namespace tidewell::api {

// Sets libcurl up on first use (from any thread, exactly once) and tells
// whether it can make https requests with certificate checks.
bool http_layer_ready();

}  // namespace tidewell::api
