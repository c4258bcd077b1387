#pragma once
// Addresses of the service's endpoints, relative to the service root.

#include <string>
#include <string_view>

namespace tidewell::model {

// Percent-encodes every byte outside A-Z a-z 0-9 "-" "_", so an id always
// stays one path segment. Ordinary ids come out unchanged.
std::string encode_path_segment(std::string_view id);

// "/receiver/v1/project-searches/<id>/report"
std::string project_search_report_path(std::string_view search_id);

}  // namespace tidewell::model
