#include "updates/update_settings.h"

#include "model/config.h"
#include "model/url.h"

#ifndef TIDEWELL_UPDATE_PUBLIC_KEY
#define TIDEWELL_UPDATE_PUBLIC_KEY ""
#endif

namespace tidewell::updates {

UpdateSettings receiver_update_settings() {
  UpdateSettings settings;
  auto root = model::parse_url(model::kDefaultApiRoot);
  // The default address is a constant that parses; a build where it does not
  // trusts no host at all.
  if (root && root->host) settings.origin.host = *root->host;
  settings.public_key = TIDEWELL_UPDATE_PUBLIC_KEY;
  return settings;
}

std::string manifest_address(const UpdateOrigin& origin) {
  std::string address = "https://" + origin.host;
  if (origin.port) address += ":" + std::to_string(*origin.port);
  return address + "/receiver-updates/latest.json";
}

}  // namespace tidewell::updates
