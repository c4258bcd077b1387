/*
 * Builds project candidates and orders them. project_candidate runs a path through the folder
 * rules twice, once as given and once after canonical_path, so a candidate's path, id and name all
 * come from the real folder. project_id hashes that path under a fixed namespace, so one folder
 * gets one id however often it is scanned. query_terms, folder_name_match and candidate_less then
 * rank candidates for a search.
 */
#include "project_discovery/project_candidate.h"

#include <algorithm>

#include "model/display_text.h"
#include "model/lower_case.h"
#include "model/utf8.h"
#include "model/uuid.h"
#include "model/white_space.h"
#include "platform/file_system.h"
#include "project_discovery/folder_rules.h"

namespace tidewell::project_discovery {
namespace {

// f44130d6-82f5-47ef-9187-a6bbd249fa90
constexpr model::Uuid kProjectNamespace = {0xf4, 0x41, 0x30, 0xd6, 0x82, 0xf5, 0x47, 0xef,
                                           0x91, 0x87, 0xa6, 0xbb, 0xd2, 0x49, 0xfa, 0x90};

constexpr char32_t kByteOrderMark = 0xFEFF;

bool is_trimmed_char(char32_t c) { return model::is_white_space(c) || c == kByteOrderMark; }

// `text` (well-formed UTF-8) without leading and trailing white space and
// U+FEFF.
std::string_view trim_name(std::string_view text) {
  // `first` at the size means no kept character yet; `last` is the end of the last kept character.
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    auto c = model::next_char(text, pos);
    if (!c) break;
    if (is_trimmed_char(*c)) continue;
    if (first == text.size()) first = start;
    last = pos;
  }
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::optional<std::string_view> last_component(std::string_view path) {
  auto components = path_components(path);
  if (components.empty()) return std::nullopt;
  return components.back();
}

}  // namespace

// Callers pass the canonical path: the same folder written another way would otherwise get another
// id.
std::string project_id(std::string_view canonical_path) {
  return model::uuid_string(model::name_based_uuid(kProjectNamespace, canonical_path));
}

std::string display_name(std::string_view folder_name) {
  std::string_view trimmed = trim_name(folder_name);
  std::string cut;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    auto c = model::next_char(trimmed, pos);
    if (!c) break;
    // Characters above U+FFFF take a surrogate pair in UTF-16, so they count as two units.
    std::size_t width = *c > 0xFFFF ? 2 : 1;
    // The cut falls on a character boundary: with 119 units used, a two-unit character ends the
    // name at 119.
    if (units + width > kMaxNameUnits) break;
    units += width;
    model::append_utf8(cut, model::is_control_char(*c) ? U' ' : *c);
  }
  // Trimmed again because the cut or a replaced control character can leave spaces at the end.
  return std::string(trim_name(cut));
}

std::optional<model::ProjectCandidate> project_candidate(std::string_view path, std::string_view source,
                                                         std::string_view reason, bool allow_skipped_names) {
  if (!is_local_absolute_path(path)) return std::nullopt;
  if (!allow_skipped_names && has_skipped_component(path)) return std::nullopt;
  if (!is_unlinked_local_folder(path)) return std::nullopt;
  // No link lies on the way, so a "/" at the end changes nothing here.
  if (platform::entry_kind(std::string(path)) != platform::EntryKind::folder) return std::nullopt;
  auto canonical = canonical_path(path);
  if (!canonical) return std::nullopt;
  const std::string& real = *canonical;
  // The canonical path is checked again, as the candidate keeps it rather than the path given.
  if (!is_local_absolute_path(real)) return std::nullopt;
  if (!allow_skipped_names && has_skipped_component(real)) return std::nullopt;
  if (!is_local_drive_path(real)) return std::nullopt;

  auto folder_name = last_component(real);
  // Only "/" has no last component, and it gets the name "Project".
  std::string name = display_name(folder_name ? *folder_name : "Project");
  // A folder named only by white space or U+FEFF gives an empty name and no candidate.
  if (name.empty()) return std::nullopt;

  model::ProjectCandidate candidate;
  candidate.id = project_id(real);
  candidate.name = std::move(name);
  candidate.path = real;
  candidate.source = source;
  candidate.reason = reason;
  return candidate;
}

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  for (std::string_view word : model::split_words(query)) terms.push_back(model::lower_case(word));
  return terms;
}

NameMatch folder_name_match(std::string_view path, const std::vector<std::string>& terms) {
  if (terms.empty()) return NameMatch::none;
  auto folder_name = last_component(path);
  if (!folder_name || !model::is_valid_utf8(*folder_name)) return NameMatch::none;
  std::string lowered = model::lower_case(*folder_name);
  std::vector<std::string_view> term_views(terms.begin(), terms.end());
  // Exact means the folder's words, in order, are the terms: the query "my app" is exact for the
  // folder "My App".
  if (joined(model::split_words(lowered)) == joined(term_views)) return NameMatch::exact;
  // Otherwise each term must appear somewhere in the lowered name, as "app" does inside "myapp".
  bool all = std::all_of(terms.begin(), terms.end(),
                         [&](const std::string& term) { return lowered.find(term) != std::string::npos; });
  return all ? NameMatch::contains_all : NameMatch::none;
}

bool path_components_less(std::string_view a, std::string_view b) {
  auto ca = path_components(a);
  auto cb = path_components(b);
  // Raw bytes would put "/a b" before "/a/b", because a space sorts below "/".
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

bool candidate_less(const model::ProjectCandidate& a, const model::ProjectCandidate& b,
                    const std::vector<std::string>& terms) {
  auto rank_a = folder_name_match(a.path.native(), terms);
  auto rank_b = folder_name_match(b.path.native(), terms);
  // NameMatch orders exact, then contains_all, then none, so better matches sort first.
  if (rank_a != rank_b) return rank_a < rank_b;
  if (a.name != b.name) return a.name < b.name;
  return path_components_less(a.path.native(), b.path.native());
}

}  // namespace tidewell::project_discovery
