#pragma once
// Which download addresses an update may come from.

#include "model/url.h"
#include "updates/update_settings.h"

namespace tidewell::updates {

// True only for https on the update origin's host and port, without user
// name, password, query or fragment, with a path "/receiver-updates/" then
// one or more non-empty names of ASCII letters, digits, "-", "." and "_"
// (never "." or ".."), and no "%" or "\" anywhere in the path.
bool is_trusted_update_url(const model::Url& url, const UpdateOrigin& origin);

}  // namespace tidewell::updates
