#pragma once
// Addresses of the service's endpoints, relative to the service root.

#include <string>
#include <string_view>

namespace tidewell::model {

// Percent-encodes every byte outside A-Z a-z 0-9 "-" "_", so an id always
// stays one path segment. Ordinary ids come out unchanged.
std::string encode_path_segment(std::string_view id);

// True when some byte is not an ASCII letter, digit, "-" or "_" (false for
// the empty text). Ids and tokens from the service must pass it.
bool has_non_id_char(std::string_view text);

// "/receiver/v1/project-searches/<id>/report"
std::string project_search_report_path(std::string_view search_id);

}  // namespace tidewell::model
