/*
 * Builds an ApiClient only after the HTTP layer is ready and the root validates; either failure
 * returns before any field is set.
 */
#include "api/api_client.h"

#include "api/http_layer.h"
#include "model/api_root.h"

namespace tidewell::api {

Result<ApiClient> build_api_client(std::string_view api_root, std::optional<std::string> token,
                                   std::optional<std::string> device_id, HttpSettings http) {
  if (!http_layer_ready()) return fail("Cannot initialize task connection.");
  auto root = model::validate_api_root(api_root);
  if (!root) return root.failure();
  ApiClient client;
  client.base_url_ = std::move(root).value();
  client.bearer_token_ = std::move(token);
  client.device_id_ = std::move(device_id);
  // A shared pointer to const, so copies of the client share one settings object.
  client.http_ = std::make_shared<const HttpSettings>(std::move(http));
  return client;
}

}  // namespace tidewell::api
