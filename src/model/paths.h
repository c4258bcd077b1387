#pragma once
// Comparing file-system paths by their components.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::model {

// True when the two paths have identical native forms or the same components:
// the same presence of a root and the same names in the same order, each
// compared exactly (letter case counts). "/" is the only separator; repeated
// separators, a trailing separator and "." names after the start do not
// count; ".." is an ordinary name.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Both absent, or both present and `same_path`.
bool same_optional_path(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b);

// A text that is the same for two paths exactly when `same_path` holds for
// them, to keep paths in a set or as map keys.
std::string path_key(const std::filesystem::path& path);

// Element-wise `same_path` of two lists of the same length.
bool paths_equal(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b);

}  // namespace tidewell::model
