#pragma once
// This computer's pairing with the service.

#include <optional>
#include <string>

#include "model/json.h"

namespace tidewell::model {

struct Pairing {
  std::string pairing_id;  // the service's id of the pairing; names the pairing poll
  std::string code;        // the code the person confirms on the service
  // RFC 3339: the end of the code's validity while waiting for approval, then
  // the end of the computer's authorization when the service gave one.
  std::string expires_at;
  std::string credential_id;             // the credential store account holding the token
  std::optional<std::string> device_id;  // present exactly once the service approved

  friend bool operator==(const Pairing&, const Pairing&) = default;
};

void put_pairing(JsonWriter& w, const Pairing& pairing);
Result<Pairing> pairing_from_value(const JsonValue& value);

}  // namespace tidewell::model
