#pragma once
// What Antigravity may ask over the Agent Client Protocol before anything is
// approved: the run's table of announced tool calls and how their updates
// merge, whether an update changes what the person reviewed, the description
// of an operation to approve (and the refusal of one that cannot be described
// completely), the one-time options of a permission request, and the small
// checks around them.
//
// Every function is pure. A refusal is the sentence that ends the run.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "model/json.h"

namespace tidewell::antigravity {

using model::JsonValue;

// A run's tool calls by id, each the merge of everything the agent sent for
// it. Entries are never removed during a run.
struct ToolCallTable {
  std::map<std::string, JsonValue, std::less<>> calls;
  // What the merged states hold: each member's name and compact JSON text.
  std::size_t bytes = 0;
};

inline constexpr std::size_t kMaxToolCalls = 256;
// The most the merged states of one run may hold together, counted as
// `bytes`: as much as the run's message stream itself may hold at once.
inline constexpr std::size_t kMaxToolCallBytes = 64 << 20;
inline constexpr std::size_t kMaxAcpTextBytes = 256;
inline constexpr std::size_t kMaxPermissionOptions = 16;
inline constexpr std::size_t kMaxReviewDetailsBytes = 32768;

inline constexpr std::string_view kToolCallsTooLarge =
    "Antigravity sent more tool-call detail than the receiver keeps for one task.";

inline constexpr std::string_view kTrailingActivity =
    "Antigravity emitted further activity after completing the task.";

// A JSON string of 1 to 256 bytes holding no control character.
bool is_valid_acp_text(const JsonValue& value);

// The form a path reported by the agent is compared in: an absolute path
// ("/" first, at least two bytes, no NUL) is taken as it stands; anything
// else cannot name a file the person can review. Paths compare byte for
// byte, so another spelling of one file counts as a different path.
std::optional<std::string> acp_path_form(std::string_view text);
// The path of a location or of a content item; the same rule.
inline std::optional<std::string> acp_item_path(std::string_view text) { return acp_path_form(text); }

// The "toolCallId" of a tool-call object.
Result<std::string> acp_tool_call_id(const JsonValue& tool_call);

// A valid ACP text, or an integer that fits a signed 64-bit value.
bool is_valid_acp_request_id(const JsonValue& id);

// Merges a "tool_call" (creation) or "tool_call_update" into the table and
// returns a copy of the merged state. An update whose members would take the
// table past kMaxToolCallBytes is refused with kToolCallsTooLarge, and none
// of its members is merged.
Result<JsonValue> apply_tool_call_update(ToolCallTable& table, const JsonValue& update, bool creation);

// True when `update` would change what the person reviewed in `reviewed`.
bool tool_call_changed(const JsonValue& reviewed, const JsonValue& update);

// True when some tool call has neither completed nor failed.
bool tool_calls_unfinished(const ToolCallTable& table);

struct OperationReview {
  std::string title;
  std::string details;  // the whole merged state, indented JSON
};

// The approval shown for a tool call's merged state.
Result<OperationReview> describe_acp_operation(const JsonValue& state);

struct PermissionChoice {
  std::string allow_option_id;   // the one-time approval
  std::string reject_option_id;  // the one-time rejection
};

// The one-time options of a permission request's "params".
Result<PermissionChoice> parse_permission_options(const JsonValue& params);

// True when a config option about the mode stands elsewhere than "default".
// Null (absent) or an empty list gives false.
bool mode_option_changed(const JsonValue& options);

// The run's failure for an error response.
std::string acp_error_text(const JsonValue& response);

// Passes the session's harmless updates (available commands, session info,
// usage) written after the answer; any other message fails the run.
Result<void> check_trailing_activity(const JsonValue& message, std::string_view session_id);

}  // namespace tidewell::antigravity
