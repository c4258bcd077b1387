/*
 * Checks and merges what Antigravity sends about tool calls over ACP. apply_tool_call_update keeps
 * each call's state in a ToolCallTable as the member-by-member merge of its messages and keeps a
 * running byte tally, so the table never passes its limit. It refuses reused ids, unknown ids and
 * changes to finished calls, with tool_call_changed deciding what counts as a change.
 * describe_acp_operation accepts a merged state only when describable finds the details its kind
 * needs, then renders it as indented JSON. The other functions validate ids, texts, permission
 * options, mode options, error responses and messages after the answer, through helpers that read
 * members without throwing on missing or mistyped values.
 */
#include "antigravity/acp_tool_calls.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include "model/url.h"
#include "model/utf8.h"
#include "model/white_space.h"

namespace tidewell::antigravity {
namespace {

using model::json_values_equal;

// The member `name` of an object; nothing for a missing member or a value
// that is no object.
const JsonValue* member(const JsonValue& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Null unless the member exists and is a string; the pointer refers into `value` and is valid only
// as long as it is.
const std::string* text_member(const JsonValue& value, std::string_view name) {
  const JsonValue* m = member(value, name);
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

bool is_text(const JsonValue& value, std::string_view name, std::string_view expected) {
  const std::string* text = text_member(value, name);
  return text != nullptr && *text == expected;
}

// A string member that holds more than white space.
const std::string* filled_text_member(const JsonValue& value, std::string_view name) {
  const std::string* text = text_member(value, name);
  if (text == nullptr) return nullptr;
  // Returns the untrimmed text. A trim that yields nothing counts like text that is only white
  // space.
  auto trimmed = model::trim_white_space(*text);
  return trimmed && !trimmed->empty() ? text : nullptr;
}

// What one member of a merged state holds: its name and compact JSON text.
std::size_t member_bytes(std::string_view name, const JsonValue& value) {
  // With `replace`, invalid UTF-8 does not throw while counting. For example, name "status" with
  // value "pending" counts 6 + 9 = 15 bytes, the quotes included.
  return name.size() + value.dump(-1, ' ', false, JsonValue::error_handler_t::replace).size();
}

// The same for every member of an object.
std::size_t member_bytes(const JsonValue& object) {
  std::size_t bytes = 0;
  for (const auto& [name, value] : object.items()) bytes += member_bytes(name, value);
  return bytes;
}

bool is_finished(const JsonValue& state) {
  // These two statuses are final; apply_tool_call_update refuses to move a finished call back or
  // change what it reviewed.
  return is_text(state, "status", "completed") || is_text(state, "status", "failed");
}

// The path form of a "path" string member.
std::optional<std::string> path_of(const JsonValue& item) {
  const std::string* path = text_member(item, "path");
  return path == nullptr ? std::nullopt : acp_item_path(*path);
}

// The path forms of a list's items, when every item has one.
std::optional<std::set<std::string>> all_paths(const JsonValue& list) {
  // A non-array or an empty list gives nothing, so kinds that need locations reject a call without
  // any. Duplicate paths collapse, so ["/a", "/a"] gives {"/a"}.
  if (!list.is_array() || list.empty()) return std::nullopt;
  std::set<std::string> paths;
  for (const JsonValue& item : list) {
    auto path = path_of(item);
    if (!path) return std::nullopt;
    paths.insert(std::move(*path));
  }
  return paths;
}

// A filled "command" or "command_line" in rawInput suffices. Otherwise only a run_command whose
// rawInput has a filled CommandLine passes, and only if args is missing, null, or holds an equal
// CommandLine.
bool has_command(const JsonValue& state) {
  const JsonValue* input = member(state, "rawInput");
  if (input == nullptr || !input->is_object()) return false;
  if (filled_text_member(*input, "command") != nullptr) return true;
  if (filled_text_member(*input, "command_line") != nullptr) return true;
  if (!is_text(state, "name", "run_command") || filled_text_member(*input, "CommandLine") == nullptr) return false;
  const JsonValue* args = member(state, "args");
  if (args == nullptr || args->is_null()) return true;
  const JsonValue* args_command = member(*args, "CommandLine");
  // The input's CommandLine is known to exist here, since it was checked just above.
  return args_command != nullptr && json_values_equal(*args_command, *member(*input, "CommandLine"));
}

bool has_web_url(const JsonValue& input) {
  const std::string* text = text_member(input, "url");
  if (text == nullptr) return false;
  auto url = model::parse_url(*text);
  // A text parse_url cannot read gives false, as does any scheme other than http or https.
  return url && (url->scheme == "https" || url->scheme == "http");
}

// Every content item a diff (a path, an optional old text and a new text),
// and their paths exactly the locations' paths.
bool has_diff(const JsonValue& state, const std::optional<std::set<std::string>>& location_paths) {
  // oldText may be missing, null or a string; newText must be a string. Paths compare as sets, so
  // content for "/b" and "/a" matches locations "/a" and "/b".
  const JsonValue* content = member(state, "content");
  if (content == nullptr || !content->is_array() || content->empty()) return false;
  for (const JsonValue& item : *content) {
    const JsonValue* old_text = member(item, "oldText");
    if (old_text != nullptr && !old_text->is_null() && !old_text->is_string()) return false;
    if (text_member(item, "newText") == nullptr) return false;
  }
  auto item_paths = all_paths(*content);
  return item_paths && location_paths && *item_paths == *location_paths;
}

bool has_paths(const JsonValue& input) {
  const std::string* source = text_member(input, "source");
  const std::string* destination = text_member(input, "destination");
  // Both ends must be absolute paths by acp_path_form.
  return source != nullptr && destination != nullptr && acp_path_form(*source) && acp_path_form(*destination);
}

bool has_search(const JsonValue& input) {
  if (filled_text_member(input, "query") != nullptr) return true;
  return filled_text_member(input, "pattern") != nullptr;
}

bool describable(const std::string& kind, const JsonValue& state) {
  // A null value stands in for a missing rawInput, so every member lookup on it finds nothing.
  static const JsonValue kNone;
  const JsonValue* found = member(state, "rawInput");
  const JsonValue& input = found != nullptr ? *found : kNone;
  const JsonValue* locations_value = member(state, "locations");
  auto location_paths = locations_value != nullptr ? all_paths(*locations_value) : std::nullopt;
  bool locations = location_paths.has_value();
  // read and delete need only locations whose every path is absolute. fetch and execute ignore
  // locations. Any kind not listed is never describable.
  if (kind == "read" || kind == "delete") return locations;
  if (kind == "edit") return locations && has_diff(state, location_paths);
  if (kind == "move") return locations && has_paths(input);
  if (kind == "search") return locations && has_search(input);
  if (kind == "fetch") return has_web_url(input);
  if (kind == "execute") return has_command(state);
  return false;
}

}  // namespace

bool is_valid_acp_text(const JsonValue& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // The limit is in bytes and is checked before decoding.
  if (text.empty() || text.size() > kMaxAcpTextBytes) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Reads one character at a time; a character next_char cannot read, or any control character,
    // rejects the whole text.
    auto c = model::next_char(text, pos);
    if (!c || model::is_control_char(*c)) return false;
  }
  return true;
}

std::optional<std::string> acp_path_form(std::string_view text) {
  // "/" alone fails the length check and "a/b" fails the first-byte check. Nothing is normalised,
  // so "/a/../b" is kept as it stands.
  if (text.size() < 2 || text.front() != '/' || text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

Result<std::string> acp_tool_call_id(const JsonValue& tool_call) {
  const JsonValue* id = member(tool_call, "toolCallId");
  // A numeric toolCallId is rejected; only valid ACP text is accepted.
  if (id == nullptr || !is_valid_acp_text(*id)) return fail("Antigravity sent an invalid tool-call ID.");
  return id->get<std::string>();
}

bool is_valid_acp_request_id(const JsonValue& id) {
  // is_number_integer is also true for unsigned values, so unsigned ones are checked separately
  // against INT64_MAX: 9223372036854775807 passes and 9223372036854775808 fails. Floats and other
  // non-strings fail the text check.
  if (id.is_number_integer() && !id.is_number_unsigned()) return true;
  if (id.is_number_unsigned()) {
    return id.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return is_valid_acp_text(id);
}

Result<JsonValue> apply_tool_call_update(ToolCallTable& table, const JsonValue& update, bool creation) {
  auto id = acp_tool_call_id(update);
  if (!id) return id.failure();
  auto entry = table.calls.find(*id);
  // A creation must bring a new id; an update must name an existing one.
  if (!creation && entry == table.calls.end()) return fail("Antigravity updated an unknown tool call.");
  if (creation && entry != table.calls.end()) return fail("Antigravity reused a tool-call ID.");
  if (entry == table.calls.end()) {
    // Counts entries, not bytes, so with 256 calls held the 257th new id fails.
    if (table.calls.size() >= kMaxToolCalls)
      return fail("Antigravity exceeded the supported tool-call limit.");
    // A new call starts pending and its 15 bytes enter the tally when it is inserted, before the
    // update is weighed.
    JsonValue fresh{{"status", "pending"}};
    table.bytes += member_bytes(fresh);
    entry = table.calls.emplace(*id, std::move(fresh)).first;
  }
  JsonValue& state = entry->second;
  // A finished call still accepts updates that restate it, but not a status back to pending or
  // in_progress, nor a change to a reviewed member.
  if (is_finished(state) &&
      (is_text(update, "status", "in_progress") || is_text(update, "status", "pending") ||
       tool_call_changed(state, update))) {
    return fail("Antigravity reused a completed tool operation.");
  }
  // The table's size once merged: each member the update carries replaces
  // the state's member of that name.
  std::size_t replaced = 0;
  for (const auto& [name, value] : update.items()) {
    // Example: the tally is 100 and the state holds "status":"pending" (15). The update
    // {"toolCallId":"x","status":"completed"} replaces 15, so kept is 85. It adds 13 + 17 = 30, so
    // the tally becomes 115.
    if (auto found = state.find(name); found != state.end()) replaced += member_bytes(name, *found);
  }
  // min keeps the subtraction from wrapping when replaced exceeds the tally.
  const std::size_t kept = table.bytes - std::min(replaced, table.bytes);
  const std::size_t added = member_bytes(update);
  // Checking `added` first and comparing kept with the remaining room means the sum is never
  // formed, so it cannot overflow.
  if (added > kMaxToolCallBytes || kept > kMaxToolCallBytes - added)
    return fail(std::string(kToolCallsTooLarge));
  table.bytes = kept + added;
  // Each member is replaced whole; nested objects are not merged and members are never removed.
  for (const auto& [name, value] : update.items()) state[name] = value;
  // The check reads the merged state, so an update that carries no status keeps the one it
  // inherits.
  if (!is_text(state, "status", "pending") && !is_text(state, "status", "in_progress") && !is_finished(state)) {
    return fail("Antigravity sent an unsupported tool state.");
  }
  return state;
}

// Paths are compared as they stand (see acp_path_form), so a member's
// comparison form is the member itself.
bool tool_call_changed(const JsonValue& reviewed, const JsonValue& update) {
  static const JsonValue kNull;
  // A member that is missing or null in the update leaves the reviewed one as it was. A member the
  // reviewed state lacks compares against null, so any new non-null value counts as a change.
  for (std::string_view name : {"kind", "name", "args", "rawInput", "locations"}) {
    const JsonValue* next = member(update, name);
    if (next == nullptr || next->is_null()) continue;
    const JsonValue* before = member(reviewed, name);
    if (!json_values_equal(before != nullptr ? *before : kNull, *next)) return true;
  }
  const JsonValue* content = member(update, "content");
  // content counts only as a non-empty list. A reviewed content that is missing or not a list
  // compares as [].
  if (content == nullptr || !content->is_array() || content->empty()) return false;
  const JsonValue* before = member(reviewed, "content");
  static const JsonValue kEmptyList = JsonValue::array();
  return !json_values_equal(before != nullptr && before->is_array() ? *before : kEmptyList, *content);
}

bool tool_calls_unfinished(const ToolCallTable& table) {
  for (const auto& [id, state] : table.calls) {
    // Pending and in_progress both count as unfinished; an empty table gives false.
    if (!is_finished(state)) return true;
  }
  return false;
}

Result<OperationReview> describe_acp_operation(const JsonValue& state) {
  const std::string* kind = text_member(state, "kind");
  if (kind == nullptr) return fail("Antigravity did not describe the operation to approve.");
  if (!describable(*kind, state)) {
    return fail(
        "Antigravity requested an operation without complete supported command, file, or URL details. "
        "The operation was not approved.");
  }
  OperationReview review;
  try {
    // Objects keep their members in byte order of their names.
    review.details = state.dump(2, ' ', false, JsonValue::error_handler_t::strict);
  } catch (const JsonValue::exception&) {
    return fail("Antigravity's operation could not be displayed.");
  }
  // The limit applies to the indented rendering, not to the merged state's tally.
  if (review.details.size() > kMaxReviewDetailsBytes) {
    return fail("Antigravity's requested operation is too large to review safely.");
  }
  review.title = "Antigravity \u00B7 Review " + *kind + " operation";
  return review;
}

Result<PermissionChoice> parse_permission_options(const JsonValue& params) {
  const JsonValue* options = member(params, "options");
  // One to sixteen options are accepted.
  if (options == nullptr || !options->is_array() || options->empty() || options->size() > kMaxPermissionOptions) {
    return fail("Antigravity sent invalid permission options.");
  }
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> allow;
  std::optional<std::string> reject;
  for (const JsonValue& option : *options) {
    const JsonValue* id_value = member(option, "optionId");
    if (id_value == nullptr || !is_valid_acp_text(*id_value)) {
      return fail("Antigravity sent an invalid permission option.");
    }
    const auto& id = id_value->get_ref<const std::string&>();
    if (!seen.insert(id).second) return fail("Antigravity repeated a permission option.");
    const std::string* kind = text_member(option, "kind");
    // "always" options are skipped only after their id has been checked and recorded, so they
    // still count for duplicates but are never chosen.
    if (kind != nullptr && (*kind == "allow_always" || *kind == "reject_always")) continue;
    std::optional<std::string>* slot = nullptr;
    if (kind != nullptr && *kind == "allow_once") slot = &allow;
    if (kind != nullptr && *kind == "reject_once") slot = &reject;
    // A missing kind, an unknown kind, or a second allow_once or reject_once fails; for example,
    // two allow_once options fail even when their ids differ.
    if (slot == nullptr || slot->has_value()) return fail("Antigravity sent ambiguous permission options.");
    *slot = id;
  }
  if (!allow) return fail("Antigravity did not offer one-time approval.");
  if (!reject) return fail("Antigravity did not offer one-time rejection.");
  return PermissionChoice{*allow, *reject};
}

bool mode_option_changed(const JsonValue& options) {
  if (!options.is_array()) return false;
  for (const JsonValue& option : options) {
    // An option is about the mode when its id or its category is "mode". Any such option whose
    // currentValue is not exactly "default", missing included, gives true.
    if (!is_text(option, "id", "mode") && !is_text(option, "category", "mode")) continue;
    if (!is_text(option, "currentValue", "default")) return true;
  }
  return false;
}

std::string acp_error_text(const JsonValue& response) {
  static const JsonValue kNone;
  const JsonValue* found = member(response, "error");
  const JsonValue& error = found != nullptr ? *found : kNone;
  const JsonValue* code = member(error, "code");
  const std::string* message = text_member(error, "message");
  // Only code -32000 with a message containing that phrase gives the sign-in sentence. Anything
  // else, including a missing error, gives the generic one.
  if (code != nullptr && code->is_number_integer() && *code == -32000 && message != nullptr &&
      message->find("Authentication required") != std::string::npos) {
    return "Antigravity requires sign-in. Run agy interactively on this computer, then retry.";
  }
  return "Antigravity could not complete the ACP request. Check its sign-in, permissions, or CLI version.";
}

Result<void> check_trailing_activity(const JsonValue& message, std::string_view session_id) {
  static const JsonValue kNone;
  const JsonValue* params = member(message, "params");
  const JsonValue& p = params != nullptr ? *params : kNone;
  const JsonValue* update = member(p, "update");
  const JsonValue& u = update != nullptr ? *update : kNone;
  // Harmless means a JSON-RPC 2.0 notification without an id, session/update for this very
  // session, carrying one of the three listed update kinds.
  bool harmless = is_text(message, "jsonrpc", "2.0") && member(message, "id") == nullptr &&
                  is_text(message, "method", "session/update") && is_text(p, "sessionId", session_id) &&
                  (is_text(u, "sessionUpdate", "available_commands_update") ||
                   is_text(u, "sessionUpdate", "session_info_update") || is_text(u, "sessionUpdate", "usage_update"));
  if (!harmless) return fail(std::string(kTrailingActivity));
  return {};
}

}  // namespace tidewell::antigravity
