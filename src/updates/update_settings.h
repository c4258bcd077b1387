#pragma once
// Where updates come from and how they are fetched and checked: one record,
// fixed in the receiver's build; tests hand in their own loopback service.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tidewell::updates {

// The one host that serves the manifest and every package.
struct UpdateOrigin {
  std::string host;                   // as the address parser writes it
  std::optional<std::uint16_t> port;  // none: the https default
};

struct UpdateLimits {
  std::chrono::milliseconds connect_limit = std::chrono::seconds(15);
  std::chrono::milliseconds check_limit = std::chrono::seconds(30);
  std::chrono::milliseconds download_limit = std::chrono::seconds(300);
  std::size_t manifest_limit = 262144;
  std::size_t package_limit = 268435456;
};

struct UpdateSettings {
  UpdateOrigin origin;
  // Certificates to trust instead of the system's (PEM); tests only.
  std::optional<std::string> ca_pem;
  // The minisign public key that signs releases: the base64 form of its
  // public-key file. An empty or malformed key fails every verification.
  std::string public_key;
  UpdateLimits limits;
};

// The receiver's own: the host of the default service address, without a
// port, and the public key of this build's configuration.
UpdateSettings receiver_update_settings();

// "https://host[:port]/receiver-updates/latest.json".
std::string manifest_address(const UpdateOrigin& origin);

}  // namespace tidewell::updates
