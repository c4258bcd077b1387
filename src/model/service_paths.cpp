/*
 * Builds service endpoint paths, percent-encoding ids so each one stays a single path segment.
 */
#include "model/service_paths.h"

namespace tidewell::model {

namespace {

bool is_id_char(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool has_non_id_char(std::string_view text) {
  for (char ch : text) {
    if (!is_id_char(ch)) return true;
  }
  return false;
}

std::string encode_path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The reservation fits an id that needs no encoding; each encoded byte takes three characters.
  out.reserve(id.size());
  for (char ch : id) {
    auto c = static_cast<unsigned char>(ch);
    if (is_id_char(ch)) {
      out += ch;
    } else {
      out += '%';
      // Every other byte becomes '%' followed by two upper-case hex digits of its value, high
      // nibble first; a space, for example, becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string project_search_report_path(std::string_view search_id) {
  return "/receiver/v1/project-searches/" + encode_path_segment(search_id) + "/report";
}

}  // namespace tidewell::model
