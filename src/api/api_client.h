#pragma once
// What one service request needs: the service root, the credentials that
// travel with it, and how the HTTPS connection is made.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"

namespace tidewell::api {

// How requests travel. The defaults are the receiver's; tests shorten the
// limit and hand in the CA of their own loopback service.
struct HttpSettings {
  // From the start of connecting until the whole reply body has been read.
  std::chrono::milliseconds total_limit = std::chrono::seconds(20);
  // Certificates to trust instead of the system store (PEM). Without them the
  // system store is trusted, or the bundle the SSL_CERT_FILE variable names.
  std::optional<std::string> ca_pem;
};

// A service root with its credentials; cheap to copy. The token is only ever
// put into the "Authorization" header: nothing here prints or returns it.
class ApiClient {
 public:
  const std::string& base_url() const { return base_url_; }
  bool has_bearer_token() const { return bearer_token_.has_value(); }
  const std::optional<std::string>& device_id() const { return device_id_; }
  const HttpSettings& http() const { return *http_; }

 private:
  friend Result<ApiClient> build_api_client(std::string_view, std::optional<std::string>,
                                            std::optional<std::string>, HttpSettings);
  friend struct ClientSecrets;

  ApiClient() = default;

  std::string base_url_;  // https, normalised, no "/" at the end
  std::optional<std::string> bearer_token_;
  std::optional<std::string> device_id_;
  std::shared_ptr<const HttpSettings> http_;
};

// Makes the HTTPS client ("Cannot initialize task connection." when the HTTP
// layer cannot serve https), then checks and normalises the service root with
// validate_api_root, whose sentence it answers unchanged.
Result<ApiClient> build_api_client(std::string_view api_root, std::optional<std::string> token,
                                   std::optional<std::string> device_id, HttpSettings http = {});

}  // namespace tidewell::api
