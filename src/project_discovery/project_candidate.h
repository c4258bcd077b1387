#pragma once
// Project candidates: a resolved local folder that passed the folder rules,
// with a stable id, a display name, where it came from and why it is
// proposed; the search terms of a query and the order of scan results.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalog.h"

namespace tidewell::project_discovery {

// Where a candidate came from.
inline constexpr std::string_view kSourceConfigured = "configured";
inline constexpr std::string_view kSourceFolder = "folder";
inline constexpr std::string_view kSourceRecentWorkspace = "recent_workspace";

// The longest display name, in UTF-16 code units.
inline constexpr std::size_t kMaxNameUnits = 120;

// The project id of a canonical folder path: the version-5 UUID of its
// bytes under the receiver's project namespace, as 36-character text.
std::string project_id(std::string_view canonical_path);

// The candidate for the folder at `path`, or nothing when the folder is
// not an existing, unlinked local folder (or, unless `allow_skipped_names`,
// lies in a hidden, tool or system folder), cannot be resolved, or has no
// usable name. Never says why; callers supply their own message.
std::optional<model::ProjectCandidate> project_candidate(std::string_view path, std::string_view source,
                                                         std::string_view reason, bool allow_skipped_names);

// The display name made from a folder name: white space and U+FEFF trimmed,
// control characters turned into spaces, cut to 120 UTF-16 code units at a
// character boundary and trimmed again. Empty when nothing is left.
std::string display_name(std::string_view folder_name);

// The lower-cased words of a search query; empty for a blank query.
std::vector<std::string> query_terms(std::string_view query);

// How well a folder's name matches the search terms.
enum class NameMatch { exact = 0, contains_all = 1, none = 2 };
NameMatch folder_name_match(std::string_view path, const std::vector<std::string>& terms);

// The order of scan results: by name match, then name bytes, then path
// component by component.
bool candidate_less(const model::ProjectCandidate& a, const model::ProjectCandidate& b,
                    const std::vector<std::string>& terms);

// Two paths component by component, each by its bytes; a path that is a
// prefix of the other comes first ("/a/b" before "/a b").
bool path_components_less(std::string_view a, std::string_view b);

}  // namespace tidewell::project_discovery
