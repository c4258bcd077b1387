#pragma once
// Reading the members of an agent's JSON messages without caring whether
// each step of the way is there, and writing parts of them back as text.

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewell::agents {

// The member at `path` below `value`; null when any step is missing or not
// an object.
inline const nlohmann::json& member_at(const nlohmann::json& value, std::initializer_list<const char*> path) {
  static const nlohmann::json absent;
  const nlohmann::json* current = &value;
  for (const char* name : path) {
    if (!current->is_object()) return absent;
    auto found = current->find(name);
    if (found == current->end()) return absent;
    current = &*found;
  }
  return *current;
}

// True when `value` is the string `text`.
inline bool is_text(const nlohmann::json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// `value` as one line of JSON, and as indented JSON for a person to read;
// text that is not UTF-8 comes out replaced rather than refused.
inline std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tidewell::agents
